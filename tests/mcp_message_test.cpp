/*
 * Parses single JSON-RPC lines with ParseMessage and prints each id back through ResultLine or
 * ErrorLine, comparing it as text so that a number altered on the way in or out shows. Ids carried
 * inside params are compared as unsigned JSON values instead.
 */
#include "mcp/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vmer::mcp {
namespace {

// The id part of an answer line, as text.
std::string IdText(const std::string& line) {
  auto start = line.find("\"id\":");
  if (start == std::string::npos) return "";
  start += 5;
  // The id ends at the first comma followed by a quote, so this suits ids without that pair inside
  // them. When no such pair follows, end is npos and substr returns the rest of the line.
  auto end = line.find(",\"", start);
  return line.substr(start, end - start);
}

TEST(McpMessageTest, IdsComeBackExactlyAsSent) {
  const char* ids[] = {"1",
                       "0",
                       "-7",
                       "9007199254740993",
                       "18446744073709551615",
                       "-9223372036854775808",
                       "9223372036854775807",
                       "1.5",
                       "\"abc\"",
                       "\"9007199254740993\""};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    // The params hold an id of their own, 3, ahead of the real one, so taking the first id in the
    // text would fail here.
    std::string line =
        std::string("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":{\"id\":3},\"id\":") + id +
        "}";
    Parsed parsed = ParseMessage(line);
    ASSERT_TRUE(parsed.message.has_value());
    EXPECT_EQ(parsed.message->kind, Message::Kind::Request);
    EXPECT_EQ(IdText(ResultLine(parsed.message->id, core::OrderedJson::object())), id);
    EXPECT_EQ(IdText(ErrorLine(parsed.message->id, kInternalError, "x")), id);
  }
}

// A request refused for its shape still names its id exactly.
TEST(McpMessageTest, ErrorsOfInvalidRequestsKeepTheExactId) {
  for (const char* line :
       {R"({"jsonrpc":"1.0","id":18446744073709551615,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"x","params":[1]})"}) {
    SCOPED_TRACE(line);
    Parsed parsed = ParseMessage(line);
    ASSERT_TRUE(parsed.error.has_value());
    EXPECT_EQ(IdText(ErrorLine(parsed.error->id, parsed.error->code, parsed.error->message)),
              "18446744073709551615");
  }
}

// A cancellation and a progress token name ids too: both keep their exact
// value, so two calls whose ids differ past 2^53 stay apart.
TEST(McpMessageTest, CancelledRequestIdAndProgressTokenAreExact) {
  Parsed cancel = ParseMessage(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"x","requestId":9007199254740993}})");
  ASSERT_TRUE(cancel.message.has_value());
  EXPECT_EQ(cancel.message->params["requestId"], core::Json(std::uint64_t{9007199254740993u}));
  // 9007199254740993 read as a double rounds to 9007199254740992, so this comparison catches a
  // detour through floating point.
  EXPECT_NE(cancel.message->params["requestId"], core::Json(std::uint64_t{9007199254740992u}));

  Parsed call = ParseMessage(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":{"progressToken":5},"_meta":{"progressToken":18446744073709551615}}})");
  ASSERT_TRUE(call.message.has_value());
  EXPECT_EQ(call.message->params["_meta"]["progressToken"],
            core::Json(std::uint64_t{18446744073709551615u}));
  // The tool's own progressToken stays 5 beside the one under _meta: the shared name must not mix
  // them up.
  EXPECT_EQ(call.message->params["arguments"]["progressToken"], core::Json(5.0));
  EXPECT_EQ(IdText(ResultLine(call.message->id, core::OrderedJson::object())), "2");
}

}  // namespace
}  // namespace vmer::mcp
