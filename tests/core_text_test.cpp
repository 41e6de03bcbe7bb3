#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CoreText, CollapseSpace) {
  EXPECT_EQ(vmer::core::CollapseSpace("  a \t\n b\u3000\u3000c  "), "a b c");
  EXPECT_EQ(vmer::core::CollapseSpace(" \u00a0 "), "");
  EXPECT_EQ(vmer::core::CollapseSpace("a\xff  b"), "a\xff b");
}

TEST(CoreText, FirstRunes) {
  EXPECT_EQ(vmer::core::FirstRunes("一二三", 2), "一二");
  EXPECT_EQ(vmer::core::FirstRunes("ab", 5), "ab");
  EXPECT_EQ(vmer::core::FirstRunes("\xff\xfe" "a", 2), "\xff\xfe");
  EXPECT_EQ(vmer::core::FirstRunes("abc", 0), "");
}

}  // namespace
