// UTF-8 text helpers: decoding, validity, Unicode lower-casing, trimming
// and edit distance.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::core {

// Decodes the UTF-8 sequence at text[i] into cp; returns its length, or 0
// when the bytes there are not valid UTF-8.
size_t DecodeRune(std::string_view text, size_t i, char32_t& cp);

// Appends the UTF-8 encoding of cp.
void AppendRune(std::string& out, char32_t cp);

// Code points of a text; each invalid byte becomes U+FFFD.
std::u32string DecodeUTF8(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ToValidUTF8(std::string_view text);

// Number of code points; every invalid byte counts as one.
size_t RuneCount(std::string_view text);

// True when the text is valid UTF-8.
bool IsValidUTF8(std::string_view text);

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string_view text);

// Lower-cases every letter that has a simple Unicode lower-case mapping;
// other characters (Chinese among them) and invalid bytes are kept as they are.
std::string ToLower(std::string_view text);

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view text);
// The same as a view into text, without a copy.
std::string_view TrimSpaceView(std::string_view text);

// The words of a text joined by single spaces: white-space runs (ASCII and
// Unicode spaces) become one space, leading and trailing ones go.
std::string CollapseSpace(std::string_view text);

// The first max code points of a text (every invalid byte counts as one);
// the whole text when it is not longer.
std::string FirstRunes(std::string_view text, size_t max);

// Double-quoted form of a text with backslash escapes, as %q prints it:
// invalid bytes as \xNN, controls and invisible characters escaped, every
// other character (Chinese included) as it is.
std::string Quote(std::string_view text);

// The text as it may be shown on a terminal line: control characters (C0,
// DEL and C1) become "?" and bytes that are not UTF-8 U+FFFD, so a name from
// a URL or a file cannot steer the terminal.
std::string PrintableLine(std::string_view text);

// What percent-decoding does with a "%" not followed by two hexadecimal
// digits: keep it as it is, or refuse the whole text.
enum class MalformedEscape { Keep, Refuse };

// The text with each "%XX" escape (XX two hexadecimal digits, either case)
// replaced by the byte it names, as in a URL path ("+" stays "+"). Nothing
// only when the rule is Refuse and an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, MalformedEscape rule);

// A word as a POSIX shell reads it back: unchanged when it holds only
// letters, digits and "_./:=@%+,-", otherwise in single quotes (a quote
// inside written '\''). An empty word is ''.
std::string ShellWord(std::string_view text);

// Edit distance with unit costs, over the elements of the two strings
// (bytes of a std::string, code points of a std::u32string).
template <class S>
int EditDistance(const S& a, const S& b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace vmer::core
