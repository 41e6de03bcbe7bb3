// Messages arrive one per line. The reader hands out whole lines up to a
// size limit; a longer line is skipped as it streams past, so it is never
// held whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <sys/types.h>

namespace vmer::mcp {

// The largest message line read: 64 MiB.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

struct Line {
  enum class Kind {
    Text,     // text holds the line without its "\n" (and a "\r" before it)
    TooLong,  // the line was longer than the limit and was skipped
    End,      // no more input
  };
  Kind kind = Kind::End;
  std::string text;
};

class LineReader {
 public:
  // Reads up to n bytes into buf; returns the count, 0 at the end of input
  // and -1 on a failure (which ends the input too).
  using ReadFunc = std::function<ssize_t(char* buf, std::size_t n)>;

  LineReader(ReadFunc read, std::size_t maxBytes = kMaxLineBytes);
  // Reads from a file descriptor, retrying interrupted reads.
  explicit LineReader(int fd, std::size_t maxBytes = kMaxLineBytes);

  Line Next();

 private:
  bool Fill();  // false at the end of input

  ReadFunc read_;
  std::size_t max_;
  std::string buf_;
  std::size_t start_ = 0;  // first byte of buf_ not handed out yet
  bool end_ = false;
};

}  // namespace vmer::mcp
