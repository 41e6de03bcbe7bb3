#include "cmd/validate_helpers.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

TEST(ValidationSuggestionsTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* message;
    const char* reason;
    const char* reference;
    const char* exampleField;  // nullptr: none
  };
  std::vector<Case> cases = {
      {"accountForms[0].contentPublishForm: /shopping_cart/0: missing required field \"raw\"",
       "购物车商品结构或来源不正确", "vmer query goods <account_id> [--query 关键词] --json",
       "dynamicFieldExamples.shopping_cart"},
      {"accountForms[0].contentPublishForm: /location: missing required field \"raw\"",
       "位置对象缺少完整 raw", "vmer query locations <account_id> [--query 关键词] --json",
       "dynamicFieldExamples.location"},
      {"/musicInfo/raw: expected object", "音乐对象缺少完整 raw",
       "vmer query music <account_id> [--query 关键词] --json", "dynamicFieldExamples.music"},
      {"/tags/0: expected string", "话题标签字段结构不符合平台要求", "vmer schema fields 抖音 video",
       "dynamicFieldExamples.tags"},
      {"/: missing required field \"publishArgs\"", "payload 结构不符合标准",
       "vmer schema get 抖音 video", nullptr},
      {"/publishArgs/accountForms/0: missing required field \"platformAccountId\"",
       "payload 结构不符合标准", "vmer schema get 抖音 video", nullptr},
      {"/platformAccountId: expected string", "缺少账号 ID", "vmer accounts list 抖音 --status 1",
       nullptr},
      {"accountForms[0].contentPublishForm: /: missing required field \"title\"", "缺少账号表单数组",
       "vmer schema fields 抖音 video", nullptr},
      {"/contentPublishForm: missing required field \"x\"", "缺少业务表单对象",
       "vmer schema fields 抖音 video", nullptr},
      {"/formType: must be one of task", "缺少表单类型", "formType 是固定值", nullptr},
      {"/title: must NOT have more than 30 characters", "缺少必填文本字段",
       "title 和 description 通常是必填字段", nullptr},
      {"/cover/width: expected number", "资源对象不完整", "vmer upload <file_path>", nullptr},
      {"/category/raw: expected object", "复杂对象缺少 raw 字段", "参考 queryCommands 中的查询命令",
       nullptr},
      {"/visibility: must be one of 0, 1", "字段值不在枚举范围内", "vmer schema fields 抖音 video",
       nullptr},
      {"/declare: expected boolean type", "字段类型不匹配", "vmer schema fields 抖音 video", nullptr},
      {"/name: must NOT have fewer than 2 characters", "字符串长度不足",
       "查看 schema 中的 minLength 要求", nullptr},
      {"/text: must NOT have more than 5 characters", "字符串长度超限",
       "查看 schema 中的 maxLength 要求", nullptr},
      {"/list: must have at least 1 items", "数组元素数量不足", "查看 schema 中的 minItems 要求",
       nullptr},
      {"/foo: unexpected field", "字段不在 schema 中", "vmer schema fields 抖音 video", nullptr},
      {"/x: something else", "请查看 schema 定义", "vmer schema fields 抖音 video", nullptr},
  };
  std::vector<std::string> messages;
  for (const auto& c : cases) messages.emplace_back(c.message);
  core::Json suggestions = cmd::AnalyzeValidationErrors(messages, "抖音", "video");
  ASSERT_EQ(suggestions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& s = suggestions[i];
    SCOPED_TRACE(c.message);
    EXPECT_EQ(s["error"], c.message);
    EXPECT_EQ(s["reason"], c.reason);
    EXPECT_EQ(s["reference"], c.reference);
    EXPECT_TRUE(s["fix"].is_string());
    if (c.exampleField) {
      EXPECT_EQ(s["exampleField"], c.exampleField);
      EXPECT_EQ(s.size(), 5u);
    } else {
      EXPECT_FALSE(s.contains("exampleField"));
      EXPECT_EQ(s.size(), 4u);
    }
  }
}

TEST(ValidationSuggestionsTest, ChecklistNamesTheArguments) {
  auto checklist = cmd::ValidationChecklist("xhs", "imageText");
  ASSERT_EQ(checklist.size(), 5u);
  EXPECT_EQ(checklist[0], "✓ 已执行 vmer schema fields xhs imageText?");
  EXPECT_EQ(checklist[4], "✓ 复杂对象（location/music等）已通过查询命令获取?");
}

}  // namespace
}  // namespace vmer
