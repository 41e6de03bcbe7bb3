/*
 * Checks the advice that goes with a refused publish payload: what each validation message means,
 * how to repair it and which vmer command to run next. Raw messages go through
 * AnalyzeValidationErrors or PreflightNextCommand, and the guidance functions wrap the same
 * results into usage errors. FillKnownArgs then replaces placeholders in the next command with
 * values the caller already has, where SoleAccountID can supply the account. Matching works on
 * message text, so the samples below have to keep the validator's wording.
 */
#include "cmd/validate_helpers.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

// Many samples fit more than one rule, so the order of the rules is what is tested. A missing
// title alone is a missing text field, but with the accountForms prefix it is reported as a
// problem of the account form array. The length message under publishArgs.platformForms still gets
// the length rule and not the general payload rule.
TEST(ValidationSuggestionsTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* message;
    const char* reason;
    // Often a command to run, but for some rules it is a plain remark, as with formType, so it
    // cannot be executed blindly.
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
      {"/tags/0: expected string", "话题标签字段结构不符合平台要求",
       "vmer schema fields 抖音 video", "dynamicFieldExamples.tags"},
      {"/: missing required field \"publishArgs\"", "payload 结构不符合标准",
       "vmer schema get 抖音 video", nullptr},
      {"/publishArgs/accountForms/0: missing required field \"platformAccountId\"",
       "payload 结构不符合标准", "vmer schema get 抖音 video", nullptr},
      {"/platformAccountId: expected string", "缺少账号 ID", "vmer accounts list 抖音 --status 1",
       nullptr},
      {"accountForms[0].contentPublishForm: /: missing required field \"title\"",
       "缺少账号表单数组", "vmer schema fields 抖音 video", nullptr},
      {"/contentPublishForm: missing required field \"x\"", "缺少业务表单对象",
       "vmer schema fields 抖音 video", nullptr},
      {"/formType: must be one of task", "缺少表单类型", "formType 是固定值", nullptr},
      // A length error has its own rule, ahead of the text-field rule.
      {"accountForms[0].contentPublishForm: /title: must NOT have more than 30 characters",
       "title 超过长度上限：最多 30 个字符", "vmer schema fields 抖音 video", nullptr},
      {"/: missing required field \"title\"", "缺少必填文本字段",
       "title 和 description 通常是必填字段", nullptr},
      {"/description: expected string", "缺少必填文本字段", "title 和 description 通常是必填字段",
       nullptr},
      {"/cover/width: expected number", "资源对象不完整", "vmer upload <file_path>", nullptr},
      {"/category/raw: expected object", "复杂对象缺少 raw 字段", "参考 queryCommands 中的查询命令",
       nullptr},
      {"/visibility: must be one of 0, 1", "字段值不在枚举范围内", "vmer schema fields 抖音 video",
       nullptr},
      {"/declare: expected boolean type", "字段类型不匹配", "vmer schema fields 抖音 video",
       nullptr},
      {"/name: must NOT have fewer than 2 characters", "name 长度不足：至少 2 个字符",
       "vmer schema fields 抖音 video", nullptr},
      {"/text: must NOT have more than 5 characters", "text 超过长度上限：最多 5 个字符",
       "vmer schema fields 抖音 video", nullptr},
      {"publishArgs.platformForms.微信公众号: /articles/0/title: must NOT have fewer than 1 characters",
       "title 长度不足：至少 1 个字符", "vmer schema fields 抖音 video", nullptr},
      {"/list: must have at least 1 items", "数组元素数量不足", "查看 schema 中的 minItems 要求",
       nullptr},
      {"/foo: unexpected field", "字段不在 schema 中", "vmer schema fields 抖音 video", nullptr},
      {"/x: something else", "请查看 schema 定义", "vmer schema fields 抖音 video", nullptr},
  };
  std::vector<std::string> messages;
  // All messages go in with one call. The result has to hold one suggestion per message in the
  // same order, since the loop below pairs them by index.
  for (const auto& c : cases) messages.emplace_back(c.message);
  core::Json suggestions = cmd::AnalyzeValidationErrors(messages, "抖音", "video");
  // Stops the test on a different size; the indexing below would otherwise run past the end.
  ASSERT_EQ(suggestions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& s = suggestions[i];
    SCOPED_TRACE(c.message);
    EXPECT_EQ(s["error"], c.message);
    EXPECT_EQ(s["reason"], c.reason);
    EXPECT_EQ(s["reference"], c.reference);
    // The wording of the fix is left open here; the length errors have it compared in full in the
    // next test.
    EXPECT_TRUE(s["fix"].is_string());
    if (c.exampleField) {
      EXPECT_EQ(s["exampleField"], c.exampleField);
      // The size pins the exact set of keys: error, reason, reference and fix, plus exampleField
      // where a rule has one. A rule without an example leaves the key out instead of setting it
      // to null.
      EXPECT_EQ(s.size(), 5u);
    } else {
      EXPECT_FALSE(s.contains("exampleField"));
      EXPECT_EQ(s.size(), 4u);
    }
  }
}

// Field name and limit are both taken from the message: "/title: must NOT have fewer than 2
// characters" gives title and 2. The text in front of the path does not matter. Platform and type
// go into the reference as passed, so douyin is not turned into 抖音.
TEST(ValidationSuggestionsTest, LengthErrorsSayTheLimitAndTheWayToFixIt) {
  core::Json s = cmd::AnalyzeValidationErrors(
      {"accountForms[0].contentPublishForm: /description: must NOT have more than 30 characters",
       "accountForms[0].contentPublishForm: /title: must NOT have fewer than 2 characters",
       "/: must NOT have more than 8 characters"},
      "douyin", "video");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["reason"], "description 超过长度上限：最多 30 个字符");
  EXPECT_EQ(s[0]["fix"], "缩短 description，使其不超过 30 个字符（改写精简，不要截断关键信息）");
  EXPECT_EQ(s[0]["reference"], "vmer schema fields douyin video");
  EXPECT_EQ(s[1]["reason"], "title 长度不足：至少 2 个字符");
  EXPECT_EQ(s[1]["fix"], "补充 title 的内容，使其至少有 2 个字符");
  // A message about the root names no field.
  EXPECT_EQ(s[2]["reason"], "该字段 超过长度上限：最多 8 个字符");
}

// A preflight line is mapped to one command by its content. A line that spells out a query with
// its arguments gets that query back. The collection line mentions only "a vmer query command"
// without naming one, so it falls back to the field list, as do the lines about time, title and
// content. The cover size line never mentions uploading, yet it leads to an upload because it
// concerns a resource.
TEST(ValidationSuggestionsTest, PreflightNextCommandFitsTheFirstLine) {
  struct Case {
    const char* line;
    const char* next;
  } cases[] = {
      // About an uploaded resource: upload it.
      {"accountForms[0].video: missing uploaded resource object", "vmer upload <file_path_or_url>"},
      {"accountForms[0].cover: missing uploaded resource field \"key\"",
       "vmer upload <file_path_or_url>"},
      {"accountForms[0].video: missing uploaded video field \"duration\"; run \"vmer upload "
       "<file_path_or_url>\" with --auto-meta enabled and keep the returned duration",
       "vmer upload <file_path_or_url>"},
      {"accountForms[0].images: imageText publish requires at least one uploaded image",
       "vmer upload <file_path_or_url>"},
      {"accountForms[0].cover.url: external URL is not allowed; run \"vmer upload\" and use the returned key",
       "vmer upload <file_path_or_url>"},
      {"accountForms[0].contentPublishForm.title: external URL is not allowed in publish payload; upload "
       "resources first",
       "vmer upload <file_path_or_url>"},
      {"accountForms[0]: missing coverKey", "vmer upload <file_path_or_url>"},
      {"accountForms[0].cover.size: 视频号封面不能超过 512KB，当前为 600000 bytes",
       "vmer upload <file_path_or_url>"},
      // A dynamic object: the query that the line names.
      {"accountForms[0].contentPublishForm.location: dynamic platform object must include complete "
       "\"raw\" data from a vmer query command; location must be copied from vmer query locations "
       "<account_id> [--query 关键词] --json",
       "vmer query locations <account_id> [--query 关键词] --json"},
      {"accountForms[0].contentPublishForm.shopping_cart[0].data: dynamic platform object must include "
       "complete \"raw\" data from a vmer query command; shopping cart goods must be copied from vmer "
       "query goods <account_id> [--query 关键词] --json",
       "vmer query goods <account_id> [--query 关键词] --json"},
      // The account: the online accounts of the platform.
      {"accountForms[0]: missing platformAccountId", "vmer accounts list 抖音 --status 1"},
      // A field's form: the field list.
      {"scheduledTime: must be a 13-digit Unix timestamp in milliseconds",
       "vmer schema fields 抖音 video"},
      {"accountForms[0].contentPublishForm.collection: dynamic platform object must include complete "
       "\"raw\" data from a vmer query command",
       "vmer schema fields 抖音 video"},
      {"accountForms[0].contentPublishForm.title: unresolved template placeholder \"<title>\"; run "
       "prepare/schema fields (and schema get if needed) and replace template values before "
       "validate/publish",
       "vmer schema fields 抖音 video"},
      {"publishArgs.content: article publish requires content", "vmer schema fields 抖音 video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cmd::PreflightNextCommand(c.line, "抖音", "video"), c.next);
  }
}

TEST(ValidationSuggestionsTest, ChecklistNamesTheArguments) {
  auto checklist = cmd::ValidationChecklist("xhs", "imageText");
  // Only the count and the two end items are compared; platform and type have to appear in the
  // first.
  ASSERT_EQ(checklist.size(), 5u);
  EXPECT_EQ(checklist[0], "✓ 已执行 vmer schema fields xhs imageText?");
  EXPECT_EQ(checklist[4], "✓ 复杂对象（location/music等）已通过查询命令获取?");
}

TEST(ValidationSuggestionsTest, GuidanceErrorsAreUsageErrorsNamingTheCommandToRunNext) {
  const publish::CheckGuidance& guidance = cmd::ValidateGuidance();
  // The order counts: the preflight case below passes these lines reversed, which puts the account
  // line first.
  const std::vector<std::string> lines = {
      "accountForms[0].contentPublishForm: /location: missing required field \"raw\"",
      "accountForms[0]: missing platformAccountId"};

  core::Error schema = guidance.schemaFailed(lines, "douyin", "video");
  EXPECT_EQ(schema.message, "Schema validation failed");
  EXPECT_EQ(schema.hint, "根据上方 suggestions 修正字段，或查看 checklist 确认流程是否正确。");
  // Unlike the preflight error, this one points to the field list although the first line is about
  // a location. The query for the location is found in the suggestions instead.
  EXPECT_EQ(schema.nextCommand, "vmer schema fields douyin video");
  ASSERT_TRUE(schema.details.has_value());
  EXPECT_EQ((*schema.details)["errors"], core::Json(lines));
  // The details reuse the functions tested above with the same arguments, so the error cannot
  // drift away from them. Here details is an object with named parts; the other two errors carry a
  // plain array.
  EXPECT_EQ((*schema.details)["checklist"],
            core::Json(cmd::ValidationChecklist("douyin", "video")));
  EXPECT_EQ((*schema.details)["suggestions"],
            cmd::AnalyzeValidationErrors(lines, "douyin", "video"));

  core::Error missing = guidance.publishArgsMissing("douyin", "video");
  EXPECT_EQ(missing.message, "Standard publish payload is required");
  EXPECT_EQ(missing.nextCommand, "vmer schema fields douyin video");
  EXPECT_EQ(missing.details,
            core::Json::array({"platform=douyin", "type=video", "missing publishArgs"}));

  // The next command follows the first line: here the online accounts.
  std::vector<std::string> preflightLines(lines.rbegin(), lines.rend());
  core::Error preflight = guidance.preflightFailed(preflightLines, "抖音", "video");
  EXPECT_EQ(preflight.message, "Publish preflight failed");
  EXPECT_EQ(preflight.hint,
            "请先完成资源上传，并确保 payload 中引用的是上传后的 key，而不是外部 URL。");
  EXPECT_EQ(preflight.nextCommand, "vmer accounts list 抖音 --status 1");
  EXPECT_EQ(preflight.details, core::Json(preflightLines));

  // Pointers avoid copying the errors. Exit code 2 and the retryable flag have to hold for all
  // three, since each asks the user to correct the input and run again.
  for (const core::Error* err : {&schema, &missing, &preflight}) {
    SCOPED_TRACE(err->message);
    EXPECT_EQ(err->exitCode, 2);
    EXPECT_TRUE(err->retryable);
  }
}

// The known arguments fill the placeholders of a next command; a value that
// would not read back as one word of the line leaves its placeholder.
TEST(ValidationSuggestionsTest, KnownArgumentsFillTheNextCommand) {
  testing::TempDir dir;
  // Points the configuration at a file that does not exist yet, so no client id is configured for
  // the cases in the table and a real configuration cannot leak in. Being declared after `dir`, it
  // is destroyed before it.
  testing::ScopedEnv config("MIVORA_CONFIG", dir / "config.json");
  struct Case {
    const char* name;
    // Given in the order type, platform, payload, client id, account id, and the last two may be
    // left off. Commands may place them differently: validate wants the platform first, so the
    // values have to follow the placeholder names and not their position.
    cmd::KnownArgs known;
    std::string next;
    // Each placeholder is judged by itself: with "my payload.json" the platform and type are
    // filled in and only <payload.json> remains. The optional [--query 关键词] part is kept as it
    // stands.
    std::string filled;
  } cases[] = {
      {"all known",
       {"video", "抖音", "/w/p.json", "desk"},
       "vmer publish <type> <platform> <payload.json> --client-id <clientId>",
       "vmer publish video 抖音 /w/p.json --client-id desk"},
      {"no client id given or configured",
       {"video", "抖音", "/w/p.json"},
       "vmer publish <type> <platform> <payload.json> --client-id <clientId>",
       "vmer publish video 抖音 /w/p.json --client-id <clientId>"},
      {"trimmed",
       {" video ", "douyin\t", "p.json"},
       "vmer validate <platform> <type> <payload.json>",
       "vmer validate douyin video p.json"},
      {"a blank inside or a quote keeps the placeholder",
       {"video", "抖音", "my payload.json"},
       "vmer validate <platform> <type> <payload.json>",
       "vmer validate 抖音 video <payload.json>"},
      {"quoted",
       {"video", "a\"b", "p.json"},
       "vmer accounts <platform>",
       "vmer accounts <platform>"},
      {"empty",
       {"", "", ""},
       "vmer validate <platform> <type> <payload.json>",
       "vmer validate <platform> <type> <payload.json>"},
      {"the payload's account",
       {"video", "抖音", "p.json", "", "acc-1"},
       "vmer query locations <account_id> [--query 关键词] --json",
       "vmer query locations acc-1 [--query 关键词] --json"},
      {"other placeholders stay",
       {"video", "抖音", "p.json"},
       "vmer query details <task_set_id>",
       "vmer query details <task_set_id>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Message and hint are set as well, to show that filling changes the next command and nothing
    // else that is compared here.
    core::Status failed = core::Error::Usage("x").WithNextCommand(c.next).WithHint("h");
    core::Status out = cmd::FillKnownArgs(std::move(failed), c.known);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().nextCommand, c.filled);
    EXPECT_EQ(out.error().message, "x");
    EXPECT_EQ(out.error().hint, "h");
  }
  // A successful status has no next command and comes back as success.
  EXPECT_TRUE(cmd::FillKnownArgs(std::nullopt, {"video", "抖音", "p.json"}).ok());
  // An account is taken only when the payload leaves no choice: exactly one entry in
  // publishArgs.accountForms. Two entries, an empty array, an object in place of the array, an id
  // outside the forms or a payload that is no object all give an empty string. A numeric id is
  // accepted and becomes text, so 12 gives "12".
  struct Account {
    const char* payload;
    std::string id;
  } accounts[] = {
      {R"({"publishArgs":{"accountForms":[{"platformAccountId":"a-1"}]}})", "a-1"},
      {R"({"publishArgs":{"accountForms":[{"platformAccountId":12}]}})", "12"},
      {R"({"publishArgs":{"accountForms":[{"platformAccountId":"a"},{"platformAccountId":"b"}]}})",
       ""},
      {R"({"publishArgs":{"accountForms":[]}})", ""},
      {R"({"publishArgs":{"accountForms":{"platformAccountId":"a"}}})", ""},
      {R"({"platformAccountId":"a"})", ""},
      {"[]", ""},
  };
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.payload);
    EXPECT_EQ(cmd::SoleAccountID(core::Json::parse(a.payload)), a.id);
  }
  // Without --client-id, the configured local client fills the line.
  testing::WriteFile(dir / "config.json", R"({"apiKey":"k","localPublishClientId":"desk-9"})");
  core::Status failed =
      core::Error::Usage("x").WithNextCommand("vmer publish <type> x p --client-id <clientId>");
  // No client id is passed, so desk-9 comes from the configuration. The plain x and p in the line
  // are not placeholders and stay, although platform and payload are known.
  EXPECT_EQ(cmd::FillKnownArgs(std::move(failed), {"video", "抖音", "p.json"}).error().nextCommand,
            "vmer publish video x p --client-id desk-9");
}

}  // namespace
}  // namespace vmer
