#include "mcp/line_reader.hpp"

#include <cerrno>

#include <unistd.h>

namespace vmer::mcp {
namespace {

constexpr std::size_t kChunk = 64 << 10;

std::string WithoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

LineReader::LineReader(ReadFunc read, std::size_t maxBytes)
    : read_(std::move(read)), max_(maxBytes) {}

LineReader::LineReader(int fd, std::size_t maxBytes)
    : LineReader(
          [fd](char* buf, std::size_t n) -> ssize_t {
            for (;;) {
              ssize_t got = ::read(fd, buf, n);
              if (got >= 0 || errno != EINTR) return got;
            }
          },
          maxBytes) {}

bool LineReader::Fill() {
  if (end_) return false;
  // Drop what was handed out before the buffer grows.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + kChunk);
  ssize_t got = read_(buf_.data() + old, kChunk);
  if (got <= 0) {
    buf_.resize(old);
    end_ = true;
    return false;
  }
  buf_.resize(old + static_cast<std::size_t>(got));
  return true;
}

Line LineReader::Next() {
  bool skipping = false;  // inside a line over the limit
  std::size_t scanned = start_;
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::size_t length = nl - start_;
      std::size_t begin = start_;
      start_ = nl + 1;
      if (skipping || length > max_) return {Line::Kind::TooLong, {}};
      return {Line::Kind::Text, WithoutCarriageReturn(buf_.substr(begin, length))};
    }
    if (buf_.size() - start_ > max_) {
      // Over the limit without an end in sight: forget it and skip the rest.
      skipping = true;
      buf_.clear();
      start_ = 0;
    }
    const std::size_t pending = buf_.size() - start_;
    if (!Fill()) {
      if (skipping) {
        // The rest of the overlong last line goes with it.
        buf_.clear();
        start_ = 0;
        return {Line::Kind::TooLong, {}};
      }
      if (start_ < buf_.size()) {
        // A last line without its newline.
        std::string text = buf_.substr(start_);
        start_ = buf_.size();
        return {Line::Kind::Text, WithoutCarriageReturn(std::move(text))};
      }
      return {Line::Kind::End, {}};
    }
    // Fill moved the unread bytes to the front; only new bytes are searched.
    scanned = start_ + pending;
  }
}

}  // namespace vmer::mcp
