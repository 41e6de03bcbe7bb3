/*
 * Decodes, counts, trims, lower-cases and escapes UTF-8 text without consulting the locale.
 * DecodeRune is the shared step: the loops that work by character advance by the length it
 * returns, and a length of 0 marks one bad byte, which the caller replaces, keeps, escapes or
 * rejects. AsciiLower, PercentDecode and ShellWord work on single bytes instead. Nothing is
 * remembered between calls; the tables are constant.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace vmer::core {
namespace {

// Simple lower-case mappings of the Unicode character database as ranges:
// every code point from lo to hi, stepping by step, maps to itself plus
// delta. Sorted and without overlaps.
struct CaseRange {
  char32_t lo;
  char32_t hi;
  // Signed, because some lower-case forms sit at smaller code points: U+0178 with -121 gives
  // U+00FF.
  std::int32_t delta;
  // 2 where capitals and small letters alternate: in 0x0100 to 0x012E, U+0102 maps to U+0103 while
  // U+0103 itself is no match.
  std::uint8_t step;
};

// clang-format off: one line per script
constexpr CaseRange kLowerRanges[] = {
    // Basic Latin, Latin-1 Supplement, Latin Extended-A and -B
    {0x0041, 0x005A, 32, 1},
    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},
    {0x0130, 0x0130, -199, 1},
    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},
    {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},
    {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},
    {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},
    // Greek and Coptic
    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1},
    {0x03CF, 0x03CF, 8, 1},
    {0x03D8, 0x03EE, 1, 2},
    {0x03F4, 0x03F4, -60, 1},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},
    // Cyrillic, Cyrillic Supplement, Armenian
    {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},
    // Georgian
    {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},
    // Cherokee
    {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1},
    // Georgian Mtavruli
    {0x1C90, 0x1CBA, -3008, 1},
    {0x1CBD, 0x1CBF, -3008, 1},
    // Latin Extended Additional, Greek Extended
    {0x1E00, 0x1E94, 1, 2},
    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1},
    {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1},
    {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1},
    {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1},
    {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},
    // Letterlike symbols, Roman numerals, circled Latin letters
    {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},
    {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 26, 1},
    // Glagolitic, Latin Extended-C, Coptic
    {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1},
    {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},
    {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1},
    // Cyrillic Extended-B
    {0xA640, 0xA66C, 1, 2},
    {0xA680, 0xA69A, 1, 2},
    // Latin Extended-D
    {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2},
    {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},
    {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2},
    {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1},
    {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1},
    {0xA7B0, 0xA7B0, -42258, 1},
    {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1},
    {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},
    {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},
    // Fullwidth Latin
    {0xFF21, 0xFF3A, 32, 1},
    // Deseret
    {0x10400, 0x10427, 40, 1},
    // Osage
    {0x104B0, 0x104D3, 40, 1},
    // Vithkuqi
    {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1},
    // Old Hungarian
    {0x10C80, 0x10CB2, 64, 1},
    // Warang Citi
    {0x118A0, 0x118BF, 32, 1},
    // Medefaidrin
    {0x16E40, 0x16E5F, 32, 1},
    // Adlam
    {0x1E900, 0x1E921, 34, 1},
};
// clang-format on

char32_t LowerRune(char32_t c) {
  const auto* end = std::end(kLowerRanges);
  // Finds the first range whose hi is not below c. Because the ranges are sorted and disjoint, no
  // other range can hold c; an entry added out of order would break the search.
  const auto* it = std::lower_bound(std::begin(kLowerRanges), end, c,
                                    [](const CaseRange& r, char32_t v) { return r.hi < v; });
  // A code point in the gap before the range, or between its steps, has no mapping. For U+0101 the
  // range from 0x0100 is found, but (0x101 - 0x100) % 2 is 1, so it comes back unchanged.
  if (it == end || c < it->lo || (c - it->lo) % it->step != 0) return c;
  // The sum is signed so that a negative delta works: U+212A gives 8490 - 8383 = 107, the letter
  // k.
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + it->delta);
}

}  // namespace

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& cp) {
  // i must be below s.size(), as this byte is read without a check. cp may be overwritten even
  // when the answer is 0, so use it only with a nonzero length.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
  // none of them can start a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // min is the smallest code point that needs this length; a smaller result means an overlong
    // form.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below must not read past
  // it.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // These pass the byte checks above and are refused only here: E0 80 80 is overlong (0, below
  // 0x800), ED A0 80 is the surrogate U+D800, and F4 90 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Appends c in its shortest UTF-8 form, so U+00E9 becomes C3 A9. c is not checked: surrogates and
// values above 0x10FFFF would be written as invalid UTF-8, so callers must not pass them.
void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToValidUTF8(std::string_view text) {
  if (IsValidUTF8(text)) return std::string(text);
  std::string out;
  // Each replacement puts three bytes in place of one, so badly damaged text can outgrow this
  // reserve; the string then reallocates.
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      // U+FFFD in UTF-8, one for each bad byte: a truncated E2 82 becomes two of them.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// A bad byte counts as one, so the count equals the length of what DecodeUTF8 returns for the same
// text.
size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    char32_t cp;
    size_t len = DecodeRune(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::u32string DecodeUTF8(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      // Skipping only the bad byte lets decoding resume at the very next one. Afterwards the
      // replacement cannot be told from a U+FFFD that was in the text.
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

// Stops at the first bad sequence; empty text is valid.
bool IsValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = DecodeRune(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Bytes from 0x80 up are left alone, so multi-byte sequences stay whole and the length does not
// change.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
// Follows Unicode's White_Space property. The zero width space U+200B is not part of it, so
// trimming keeps that character.
bool IsSpaceRune(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}
}  // namespace

// Copies the view, so the result does not depend on the memory behind text.
std::string TrimSpace(std::string_view text) { return std::string(TrimSpaceView(text)); }

// The result points into the memory of text and must not outlive it. A bad byte at either end
// counts as content and stops the trimming there.
std::string_view TrimSpaceView(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    size_t len = DecodeRune(text, start, cp);
    if (len == 0 || !IsSpaceRune(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    char32_t cp;
    size_t len = DecodeRune(text, b, cp);
    // The rune must finish exactly at end. In "a" followed by a space and a stray 0x80, b steps
    // back to the space, whose length of 1 falls short of end, so the stray byte and the space
    // before it are kept.
    if (len == 0 || b + len != end || !IsSpaceRune(cp)) break;
    end = b;
  }
  return text.substr(start, end - start);
}

// Turns each run of space characters into one ' '. A run is only noted when seen and is written
// once later content arrives, so trailing space never reaches the result.
std::string CollapseSpace(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = DecodeRune(text, i, cp);
    if (len != 0 && IsSpaceRune(cp)) {
      // While out is still empty the run is leading space and is forgotten.
      pendingSpace = !out.empty();
      i += len;
      continue;
    }
    // A bad byte is copied as it stands and ends a run of spaces like any other content.
    if (len == 0) len = 1;
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// max counts runes, not bytes, and the cut falls between runes so that no sequence is split. A bad
// byte uses up one of max. For h, U+00E9, l and a max of 2, the result is three bytes long.
std::string FirstRunes(std::string_view text, size_t max) {
  size_t i = 0;
  for (size_t count = 0; count < max && i < text.size(); ++count) {
    char32_t cp = 0;
    size_t len = DecodeRune(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

std::string ToLower(std::string_view text) {
  std::string out;
  // Only an estimate, since lower-casing can change a rune's length: U+212A shrinks from three
  // bytes to one, and U+023A grows from two bytes to three as U+2C65.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // ASCII skips the decoding and the table search; the outcome is what the table's first range
    // would give.
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      // Bad bytes pass through unchanged rather than becoming U+FFFD as in ToValidUTF8.
      out += text[i];
      ++i;
      continue;
    }
    char32_t lower = LowerRune(cp);
    if (lower == cp) {
      out.append(text.substr(i, len));
    } else {
      AppendRune(out, lower);
    }
    i += len;
  }
  return out;
}

namespace {

// False for the characters %q escapes beyond the ASCII controls: C1
// controls, spaces other than U+0020, line and paragraph separators, format
// characters, private-use characters and noncharacters.
bool IsPrintableRune(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  // A code point outside these ranges counts as printable, unassigned ones such as U+0378
  // included.
  static constexpr Range kNotPrintable[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask ignores the plane and the lowest bit, so one test covers the last two code points of
  // each plane, such as U+1FFFE and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF
  for (const auto& r : kNotPrintable) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

}  // namespace

// Decoding first turns bad bytes into U+FFFD, so the result is valid UTF-8. Newlines and tabs are
// replaced as well: ESC followed by [31m comes out as ?[31m.
std::string PrintableLine(std::string_view text) {
  std::string out;
  for (char32_t cp : DecodeUTF8(text)) {
    // C0 and C1 control characters and DEL would steer the terminal.
    bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
    AppendRune(out, control ? U'?' : cp);
  }
  return out;
}

// Puts text in double quotes with backslash escapes. Bad bytes are escaped one by one, while a
// U+FFFD really present in the text is written as it is, so the two stay distinct.
std::string Quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      auto b = static_cast<unsigned char>(text[i]);
      // A bad byte is at least 0x80 and the controls written with \x further down are at most
      // 0x7F, so the two uses of \x cannot be confused.
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Controls with a short escape were taken by the cases above; the others get two digits,
        // such as \x00 or \x1b.
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          out += hex[cp >> 4];
          out += hex[cp & 0xF];
        } else if (!IsPrintableRune(cp)) {
          // Control, format, space and private-use characters are escaped;
          // everything else, Chinese included, is written as it is.
          if (cp > 0xFFFF) {
            // Backslash, U, eight digits and the terminator need 11 bytes: U+E0001 is written
            // \U000e0001.
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += buf;
          } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
          }
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {

// The value of a hexadecimal digit; -1 for any other character.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only '%' is special: a '+' stays a '+'. The decoded bytes are not checked, so the result may
// hold a NUL or invalid UTF-8.
std::optional<std::string> PercentDecode(std::string_view text, MalformedEscape rule) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside text. In a%4 the '%' is at 1, and 1 + 2 is not below the size 3,
    // so the escape is malformed.
    int hi = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Steps over the two digits. Decoded output is not read again, so %2541 gives %41 and not A.
      i += 2;
    } else if (rule == MalformedEscape::Refuse) {
      return std::nullopt;
    } else {
      // Just the '%' is kept and reading goes on right after it, so a valid escape there still
      // counts: %%41 gives %A.
      out += '%';
    }
  }
  return out;
}

// Text made up only of plain characters is returned bare; anything else goes in single quotes,
// inside which a POSIX shell expands nothing. Bytes from 0x80 up are not plain, so text beyond
// ASCII is quoted.
std::string ShellWord(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
  };
  // Empty text has to be quoted: written bare it would vanish from the command line instead of
  // standing as an empty argument.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quotes, adds an escaped
      // quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vmer::core
