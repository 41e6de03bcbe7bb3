/*
 * Checks that ParsePublishType compares its text exactly: another letter case, a leading space, a
 * shortened word or an empty string gives kOther instead of a near match or an error.
 */
#include "platform/publish_type.hpp"

#include <gtest/gtest.h>

namespace vmer::platform {
namespace {

TEST(PublishTypeTest, OnlyTheExactSpellingsNameAType) {
  struct Case {
    const char* text;
    PublishType type;
  };
  const Case cases[] = {
      {"video", PublishType::kVideo},     {"imageText", PublishType::kImageText},
      {"article", PublishType::kArticle}, {"Video", PublishType::kOther},
      {"imagetext", PublishType::kOther}, {" article", PublishType::kOther},
      {"", PublishType::kOther},          {"image", PublishType::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePublishType(c.text), c.type);
  }
}

}  // namespace
}  // namespace vmer::platform
