// Moving media bytes over HTTP: a remote source downloaded into a file, and
// a file sent to a pre-signed object-storage URL. Neither holds the bytes in
// memory; both fail when the transfer stalls rather than after a fixed total
// time, so large files go through on ordinary connections.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace vmer::media {

// Largest remote file accepted, enforced while it downloads.
inline constexpr std::int64_t kRemoteSizeLimit = 5368709120;  // 5 GiB
// Time to connect, and longest time in which no byte moves.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kStallTimeout{30};
// A transfer that moves fewer bytes per second than this for that long
// fails: a trickle never ends otherwise. Slow but steady transfers of any
// size pass.
inline constexpr std::uint64_t kLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{30};

inline constexpr const char* kSizeLimitHint = "请改用更小的素材文件，或先下载到本地压缩后再上传。";

// Downloads url into the open file fd, following redirects, and returns the
// number of bytes written. An answer outside 2xx, a declared or actual
// length over limit, and a broken, stalled or trickling transfer fail.
core::Result<std::int64_t> Download(const std::string& url, int fd,
                                    std::int64_t limit = kRemoteSizeLimit);

// PUTs the file at path to url with its exact length, the given content
// type and no credentials; with fd (an open descriptor of it) the bytes are
// read from there. An answer outside 2xx is "failed to upload to OSS" with
// the first 2 KiB of its body; a file that changes size while it is sent
// fails the request.
core::Status PutFile(const std::string& url, const std::string& contentType,
                     const std::string& path, int fd = -1);

}  // namespace vmer::media
