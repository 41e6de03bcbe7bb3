/*
 * Draws a transfer's progress as one terminal line that is rewritten in place. The HTTP callbacks
 * pass byte counts to Update, which drops calls that come too soon and prints what Format builds;
 * the destructor erases the line if one was drawn.
 */
#include "media/progress.hpp"

#include "core/call.hpp"
#include "core/file.hpp"
#include "core/text.hpp"

#include <cstdio>

#include <unistd.h>

namespace vmer::media {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

std::string Size(double bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // 1536 bytes become 1.5 KiB; stopping at index 4 keeps larger values in TiB and inside the
  // array.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return buf;
}

// A progress line is not worth failing for: a refused write is let go.
void Draw(int fd, std::string_view text) { (void)core::WriteAll(fd, text); }

}  // namespace

// last_ starts one interval before start_, so the first Update draws at once.
ProgressLine::ProgressLine(std::string label, int fd)
    : label_(core::PrintableLine(label)),
      fd_(fd),
      enabled_(::isatty(fd) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - kRedrawEvery) {}

ProgressLine::~ProgressLine() {
  if (drawn_) Draw(fd_, "\r\033[K");
}

std::string ProgressLine::Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                                 double seconds) {
  std::string line = label + ": " + Size(static_cast<double>(done));
  if (total > 0) line += " / " + Size(static_cast<double>(total));
  // A rate needs over half a second of data, and done above 0 keeps the division for the time left
  // from dividing by zero.
  if (seconds > 0.5 && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    line += ", " + Size(rate) + "/s";
    // Guards the unsigned subtraction; 87.5 MiB left at 4.2 MiB/s is 20.8, shown as 21 s.
    if (total > done) {
      line +=
          ", " +
          std::to_string(static_cast<long long>(static_cast<double>(total - done) / rate + 0.5)) +
          " s left";
    }
  }
  return line;
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < kRedrawEvery) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  Draw(fd_, "\r\033[K" + Format(label_, done, total, seconds));
  drawn_ = true;
}

api::HttpProgress ProgressLine::UploadCallback() {
  // A host running the upload as a call in process watches it too.
  if (!enabled_ && core::CurrentCall() == nullptr) return nullptr;
  // Holds this, so the ProgressLine must outlive the request. Call reports are not throttled as
  // drawing is.
  return [this](std::uint64_t sent, std::uint64_t sendTotal, std::uint64_t, std::uint64_t) {
    Update(sent, sendTotal);
    core::ReportCallProgress(sent, sendTotal);
  };
}

api::HttpProgress ProgressLine::DownloadCallback() {
  if (!enabled_) return nullptr;
  return [this](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t total) {
    Update(received, total);
  };
}

}  // namespace vmer::media
