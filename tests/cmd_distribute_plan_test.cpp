/*
 * Checks how plan text becomes a list of items and how each item's payload is then obtained. The
 * ParsePlan tests pass JSON text and inspect the items that come back or, on a refusal, the field
 * and reason held in the error's details. The LoadPlanPayload test fills in an item by hand and
 * varies the working directory and the base folder to show which file gets read. Both functions
 * return a result that is tested with ok() before its value or its error is used.
 */
#include "cmd/distribute_plan.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vmer {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Joins text without checking it, so a case can pass items that are not valid: Items("7") gives
// {"items":[7]}.
std::string Items(const std::string& items) { return R"({"items":[)" + items + "]}"; }

TEST(ParsePlanTest, ReadsFileAndInlinePayloadsWithTheOptionalFields) {
  // The text starts with the three bytes of a UTF-8 byte order mark, which the parser has to
  // accept in front of the JSON.
  auto plan = cmd::ParsePlan("\xEF\xBB\xBF" + Items(R"(
    {"type":"video","platform":"douyin","payload":"douyin.json"},
    {"type":" imageText ","platform":"小红书","payload":{"publishArgs":{}},
     "publishChannel":"local","clientId":"c-1","idempotencyKey":"run-7/xhs"})"));
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  ASSERT_EQ(plan->items.size(), 2u);
  const cmd::PlanItem& file = plan->items[0];
  EXPECT_EQ(file.type, "video");
  EXPECT_EQ(file.platform, "douyin");
  EXPECT_EQ(file.payloadPath, "douyin.json");
  EXPECT_FALSE(file.payload.has_value());
  EXPECT_EQ(file.publishChannel, "");
  EXPECT_EQ(file.idempotencyKey, "");
  const cmd::PlanItem& inlined = plan->items[1];
  EXPECT_EQ(inlined.type, " imageText ");  // trimmed where it is used, as on the command line
  ASSERT_TRUE(inlined.payload.has_value());
  EXPECT_EQ(*inlined.payload, core::Json::parse(R"({"publishArgs":{}})"));
  EXPECT_EQ(inlined.payloadPath, "");
  EXPECT_EQ(inlined.publishChannel, "local");
  EXPECT_EQ(inlined.clientId, "c-1");
  EXPECT_EQ(inlined.idempotencyKey, "run-7/xhs");
}

TEST(ParsePlanTest, ADocumentThatIsNotAPlanNamesTheFieldAtFault) {
  const std::string item = R"({"type":"video","platform":"douyin","payload":"p.json"})";
  std::string fifty;
  // The comma goes before every item but the first, so the text holds exactly fifty items. The
  // case that appends one more reaches 51, the first count that is refused.
  for (int i = 0; i < 50; ++i) fifty += (i ? "," : "") + item;
  // One character over the limit of 255.
  const std::string longKey(256, 'k');
  struct Case {
    std::string text;
    std::string field;
    std::string reason;  // a part of it
  };
  // The field is a path from the plan's root with items counted from 0, so a second item without a
  // type gives items[1].type. It is empty when the document as a whole is at fault, as with broken
  // JSON or an array at the top.
  const std::vector<Case> cases = {
      {"{\"items\":[", "", "unexpected end"},
      {"[]", "", "payload must be a JSON object"},
      {"{}", "items", "is required"},
      {R"({"items":{}})", "items", "must be an array"},
      {R"({"items":[]})", "items", "at least one"},
      {Items(fifty + "," + item), "items", "at most 50 items, found 51"},
      {R"({"items":[)" + item + R"(],"dryRun":true})", "dryRun", "is not a plan field"},
      {Items("7"), "items[0]", "must be an object"},
      {Items(item + R"(,{"platform":"douyin","payload":"p.json"})"), "items[1].type",
       "is required"},
      {Items(R"({"type":"video","platform":" ","payload":"p.json"})"), "items[0].platform",
       "must not be empty"},
      {Items(R"({"type":"video","platform":["douyin"],"payload":"p.json"})"), "items[0].platform",
       "must be a string"},
      {Items(R"({"type":"video","platform":"douyin"})"), "items[0].payload", "is required"},
      {Items(R"({"type":"video","platform":"douyin","payload":""})"), "items[0].payload",
       "path of a payload file or the payload object"},
      {Items(R"({"type":"video","platform":"douyin","payload":[{}]})"), "items[0].payload",
       "path of a payload file or the payload object"},
      // A misspelt field would silently drop what it asks for (a key that
      // makes a retry safe): it is refused.
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","idempotencykey":"k"})"),
       "items[0].idempotencykey", "is not a plan item field"},
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","clientId":3})"),
       "items[0].clientId", "must be a string"},
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","idempotencyKey":""})"),
       "items[0].idempotencyKey", "1 to 255 printable ASCII"},
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","idempotencyKey":")" +
             longKey + "\"}"),
       "items[0].idempotencyKey", "1 to 255 printable ASCII"},
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","idempotencyKey":"键"})"),
       "items[0].idempotencyKey", "1 to 255 printable ASCII"},
      {Items(R"({"type":"video","platform":"douyin","payload":"p.json","idempotencyKey":"a\tb"})"),
       "items[0].idempotencyKey", "1 to 255 printable ASCII"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    auto plan = cmd::ParsePlan(c.text);
    ASSERT_FALSE(plan.ok());
    const core::Error& err = plan.error();
    EXPECT_EQ(err.type, core::kValidationError);
    // A bad plan exits with 2, as a usage error does, not with the 1 of a run that left items
    // unpublished.
    EXPECT_EQ(err.ProcessExitCode(), 2);
    EXPECT_EQ(err.message, "Invalid distribute plan");
    EXPECT_FALSE(err.hint.empty());
    ASSERT_TRUE(err.details.has_value());
    EXPECT_EQ((*err.details)["field"], c.field);
    // The field is compared whole but the reason by a part of it, so the wording around that part
    // can change without breaking a case.
    EXPECT_NE((*err.details)["reason"].get<std::string>().find(c.reason), std::string::npos)
        << (*err.details)["reason"];
  }
}

// Both limits are inclusive. The key is made of '~', the last printable ASCII character, so the
// upper end of the allowed character range is tested along with the length.
TEST(ParsePlanTest, FiftyItemsAndAKeyOf255CharactersAreAccepted) {
  const std::string key(255, '~');
  std::string items;
  for (int i = 0; i < 50; ++i) {
    // Without the std::string the line would add two character pointers, which does not compile.
    items += std::string(i ? "," : "") +
             R"({"type":"video","platform":"douyin","payload":{},"idempotencyKey":")" + key + "\"}";
  }
  auto plan = cmd::ParsePlan(Items(items));
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->items.size(), 50u);
  EXPECT_EQ(plan->items.back().idempotencyKey, key);
}

TEST(LoadPlanPayloadTest, RelativePathsAreReadFromTheBaseFolder) {
  TempDir plans;
  TempDir elsewhere;
  WriteFile(plans / "sub/p.json", R"({"where":"plans"})");
  WriteFile(elsewhere / "sub/p.json", R"({"where":"elsewhere"})");
  // The working directory holds a file with the same relative name, so a lookup that ignored the
  // base folder would succeed with "elsewhere" and be caught by the check on the content.
  testing::ScopedCwd cwd(elsewhere.path());

  cmd::PlanItem item;
  item.payloadPath = "sub/p.json";
  auto fromPlan = cmd::LoadPlanPayload(item, plans.path());
  ASSERT_TRUE(fromPlan.ok()) << fromPlan.error().message;
  EXPECT_EQ((*fromPlan)["where"], "plans");

  item.payloadPath = plans / "sub/p.json";  // absolute: the base folder does not matter
  auto absolute = cmd::LoadPlanPayload(item, elsewhere.path());
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ((*absolute)["where"], "plans");

  // A file that cannot be read and a file that does not parse both come back as errors in the
  // result.
  item.payloadPath = "missing.json";
  EXPECT_FALSE(cmd::LoadPlanPayload(item, plans.path()).ok());
  WriteFile(plans / "bad.json", "{,}");
  item.payloadPath = "bad.json";
  auto bad = cmd::LoadPlanPayload(item, plans.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Invalid JSON payload");

  // payloadPath still names bad.json, so success here also shows that an inline payload wins over
  // a path.
  item.payload = core::Json{{"where", "inline"}};  // an inline payload reads no file
  auto inlined = cmd::LoadPlanPayload(item, plans.path());
  ASSERT_TRUE(inlined.ok());
  EXPECT_EQ((*inlined)["where"], "inline");
}

}  // namespace
}  // namespace vmer
