// One progress line on standard error while a large transfer runs: bytes
// done and total, rate and time left. Shown only when standard error is a
// terminal, so agents reading the streams see nothing but the JSON document.
#pragma once

#include "api/http.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vmer::media {

class ProgressLine {
 public:
  // label names the transfer ("upload clip.mp4"); it is shown as
  // core::PrintableLine makes it.
  // fd is where the line goes; nothing is shown unless it is a terminal.
  explicit ProgressLine(std::string label, int fd = 2);
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Shown() const { return enabled_; }
  void Update(std::uint64_t done, std::uint64_t total);
  // The HTTP layer's callback, reporting what was sent (upload) or
  // received (download); empty when the line is not shown. Uploads are also
  // reported to the current call (core/call.hpp), when there is one.
  api::HttpProgress UploadCallback();
  api::HttpProgress DownloadCallback();

  // The text of one line, e.g. "upload a.mp4: 12.5 MiB / 100.0 MiB, 4.2 MiB/s, 21 s left".
  static std::string Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                            double seconds);

 private:
  std::string label_;
  int fd_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vmer::media
