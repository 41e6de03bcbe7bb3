/*
 * Lays out a table in two passes over a copy of the header and rows. The first evens out each
 * line, makes its cells printable and finds the widest cell per column; the second pads by
 * displayed width, since byte counts would misalign CJK text.
 */
#include "cmd/text_table.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace vmer::cmd {
namespace {

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Code points are judged one by one, so two wide characters joined by U+200D count 2 + 0 + 2 = 4.
bool IsZeroWidth(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x200B || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (char32_t c : core::DecodeUTF8(text)) width += IsZeroWidth(c) ? 0 : IsWide(c) ? 2 : 1;
  return width;
}

std::string TextTable(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back(header);
  for (const auto& row : rows) lines.push_back(row);
  std::vector<std::size_t> widths(header.size(), 0);
  for (auto& line : lines) {
    // The header sets the column count: extra cells are dropped, missing ones become "-".
    line.resize(header.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Must precede measuring, so that widths describe the text actually written.
      line[i] = line[i].empty() ? "-" : core::PrintableLine(line[i]);
      widths[i] = std::max(widths[i], DisplayWidth(line[i]));
    }
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // In a column 6 wide, a cell showing 4 gets 6 - 4 + 2 = 4 spaces; the last column gets none.
      if (i + 1 < line.size()) text += std::string(widths[i] - DisplayWidth(line[i]) + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace vmer::cmd
