// Video metadata (frame size, duration, container) read by ffprobe.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vmer::media {

struct VideoMetadata {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;  // seconds
  std::string format;   // container format name, trimmed
};

inline constexpr const char* kLocateFFprobeHint =
    "请确认 ffprobe 已安装并可在 PowerShell 中通过 Get-Command ffprobe 找到。";
inline constexpr const char* kProbeFailedHint = "请确认 ffprobe 可用，且视频文件路径正确。";
inline constexpr const char* kIncompleteVideoHint =
    "请确认视频文件可被 ffprobe 正常读取，且文件未损坏。";

// How long ffprobe, and PowerShell when it is asked where ffprobe is, may
// run before it is killed with everything it started.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{120000};

// Width, height and duration of a video file (a relative path is taken
// against the working directory). Fails when ffprobe cannot be found or
// run, when it does not end within limit, when its report cannot be read,
// or when any of the three is not greater than 0.
core::Result<VideoMetadata> ProbeVideo(const std::string& path,
                                       std::chrono::milliseconds limit = kProbeTimeLimit);

// The size of the first video stream, its duration (the container's when
// the stream has none) and the container name from an ffprobe JSON report;
// no completeness check. A report that is not JSON or has a member of the
// wrong type is a plain error.
core::Result<VideoMetadata> ReadProbeReport(std::string_view report);

// Seconds from decimal text such as "12.480000"; 0 when the text does not
// begin with a number ("N/A"). Text after the number is ignored.
double ParseDurationSeconds(std::string_view value);

// The path of an outside program: PATH first, then PowerShell's
// Get-Command. The error is that of the last way tried.
core::Result<std::string> ResolveBinaryPath(const std::string& name,
                                            std::chrono::milliseconds limit = kProbeTimeLimit);

}  // namespace vmer::media
