/*
 * Turns vmer command lines into tool calls and checks them against tools built from the program's
 * own command tree. ToToolCall translates one line into a call or a step for the person, and
 * AddToolCalls puts such calls into a whole answer. ToCommandLine goes the other way and is the
 * judge of whether a call's arguments are accepted. The first tests use fixed lines and envelopes;
 * the last one runs real commands and passes their documents through AddToolCalls.
 */
#include "mcp/tool_call.hpp"

#include "cmd/root.hpp"
#include "core/next_command.hpp"
#include "mcp/instructions.hpp"
#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <variant>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

class McpToolCall : public ::testing::Test {
 protected:
  std::unique_ptr<cli::Command> root = cmd::NewRootCommand();
  // Built from *root, so it must stay declared after it: members are initialized in declaration
  // order. GoogleTest makes a new fixture for each test, so no test sees another's changes.
  std::vector<Tool> all = BuildTools(*root, {});

  // The pointer leads into the fixture's own list and stays valid while that list is unchanged;
  // null means that no tool has the name.
  const Tool* Named(const std::string& name) const {
    for (const auto& t : all) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

  // A call names a listed tool whose schema takes its arguments, or is a
  // step for the person.
  void ExpectUsable(const std::string& line) {
    SCOPED_TRACE(line);
    auto call = ToToolCall(all, *root, line);
    ASSERT_TRUE(call.has_value());
    // A step for the person names no tool, so there are no arguments to check; it only has to
    // repeat the line unchanged.
    if (call->contains("forPerson")) {
      EXPECT_EQ((*call)["forPerson"], true);
      EXPECT_EQ((*call)["commandLine"], line);
      return;
    }
    const Tool* tool = Named((*call)["name"]);
    ASSERT_NE(tool, nullptr) << call->dump();
    // Going through text gives a separate Json, so the placeholders can be replaced below while
    // the call stays as made for the failure message.
    Json arguments = Json::parse((*call)["arguments"].dump());
    // A placeholder for the payload stands for the object itself, one for
    // a closed set of values for one of them.
    if (arguments.contains("payload")) arguments["payload"] = Json::object();
    for (const auto& a : tool->args) {
      if (a.choices.empty() || !arguments.contains(a.name)) continue;
      // get throws on a value that is not a string, so an argument with choices is expected to be
      // text here.
      const std::string value = arguments[a.name].get<std::string>();
      // A placeholder such as <type> would fail the check against the choices, so the first choice
      // stands in for it; a value already filled in, such as video, is checked as it is.
      if (value.starts_with("<") && value.ends_with(">")) arguments[a.name] = a.choices.front();
    }
    // The result holds either a CallLine or the text of the refusal. The streamed message is
    // evaluated only on failure, so std::get does not throw for an accepted call.
    auto checked = ToCommandLine(*tool, arguments);
    EXPECT_TRUE(std::holds_alternative<CallLine>(checked))
        << call->dump() << ": " << std::get<std::string>(checked);
  }
};

TEST_F(McpToolCall, EveryNextCommandIsAToolCallOrAStepForThePerson) {
  for (std::string_view line : core::next::kAll) ExpectUsable(std::string(line));
}

TEST_F(McpToolCall, EveryCommandLineInTheToolTextsTranslates) {
  std::vector<std::string> texts = {Instructions()};
  for (const auto& t : all) texts.push_back(t.definition["description"].get<std::string>());
  for (const auto& text : texts) {
    for (std::size_t at = text.find("vmer "); at != std::string::npos;
         at = text.find("vmer ", at + 1)) {
      // A command in the texts runs up to a closing bracket or a line end: "(vmer schema list)"
      // gives "vmer schema list". Prose after a command on the same line would be taken as part of
      // it, so new texts have to end their commands this way.
      std::size_t end = text.find_first_of(")\n", at);
      ExpectUsable(text.substr(at, end == std::string::npos ? end : end - at));
    }
  }
}

TEST_F(McpToolCall, CommandLinesBecomeTheCallsTheyName) {
  // The expected call leaves out the placeholders member, which is checked separately against the
  // arguments.
  struct Case {
    const char* line;
    const char* call;
  } cases[] = {
      {"vmer schema list", R"({"name":"schema_list","arguments":{}})"},
      // The alias and the lookup offered once under two names.
      {"vmer accounts <platform>",
       R"({"name":"accounts_list","arguments":{"platform":"<platform>"}})"},
      {"vmer accounts ls 抖音 --status 1",
       R"({"name":"accounts_list","arguments":{"platform":"抖音","status":1}})"},
      {"vmer query records list --limit 10",
       R"({"name":"query_records","arguments":{"limit":10}})"},
      // Optional parts and global flags are left out.
      {"vmer query goods <account_id> [--query 关键词] --json",
       R"({"name":"query_goods","arguments":{"account_id":"<account_id>"}})"},
      {"vmer query music acc-1 --keyword 雨",
       R"({"name":"query_music","arguments":{"account_id":"acc-1","query":"雨"}})"},
      // One source for an upload, whichever way the line gives it.
      {"vmer upload --file ./cover.jpg",
       R"({"name":"upload","arguments":{"source":"./cover.jpg"}})"},
      {"vmer upload --url=https://h/a.mp4",
       R"({"name":"upload","arguments":{"source":"https://h/a.mp4"}})"},
      {"vmer upload <file_path_or_url>",
       R"({"name":"upload","arguments":{"source":"<file_path_or_url>"}})"},
      {"vmer publish video 抖音 p.json --dry-run --publish-channel local",
       R"({"name":"publish","arguments":{"type":"video","platform":"抖音","payload_file":"p.json","dry_run":true,"publish_channel":"local"}})"},
      {"vmer config set-api-key <apiKey>",
       R"({"forPerson":true,"commandLine":"vmer config set-api-key <apiKey>"})"},
      {"vmer skill sync", R"({"forPerson":true,"commandLine":"vmer skill sync"})"},
      // One id of a repeated argument is its own property; several, its list.
      {"vmer status ts-1 --wait",
       R"({"name":"status","arguments":{"task_set_id":"ts-1","wait":true}})"},
      {"vmer status ts-1 ts-2 ts-3",
       R"({"name":"status","arguments":{"task_set_ids":["ts-1","ts-2","ts-3"]}})"},
      {"vmer status ts-1 --wait ts-2",
       R"({"name":"status","arguments":{"wait":true,"task_set_ids":["ts-1","ts-2"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto call = ToToolCall(all, *root, c.line);
    ASSERT_TRUE(call.has_value());
    Json made = Json::parse(call->dump());
    // Each argument still holding a placeholder is named with what to fill
    // in, and only those.
    Json open = made.value("placeholders", Json::object());
    // Erased only after open has taken its copy. With the member left in, a line such as "vmer
    // accounts <platform>" would never equal its table entry.
    made.erase("placeholders");
    EXPECT_EQ(made, Json::parse(c.call));
    // A step for the person has no arguments: operator[] then adds a null, and the loop over it
    // runs zero times.
    const Json arguments = made["arguments"];
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      const bool placeholder = it->is_string() && it->get<std::string>().starts_with("<");
      // Comparing the two booleans checks both directions: an open argument must be described, and
      // one with a real value must not be.
      EXPECT_EQ(open.contains(it.key()), placeholder) << it.key();
      if (placeholder) {
        EXPECT_FALSE(open[it.key()].get<std::string>().empty()) << it.key();
      }
    }
  }
  // Not this program's command lines.
  for (const char* line : {"", "ls -la", "vmer", "vmer nosuch", "vmer schema list extra",
                           "vmer accounts list --nosuch", "vmer accounts list --status x",
                           "vmer accounts list --status -", "vmer accounts list --status 1-2",
                           "vmer accounts list --status 99999999999999999999"}) {
    SCOPED_TRACE(line);
    // An unusable line gives an empty optional, not a partial call. A status has to be a number as
    // a whole, so 1-2 fails despite its leading digit, and 99999999999999999999 is beyond even an
    // unsigned 64-bit integer, whose largest value is 18446744073709551615.
    EXPECT_FALSE(ToToolCall(all, *root, line).has_value());
  }
}

TEST_F(McpToolCall, AnswersGetTheCallsBesideTheirCommandLines) {
  OrderedJson envelope = OrderedJson::parse(R"({
    "ok":false,
    "error":{"code":"x","nextCommand":"vmer config set-api-key <apiKey>",
             "hint":"请先运行 \"vmer accounts list 抖音 --status 1\"，再执行 vmer schema list。"},
    "data":{"nextStep":"vmer publish video 抖音 <payload.json> --dry-run",
            "next":["填写字段","执行 vmer validate <platform> <type> <payload.json>"],
            "queryCommands":{"music":"vmer query music <account_id> [--query 关键词] --json"}}})");
  // New members go beside the texts they come from: nextCommand gets nextTool, hint gets
  // hintTools, nextStep gets nextStepTool, next gets nextTools and queryCommands gets queryTools.
  AddToolCalls(envelope, all, *root);
  const Json e = Json::parse(envelope.dump());
  EXPECT_EQ(e["error"]["nextTool"]["forPerson"], true);
  // Both commands sit inside one Chinese sentence, the first ended by a quote and the second by a
  // full stop; neither mark may end up in an argument. The calls keep the order of the text.
  EXPECT_EQ(e["error"]["hintTools"],
            Json::parse(R"([{"name":"accounts_list","arguments":{"platform":"抖音","status":1}},
                            {"name":"schema_list","arguments":{}}])"));
  // The placeholder <payload.json> becomes the payload argument, whereas a real file name such as
  // p.json becomes payload_file.
  EXPECT_EQ(e["data"]["nextStepTool"]["arguments"],
            Json::parse(
                R"({"type":"video","platform":"抖音","payload":"<payload.json>","dry_run":true})"));
  // next has two entries, but the first is plain advice without a command. Only commands yield
  // calls, so positions in nextTools do not match those in next.
  ASSERT_EQ(e["data"]["nextTools"].size(), 1u);
  EXPECT_EQ(e["data"]["nextTools"][0]["arguments"],
            Json::parse(R"({"platform":"<platform>","type":"<type>","payload":"<payload.json>"})"));
  EXPECT_EQ(e["data"]["nextTools"][0]["placeholders"].size(), 3u);
  EXPECT_EQ(e["data"]["queryTools"]["music"]["name"], "query_music");
  // The command lines stay as they were.
  EXPECT_EQ(e["data"]["nextStep"], "vmer publish video 抖音 <payload.json> --dry-run");

  // Answers that name files get the call that serves them.
  OrderedJson prepare = OrderedJson::parse(
      R"({"ok":true,"action":"prepare","data":{"platform":"douyin","type":"video","workflow":"w.md"}})");
  AddToolCalls(prepare, all, *root);
  // The platform and type are taken from the answer's own data; the workflow path is not passed
  // on.
  EXPECT_EQ(Json::parse(prepare["data"]["nextTool"].dump()),
            Json::parse(R"({"name":"guide","arguments":{"platform":"douyin","type":"video"}})"));
  OrderedJson catalog = OrderedJson::parse(R"({"ok":true,"action":"schema.catalog","data":{}})");
  AddToolCalls(catalog, all, *root);
  EXPECT_EQ(catalog["data"]["nextTool"]["name"], "schema_fields");
  // The catalog's data names no platform, so the call carries a placeholder for it.
  EXPECT_EQ(catalog["data"]["nextTool"]["arguments"]["platform"], "<platform>");

  // The skill notice's installer command is the person's to run.
  OrderedJson doctor = OrderedJson::parse(R"({"ok":true,"action":"doctor","data":{},
    "_notice":{"skills":{"command":"vmer skill sync","fallbackCommands":["npx skills add x -y"]}}})");
  AddToolCalls(doctor, all, *root);
  EXPECT_EQ(Json::parse(doctor["_notice"]["skills"]["commandTool"].dump()),
            Json::parse(R"({"forPerson":true,"commandLine":"vmer skill sync"})"));
  EXPECT_EQ(doctor["_notice"]["skills"]["command"], "vmer skill sync");

  // Nothing to add: the envelope is unchanged.
  OrderedJson plain = OrderedJson::parse(R"({"ok":true,"data":[1,2]})");
  AddToolCalls(plain, all, *root);
  // Comparing the dumped text also catches a changed key order or an empty member added by the
  // way.
  EXPECT_EQ(plain.dump(), R"({"ok":true,"data":[1,2]})");
}

// The calls anywhere in an answer: objects with a tool name and arguments.
void CollectCalls(const Json& value, std::vector<Json>& calls) {
  // A call is taken whole and not searched further. Steps for the person have neither a name nor
  // arguments, so they are not collected.
  if (value.is_object() && value.contains("name") && value.contains("arguments")) {
    calls.push_back(value);
    return;
  }
  // Arrays and objects are searched, and iterating an object visits its values; a plain value ends
  // the recursion.
  if (value.is_structured()) {
    for (const auto& item : value) CollectCalls(item, calls);
  }
}

bool HoldsPlaceholder(const Json& value) {
  auto one = [](const Json& v) {
    return v.is_string() && v.get<std::string>().starts_with("<") &&
           v.get<std::string>().ends_with(">");
  };
  // One open entry makes the whole list count as open, since a list argument is described under a
  // single name.
  if (value.is_array()) return std::any_of(value.begin(), value.end(), one);
  return one(value);
}

// Every call that the answers of the field views and of publish init name
// runs as written, or names each argument still to fill in with what goes
// there; filled in, it runs.
TEST_F(McpToolCall, EveryCallAnAnswerNamesRunsOrNamesItsPlaceholders) {
  // Both are named objects, not temporaries, so they last to the end of the test and cover the
  // single runs after the loop too.
  testing::TempHome home{""};
  testing::ScopedEnv project{"MIVORA_PROJECT_DIR", testing::SourceDir()};
  // One run for the list and three for each shipped pair of platform and type, so a newly shipped
  // schema is covered without a change here.
  std::vector<std::vector<std::string>> runs = {{"schema", "list"}};
  for (const auto& [platform, type] : testing::ShippedSchemas()) {
    runs.push_back({"publish", "init", "--template-only", "--", platform, type});
    runs.push_back({"schema", "fields", "--brief", "--", platform, type});
    runs.push_back({"schema", "fields", "--", platform, type});
  }
  size_t named = 0;
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args.back());
    core::Outcome outcome = cmd::ExecuteForValue(args, {});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.text;
    ASSERT_TRUE(outcome.document);
    AddToolCalls(*outcome.document, all, *root);
    std::vector<Json> calls;
    CollectCalls(Json::parse(outcome.document->dump()), calls);
    for (const Json& call : calls) {
      SCOPED_TRACE(call.dump());
      ++named;
      const Tool* tool = Named(call["name"]);
      ASSERT_NE(tool, nullptr);
      // A call with nothing to fill in may lack the member, which then reads as an empty object.
      const Json open = call.value("placeholders", Json::object());
      Json arguments = call["arguments"];
      for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        EXPECT_EQ(open.contains(it.key()), HoldsPlaceholder(*it)) << it.key();
      }
      for (auto it = open.begin(); it != open.end(); ++it) {
        // A description must belong to an argument the call really has; otherwise the reader would
        // be told to fill in something that is not there.
        ASSERT_TRUE(arguments.contains(it.key()));
        EXPECT_FALSE(it->get<std::string>().empty());
        // Looked up by name because the argument's kind and choices decide what can stand in for
        // the placeholder.
        const ToolArg* arg = nullptr;
        for (const auto& a : tool->args) {
          if (a.name == it.key()) arg = &a;
        }
        ASSERT_NE(arg, nullptr);
        // Filled in as the description says: the object, a listed value, a text.
        if (arg->kind == ToolArg::Kind::Payload) {
          arguments[it.key()] = Json::object();
        } else if (!arg->choices.empty()) {
          arguments[it.key()] = arg->choices.front();
        } else {
          arguments[it.key()] = "x";
        }
      }
      auto line = ToCommandLine(*tool, arguments);
      EXPECT_TRUE(std::holds_alternative<CallLine>(line)) << std::get<std::string>(line);
    }
  }
  // Guards against a pass by default: if the answers named no calls, the checks in the loop above
  // would never run.
  EXPECT_GT(named, runs.size());

  // The template's next steps: an upload of the person's file and a
  // validate of this platform and type with the filled-in payload.
  core::Outcome init =
      cmd::ExecuteForValue({"publish", "init", "--template-only", "抖音", "video"}, {});
  ASSERT_TRUE(init.document);
  AddToolCalls(*init.document, all, *root);
  const Json next = Json::parse((*init.document)["data"]["nextTools"].dump());
  ASSERT_EQ(next.size(), 2u) << next.dump();
  EXPECT_EQ(next[0]["name"], "upload");
  EXPECT_EQ(next[0]["arguments"], Json({{"source", "<file_path_or_url>"}}));
  EXPECT_TRUE(next[0]["placeholders"].contains("source"));
  EXPECT_EQ(next[1]["name"], "validate");
  // The answer's own text still reads <platform> <type>, but this call carries the two values the
  // command was run with, so only the payload is left open.
  EXPECT_EQ(next[1]["arguments"],
            Json({{"platform", "抖音"}, {"type", "video"}, {"payload", "<payload.json>"}}));
  EXPECT_EQ(next[1]["placeholders"].size(), 1u);
  EXPECT_NE(next[1]["placeholders"]["payload"].get<std::string>().find("publish_init"),
            std::string::npos);
  // The command-line answer keeps its texts.
  EXPECT_EQ((*init.document)["data"]["next"][2],
            "执行 vmer validate <platform> <type> <payload.json>");

  // The short field view names each dynamic field's query as a call.
  core::Outcome brief =
      cmd::ExecuteForValue({"schema", "fields", "--brief", "douyin", "video"}, {});
  ASSERT_TRUE(brief.document);
  AddToolCalls(*brief.document, all, *root);
  const Json data = Json::parse((*brief.document)["data"].dump());
  // Without this, the size comparison below would also hold for two empty lists.
  ASSERT_FALSE(data["dynamicFields"].empty());
  EXPECT_EQ(data["dynamicFieldTools"].size(), data["dynamicFields"].size());
  // The key is the field's full path as one string, with its dots and brackets, not a path through
  // nested objects.
  EXPECT_EQ(data["dynamicFieldTools"]["publishArgs.accountForms[].contentPublishForm.location"],
            Json::parse(R"J({"name":"query_locations","arguments":{"account_id":"<account_id>"},
              "placeholders":{"account_id":"the platformAccountId of an account from accounts_list (not its id)"}})J"));

  // The schema list names no file of this machine to a host, and each
  // platform's Chinese name.
  core::Outcome list = cmd::ExecuteForValue({"schema", "list"}, {});
  ASSERT_TRUE(list.document);
  // Checked before AddToolCalls runs, so the absence below shows that AddToolCalls takes the
  // directory out, while the command's own answer still has it.
  EXPECT_TRUE((*list.document)["data"].contains("schemaDir"));
  AddToolCalls(*list.document, all, *root);
  const Json listed = Json::parse((*list.document)["data"].dump());
  EXPECT_FALSE(listed.contains("schemaDir"));
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(listed["items"].empty());
  for (const auto& item : listed["items"]) {
    EXPECT_FALSE(item.contains("file"));
    EXPECT_FALSE(item.contains("rootSchema"));
    EXPECT_FALSE(item["platformName"].get<std::string>().empty());
    // The name has to differ from the id, so a platform that merely falls back to its id fails
    // here.
    EXPECT_NE(item["platformName"], item["platform"]);
  }
}

}  // namespace
}  // namespace vmer::mcp
