/*
 * Tests how publish arguments are recognised and how a type and platform typed in each other's
 * place are reported. LooksLikePayloadArg and KnownPublishType judge single words.
 * DetectSwappedPublishArgs takes the words by role, type first, and the usage order decides how
 * its error quotes them.
 */
#include "cmd/argorder.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

TEST(ArgumentOrderTest, PayloadWordsAndPublishTypes) {
  // Case and surrounding blanks are ignored, and a bare ".json" is enough.
  for (const char* yes : {"payload.json", " Payload.JSON ", ".json", "a/b.json"}) {
    EXPECT_TRUE(cmd::LooksLikePayloadArg(yes)) << yes;
  }
  for (const char* no : {"json", "payload.txt", "", "json.", " .jso"}) {
    EXPECT_FALSE(cmd::LooksLikePayloadArg(no)) << no;
  }
  for (const char* yes : {"video", " ImageText ", "ARTICLE", "imagetext"}) {
    EXPECT_TRUE(cmd::KnownPublishType(yes)) << yes;
  }
  for (const char* no : {"image", "videos", "", "抖音"}) {
    EXPECT_FALSE(cmd::KnownPublishType(no)) << no;
  }
}

TEST(ArgumentOrderTest, OnlyAKnownPlatformAndAKnownTypeInEachOthersPlaceIsASwap) {
  struct Case {
    const char* typeArg;
    const char* platformArg;
    bool swapped;
  };
  // Both words must be known and misplaced. "foo video" passes because foo is no platform, "抖音
  // foo" because foo is no type, and "video video" because the first word is a valid type where it
  // stands.
  std::vector<Case> cases = {
      {"video", "抖音", false},     {"抖音", "video", true},   {"douyin", "ImageText", true},
      {"foo", "bar", false},        {"抖音", "foo", false},    {"foo", "video", false},
      {"ImageText", "抖音", false}, {"video", "video", false}, {"xhs", "article", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typeArg) + " " + c.platformArg);
    auto err = cmd::DetectSwappedPublishArgs(c.typeArg, c.platformArg, cmd::kPublishUsageOrder);
    EXPECT_EQ(!err.ok(), c.swapped);
  }
}

TEST(ArgumentOrderTest, SwapErrorNamesTheArgumentsAsTyped) {
  {
    SCOPED_TRACE("publish 抖音 video");
    // Publish takes the type first, so the words are quoted in the order they are passed here.
    auto err = cmd::DetectSwappedPublishArgs("抖音", "video", cmd::kPublishUsageOrder);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ((*err.error().details)["received"], "抖音 video");
  }
  // validate video 抖音: the type's place holds 抖音, the platform's place video;
  // received reads as typed, platform place first.
  auto err = cmd::DetectSwappedPublishArgs("抖音", "video", cmd::kValidateUsageOrder);
  // Same two words as above, but the validate order turns the quoted text round to "video 抖音".
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "publish arguments appear to be in the wrong order");
  EXPECT_EQ(err.error().type, "validation_error");
  EXPECT_EQ(*err.error().details,
            (core::Json{{"received", "video 抖音"},
                        {"expectedForm", "validate <platform> <type> <payload.json>"}}));
  EXPECT_EQ(err.error().hint,
            "参数顺序应为 validate <platform> <type> <payload.json>；注意 publish 用 <type> "
            "<platform>，validate 用 <platform> <type>，二者相反。");
  // The line to run names the two words in their places.
  EXPECT_EQ(err.error().nextCommand, "vmer validate 抖音 video <payload.json>");
}

}  // namespace
}  // namespace vmer
