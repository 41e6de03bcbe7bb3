/*
 * Runs the text helpers of vmer::core on literal inputs and compares exact results: quoting for
 * display and for a shell, masking control characters, trimming, cutting and percent-decoding. The
 * tests share no state. The larger ones walk a table whose failing row is named by a trace or
 * message.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(TextForms, Quote) {
  EXPECT_EQ(vmer::core::Quote("vmer --help"), "\"vmer --help\"");
  EXPECT_EQ(vmer::core::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(vmer::core::Quote("中文\n\t\x01"), "\"中文\\n\\t\\x01\"");
  // A byte that is not valid UTF-8 has no code point, so it is shown by its own value.
  EXPECT_EQ(vmer::core::Quote("bad\xff"), "\"bad\\xff\"");
  // Spaces other than U+0020, format and private-use characters and
  // noncharacters are escaped like controls; printable text is kept.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\u00a0b", "\"a\\u00a0b\""},
      {"\u3000", "\"\\u3000\""},
      {"x\u200by", "\"x\\u200by\""},
      {"\u2066", "\"\\u2066\""},
      {"\ue000", "\"\\ue000\""},
      {"\uffff", "\"\\uffff\""},
      {"\U0010fffd", "\"\\U0010fffd\""},
      {"\u0085", "\"\\u0085\""},
      {"\x7f", "\"\\x7f\""},
      {"é€😀 ~", "\"é€😀 ~\""},
  };
  for (const auto& c : cases) EXPECT_EQ(vmer::core::Quote(c.in), c.want) << c.want;
}

// Names shown on a terminal come from URLs and file names: their control
// characters must not reach it, where they could set the title or clear the
// screen.
TEST(TextForms, PrintableLineReplacesControlCharacters) {
  // Each control character gives one question mark, however many bytes it has: C2 9B is a single
  // U+009B. A lone 9B is malformed and becomes U+FFFD instead. The literals are split because a
  // hex escape would swallow the digits 31 after it.
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"download \x1b]0;title\x07\x1b[2J.png", "download ?]0;title??[2J.png"},
      {"upload a\tb\r\n\x7f.mp4", "upload a?b???.mp4"},
      {"upload \xc2\x9b"
       "31m.mp4",
       "upload ?31m.mp4"},  // C1 CSI
      {"upload \x9b"
       "31m.mp4",
       "upload \xef\xbf\xbd"
       "31m.mp4"},  // a lone byte
      {"upload 旅行 vlog.mp4", "upload 旅行 vlog.mp4"},
      {"\xc2\xa0nbsp \xe2\x80\xa8ls", "\xc2\xa0nbsp \xe2\x80\xa8ls"},  // not controls: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(vmer::core::PrintableLine(c.text), c.shown);
  }
}

TEST(TextForms, TrimSpaceHandlesUnicodeSpaces) {
  EXPECT_EQ(vmer::core::TrimSpace("\u3000 key\t\n"), "key");
  EXPECT_EQ(vmer::core::TrimSpace("   "), "");
  EXPECT_EQ(vmer::core::TrimSpace("中文"), "中文");
}

TEST(CoreText, CollapseSpace) {
  // A mixed run of spaces, U+3000 included, becomes one plain space; at the ends it vanishes.
  EXPECT_EQ(vmer::core::CollapseSpace("  a \t\n b\u3000\u3000c  "), "a b c");
  EXPECT_EQ(vmer::core::CollapseSpace(" \u00a0 "), "");
  EXPECT_EQ(vmer::core::CollapseSpace("a\xff  b"), "a\xff b");
}

TEST(CoreText, FirstRunes) {
  EXPECT_EQ(vmer::core::FirstRunes("一二三", 2), "一二");
  EXPECT_EQ(vmer::core::FirstRunes("ab", 5), "ab");
  // Each malformed byte counts as one character, so a limit of 2 takes both and drops the letter.
  EXPECT_EQ(vmer::core::FirstRunes("\xff\xfe"
                                   "a",
                                   2),
            "\xff\xfe");
  EXPECT_EQ(vmer::core::FirstRunes("abc", 0), "");
}

TEST(CoreText, PercentDecodeKeepsOrRefusesAMalformedEscape) {
  using vmer::core::MalformedEscape;
  using vmer::core::PercentDecode;
  // A percent sign without two hex digits stays as it is and reading resumes at the next byte: in
  // %%41 the first sign is kept and %41 still gives A. When refusing, one bad escape voids the
  // whole result.
  struct Case {
    const char* in;
    std::string kept;                    // under Keep
    std::optional<std::string> refused;  // under Refuse
  } cases[] = {
      {"plain+text", "plain+text", "plain+text"},
      {"a%20b", "a b", "a b"},
      {"%E6%97%85%e8%a1%8c", "旅行", "旅行"},
      {"a%2Fb", "a/b", "a/b"},
      {"%00", std::string("\0", 1), std::string("\0", 1)},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"bad%zz.gif", "bad%zz.gif", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%41%", "A%", std::nullopt},
      {"%4g%41", "%4gA", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto kept = PercentDecode(c.in, MalformedEscape::Keep);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, c.kept);
    EXPECT_EQ(PercentDecode(c.in, MalformedEscape::Refuse), c.refused);
  }
}

TEST(ShellWordTest, WordsTheShellWouldSplitOrExpandAreQuoted) {
  // Nothing can be escaped inside single quotes, so an apostrophe closes them, adds \' and reopens
  // them. An empty word needs its quotes, or the shell would drop the argument.
  const std::pair<const char*, const char*> cases[] = {
      {"plan.json", "plan.json"},
      {"/tmp/a-b_c/p+1,2@x:y=z%.json", "/tmp/a-b_c/p+1,2@x:y=z%.json"},
      {"my plan.json", "'my plan.json'"},
      {"$HOME/p.json", "'$HOME/p.json'"},
      {"a;rm -rf x", "'a;rm -rf x'"},
      {"it's.json", "'it'\\''s.json'"},
      {"计划.json", "'计划.json'"},
      {"", "''"},
  };
  for (const auto& [word, quoted] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(vmer::core::ShellWord(word), quoted);
  }
}

}  // namespace
