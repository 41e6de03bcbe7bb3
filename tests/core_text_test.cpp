#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TextForms, Quote) {
  EXPECT_EQ(vmer::core::Quote("vmer --help"), "\"vmer --help\"");
  EXPECT_EQ(vmer::core::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(vmer::core::Quote("中文\n\t\x01"), "\"中文\\n\\t\\x01\"");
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

TEST(TextForms, TrimSpaceHandlesUnicodeSpaces) {
  EXPECT_EQ(vmer::core::TrimSpace("\u3000 key\t\n"), "key");
  EXPECT_EQ(vmer::core::TrimSpace("   "), "");
  EXPECT_EQ(vmer::core::TrimSpace("中文"), "中文");
}

TEST(CoreText, CollapseSpace) {
  EXPECT_EQ(vmer::core::CollapseSpace("  a \t\n b\u3000\u3000c  "), "a b c");
  EXPECT_EQ(vmer::core::CollapseSpace(" \u00a0 "), "");
  EXPECT_EQ(vmer::core::CollapseSpace("a\xff  b"), "a\xff b");
}

TEST(CoreText, FirstRunes) {
  EXPECT_EQ(vmer::core::FirstRunes("一二三", 2), "一二");
  EXPECT_EQ(vmer::core::FirstRunes("ab", 5), "ab");
  EXPECT_EQ(vmer::core::FirstRunes("\xff\xfe"
                                   "a",
                                   2),
            "\xff\xfe");
  EXPECT_EQ(vmer::core::FirstRunes("abc", 0), "");
}

TEST(ShellWordTest, WordsTheShellWouldSplitOrExpandAreQuoted) {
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
