#include "mcp/result_line.hpp"

#include "mcp/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vmer::mcp {
namespace {

// The line built from text is the one the tree gives, byte for byte, for
// the documents this program prints; and it is still valid where the
// printed text is not JSON.
TEST(CallResultLineTest, SameLineAsTheTreeGives) {
  struct Case {
    int exitCode;
    std::string printed;
  };
  const Case cases[] = {
      {0, "{\n  \"ok\": true,\n  \"action\": \"accounts.list\",\n  \"data\": [\n    {\n      \"n\": 1.5,\n      \"s\": \"a \\\"q\\\" \\\\ \\n é \\u2028 <&>\"\n    }\n  ]\n}\n"},
      {0, "{}"},
      {0, "  {\"a\":[],\"b\":{},\"c\":null,\"d\":false,\"e\":-3,\"f\":1e+21}\n"},
      {2, "{\n  \"ok\": false,\n  \"error\": {\n    \"code\": \"X\",\n    \"message\": \"m  m\"\n  }\n}\n"},
      {5, "{}"},
      {5, "{\"exitCode\": 9, \"ok\": false}"},
      {0, "not json at all"},
      {1, "{\"broken\": "},
      {0, "{\"a\":1} trailing"},
      {0, ""},
  };
  const core::Json ids[] = {core::Json(7), core::Json("req-1"),
                            core::Json(std::uint64_t{18446744073709551615u})};
  for (const auto& c : cases) {
    for (const auto& id : ids) {
      SCOPED_TRACE(c.printed + " / " + id.dump());
      CallOutcome outcome{c.exitCode, c.exitCode == 0 ? c.printed : "",
                          c.exitCode == 0 ? "" : c.printed};
      std::string expected = ResultLine(id, CallResult(outcome));
      EXPECT_EQ(CallResultLine(id, outcome), expected);
    }
  }
}

// Text that is not UTF-8 becomes U+FFFD either way; the line is valid JSON.
TEST(CallResultLineTest, InvalidTextStillGivesAValidLine) {
  CallOutcome outcome{0, std::string("bad \xff\xfe bytes"), ""};
  std::string line = CallResultLine(core::Json(1), outcome);
  ASSERT_EQ(line.back(), '\n');
  auto parsed = core::Json::parse(line, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << line;
  EXPECT_EQ(parsed["result"]["content"][0]["text"], "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
  EXPECT_EQ(parsed["result"]["isError"], false);
  EXPECT_FALSE(parsed["result"].contains("structuredContent"));
}

TEST(CompactJSONTextTest, DropsOnlyTheSpaceOutsideStrings) {
  EXPECT_EQ(CompactJSONText("{ \"a b\" :\n [ 1 ,\t\"\\\" x \" ] }\r\n"), R"({"a b":[1,"\" x "]})");
  EXPECT_EQ(CompactJSONText("\"\\\\\" , 2"), R"("\\",2)");
}

}  // namespace
}  // namespace vmer::mcp
