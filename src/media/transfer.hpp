// Moving media bytes over HTTP: a remote source downloaded into a file, and
// a file sent to a pre-signed object-storage URL. Neither holds the bytes in
// memory; both fail on a stall instead of a fixed total time.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <string>

namespace vmer::media {

// Downloads url into the open file fd, following redirects, and returns
// the number of bytes written. An answer outside 2xx, a declared or actual
// length over the size limit, and a broken or stalled transfer fail.
core::Result<std::int64_t> Download(const std::string& url, int fd);

// PUTs size bytes of the open file fd to url with the given content type
// and no credentials. An answer outside 2xx is "failed to upload to OSS".
core::Status PutFile(const std::string& url, const std::string& contentType, int fd,
                     std::int64_t size);

}  // namespace vmer::media
