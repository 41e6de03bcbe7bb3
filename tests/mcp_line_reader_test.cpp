#include "mcp/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vmer::mcp {
namespace {

// Every line the reader hands out, "<too long>" for a skipped one; input is
// delivered chunk bytes at a time. fed counts the bytes it read.
std::vector<std::string> Lines(const std::string& input, std::size_t max, std::size_t chunk,
                               std::size_t* fed = nullptr) {
  std::size_t pos = 0;
  LineReader reader(
      [&](char* buf, std::size_t n) -> ssize_t {
        std::size_t k = std::min({n, chunk, input.size() - pos});
        std::memcpy(buf, input.data() + pos, k);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      max);
  std::vector<std::string> out;
  for (Line line = reader.Next(); line.kind != Line::Kind::End; line = reader.Next()) {
    out.push_back(line.kind == Line::Kind::TooLong ? "<too long>" : line.text);
  }
  if (fed != nullptr) *fed = pos;
  return out;
}

TEST(McpLineReader, CutsLinesWhateverTheChunkSize) {
  struct Case {
    std::string input;
    std::size_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {}},
      {"a\nb\n", 10, {"a", "b"}},
      {"a\r\nb", 10, {"a", "b"}},  // CRLF, and a last line without its newline
      {"\n\n", 10, {"", ""}},
      {"0123456789\n", 10, {"0123456789"}},             // exactly the limit
      {"0123456789X\nok\n", 10, {"<too long>", "ok"}},  // one byte over
      {std::string(1000, 'x').append("\nnext\n").append(30, 'y'),
       10,
       {"<too long>", "next", "<too long>"}},
      {"é\n中文\n", 10, {"é", "中文"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 3u, 7u, 4096u}) {
      SCOPED_TRACE(c.input.substr(0, 40) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(Lines(c.input, c.max, chunk), c.lines);
    }
  }
}

TEST(McpLineReader, AnOverlongLineIsSkippedWithoutBeingHeld) {
  // 8 MiB without a newline under a 1 KiB limit: read in small chunks,
  // reported once as too long, and the next line still reads whole.
  // Appended, not string + literal: g++ 12 takes the temporary of the
  // latter for an overflow (-Warray-bounds false positive at -O2).
  std::string input(8 << 20, 'z');
  input.append("\n{\"ok\":1}\n");
  std::size_t pos = 0, largest = 0;
  LineReader reader(
      [&](char* buf, std::size_t n) -> ssize_t {
        largest = std::max(largest, n);
        std::size_t k = std::min(n, input.size() - pos);
        std::memcpy(buf, input.data() + pos, k);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      1024);
  EXPECT_EQ(reader.Next().kind, Line::Kind::TooLong);
  Line next = reader.Next();
  EXPECT_EQ(next.kind, Line::Kind::Text);
  EXPECT_EQ(next.text, "{\"ok\":1}");
  EXPECT_EQ(reader.Next().kind, Line::Kind::End);
  EXPECT_LE(largest, std::size_t{64} << 10);
}

}  // namespace
}  // namespace vmer::mcp
