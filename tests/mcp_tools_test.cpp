/*
 * Checks both directions of the bridge between a tree of commands and the tools offered to an MCP
 * host. One direction turns commands into tool definitions, whose JSON the tests read for names,
 * schemas, descriptions and annotations. The other hands a tool and a call's JSON arguments to
 * ToCommandLine, which yields either a CallLine or an error string. The tests work on the command
 * tree and full tool list built by the fixture, and mostly look tools up by name. Expected values
 * are mainly literal tables, so a change to a listed command, flag, default or error text has to
 * be repeated here.
 */
#include "mcp/tools.hpp"

#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vmer::mcp {
namespace {

using core::Json;

// Keeps the order of the tools, so a comparison with its result checks order as well as
// membership.
std::vector<std::string> Names(const std::vector<Tool>& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  return names;
}

// Returns a reference into the vector passed in, so that vector must outlive the result; the tests
// pass the fixture's list. An unknown name throws, which GoogleTest reports as a failure of the
// running test, instead of dereferencing end().
const Tool& Find(const std::vector<Tool>& tools, const std::string& name) {
  auto it = std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == name; });
  if (it == tools.end()) throw std::runtime_error("no tool " + name);
  return *it;
}

// GoogleTest constructs a new fixture for each test, so the tests share no command tree or tool
// list.
class McpTools : public ::testing::Test {
 protected:
  // Has to be declared before the tool list: members are initialized in declaration order, and the
  // list's initializer dereferences this pointer.
  std::unique_ptr<cli::Command> root = cmd::NewRootCommand();
  // An empty group list selects the tools of every group, as the next two tests rely on.
  std::vector<Tool> all = BuildTools(*root, {});
};

// The comparison is exact and ordered. The expected names are in byte order, where an underscore
// sorts before a lowercase letter, so account_group_update comes before accounts_list. The name of
// a new tool has to be inserted at its sorted place.
TEST_F(McpTools, OneToolPerAgentCommandWithoutAliasesOrMachineSetup) {
  EXPECT_EQ(Names(all), (std::vector<std::string>{"account_group_create",
                                                  "account_group_delete",
                                                  "account_group_list",
                                                  "account_group_update",
                                                  "accounts_list",
                                                  "accounts_update",
                                                  "distribute",
                                                  "doctor",
                                                  "draft_save",
                                                  "guide",
                                                  "history",
                                                  "material_add",
                                                  "material_create",
                                                  "prepare",
                                                  "publish",
                                                  "publish_init",
                                                  "query_account_overviews",
                                                  "query_activities",
                                                  "query_categories",
                                                  "query_challenges",
                                                  "query_collections",
                                                  "query_content_overviews",
                                                  "query_details",
                                                  "query_games",
                                                  "query_goods",
                                                  "query_groups",
                                                  "query_hot_events",
                                                  "query_locations",
                                                  "query_members",
                                                  "query_miniapps",
                                                  "query_music",
                                                  "query_music_categories",
                                                  "query_proxies",
                                                  "query_proxy_areas",
                                                  "query_records",
                                                  "query_syncapps",
                                                  "schema_catalog",
                                                  "schema_fields",
                                                  "schema_get",
                                                  "schema_list",
                                                  "skill_check",
                                                  "status",
                                                  "upload",
                                                  "validate"}));
}

// Several groups give one list sorted by name, not one group after another: check with media puts
// doctor first, then the two material tools, then skill_check and upload.
TEST_F(McpTools, GroupsServeSubsets) {
  struct Case {
    std::vector<std::string> groups;
    std::vector<std::string> names;
  } cases[] = {
      {{"publish"},
       {"distribute", "guide", "history", "prepare", "publish", "publish_init", "schema_catalog",
        "schema_fields", "schema_get", "schema_list", "status", "validate"}},
      {{"media"}, {"material_add", "material_create", "upload"}},
      {{"admin"},
       {"account_group_create", "account_group_delete", "account_group_list",
        "account_group_update", "accounts_update", "draft_save"}},
      {{"check"}, {"doctor", "skill_check"}},
      {{"check", "media"}, {"doctor", "material_add", "material_create", "skill_check", "upload"}},
  };
  for (const auto& c : cases) {
    // Labels a failure with the first group of the row, so a row must name at least one group;
    // calling front() on an empty vector is undefined.
    SCOPED_TRACE(c.groups.front());
    EXPECT_EQ(Names(BuildTools(*root, c.groups)), c.names);
  }
  auto query = BuildTools(*root, {"query"});
  // accounts_list is the one tool here without the query_ prefix, and it sorts ahead of the
  // others. That is why the prefix check starts at the second element.
  EXPECT_EQ(query.front().name, "accounts_list");
  EXPECT_TRUE(std::all_of(query.begin() + 1, query.end(),
                          [](const Tool& t) { return t.name.rfind("query_", 0) == 0; }));
  // Adds up the group sizes: a tool in two groups would count twice and a tool in none would not
  // count. With the lists above this is 12 publish, 3 media, 6 admin, 2 check and 21 query tools,
  // which makes 44.
  std::size_t grouped = 0;
  for (const auto& g : ToolGroups()) grouped += BuildTools(*root, {g}).size();
  EXPECT_EQ(grouped, all.size());  // every tool is in exactly one group
}

// A property schema as the generator may write it: a known type, string
// items for arrays, string enums holding the default, defaults of the type.
void ExpectValidProperty(const std::string& name, const Json& p) {
  SCOPED_TRACE(name);
  static const std::set<std::string> types = {"string", "boolean", "integer", "array", "object"};
  // A failed ASSERT returns from this helper only. The reads of p["type"] further down are thereby
  // guarded, while the caller's loop still goes on to the next property.
  ASSERT_TRUE(p.is_object());
  ASSERT_TRUE(p.contains("type") && p["type"].is_string());
  const std::string type = p["type"];
  EXPECT_TRUE(types.count(type));
  // Works as a whitelist: a schema keyword not named here fails and is printed. maxItems passes
  // only on an array and only as a positive unsigned number, so a new keyword in the generator
  // needs a rule here first.
  for (const auto& [key, value] : p.items()) {
    EXPECT_TRUE(key == "type" || key == "description" || key == "default" || key == "enum" ||
                key == "items" ||
                (key == "maxItems" && type == "array" && value.is_number_unsigned() &&
                 value.get<std::size_t>() > 0))
        << key;
  }
  if (type == "array") {
    EXPECT_EQ(p["items"], Json({{"type", "string"}}));
  }
  if (p.contains("enum")) {
    ASSERT_EQ(type, "string");
    ASSERT_TRUE(p["enum"].is_array() && !p["enum"].empty());
    for (const auto& v : p["enum"]) EXPECT_TRUE(v.is_string());
    if (p.contains("default")) {
      EXPECT_NE(std::find(p["enum"].begin(), p["enum"].end(), p["default"]), p["enum"].end());
    }
  }
  if (p.contains("default")) {
    const Json& d = p["default"];
    if (type == "string") {
      EXPECT_TRUE(d.is_string());
    } else if (type == "boolean") {
      EXPECT_TRUE(d.is_boolean());
    } else if (type == "integer") {
      EXPECT_TRUE(d.is_number_integer());
    }
  }
}

// Compares schema and command in both directions: a visible flag must have its property, and a
// flag the command's spec omits must have none.
TEST_F(McpTools, EveryInputSchemaIsAnObjectSchemaNamingTheCommandsFlags) {
  for (const auto& tool : all) {
    SCOPED_TRACE(tool.name);
    // Dumping and parsing again makes the checks run on the definition as it reads once
    // serialized.
    const Json def = Json::parse(tool.definition.dump());
    EXPECT_EQ(def["description"].get<std::string>().empty(), false);
    const Json& schema = def["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // Closes the schema to other names, in line with the "unknown argument" errors that
    // ToCommandLine gives for them.
    EXPECT_EQ(schema["additionalProperties"], false);
    ASSERT_TRUE(schema["properties"].is_object());
    // The schema is taken apart one property at a time; the helper adds the property's name to the
    // trace below the tool's name.
    for (const auto& [name, p] : schema["properties"].items()) ExpectValidProperty(name, p);
    if (schema.contains("required")) {
      ASSERT_TRUE(schema["required"].is_array());
      for (const auto& r : schema["required"]) EXPECT_TRUE(schema["properties"].contains(r));
    }
    // Every flag the command's help lists, but the global and help flags,
    // is a property under its snake_case name.
    cli::Command* cmd = root.get();
    // Goes down one level of the command tree for each word of the path. The inner loop binds the
    // children of the current command once, so reassigning cmd does not disturb it. A word without
    // a matching child leaves cmd where it was.
    for (const auto& w : tool.path) {
      for (const auto& c : cmd->Children()) {
        if (c->Name() == w) cmd = c.get();
      }
    }
    // Proves that the walk reached the right command before its flags are read. For the path
    // accounts, list the lambda joins "accounts list" and the expected text is "vmer accounts
    // list"; a word that was not found would leave the actual path shorter. ASSERT is needed
    // because the flags of a wrong command would only give misleading failures.
    ASSERT_EQ(
        cmd->CommandPath(), "vmer " + [&] {
          std::string p;
          for (const auto& w : tool.path) p += (p.empty() ? "" : " ") + w;
          return p;
        }());
    const cli::ToolSpec& spec = cmd->tool;
    // Takes each flag name by value because the body rewrites it into the property name.
    for (std::string flag : cmd->VisibleFlagNames()) {
      if (flag == "help" || flag == "json" || flag == "debug") continue;
      // Must be looked up before the hyphens are replaced: omitFlags is searched with the
      // command's own spelling, such as dry-run, but renamed is searched with the snake_case form,
      // dry_run.
      const bool omitted = spec.omitFlags.contains(flag);
      std::replace(flag.begin(), flag.end(), '-', '_');
      if (auto it = spec.renamed.find(flag); it != spec.renamed.end()) flag = it->second;
      // Comparing with the negated value tests both cases at once: a missing property fails for a
      // normal flag, and a present one fails for an omitted flag.
      EXPECT_EQ(schema["properties"].contains(flag), !omitted) << flag;
    }
    // MCP gives an absent hint a default meaning, so each tool has to state all four as booleans
    // instead of leaving the host to assume them.
    const Json& a = def["annotations"];
    for (const char* hint :
         {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      EXPECT_TRUE(a[hint].is_boolean()) << hint;
    }
  }
}

// The order of the arguments matters because positional ones keep it on the command line: publish
// takes type and then platform, while validate takes platform and then type. Where a payload can
// come as a file or inline, neither name is listed as required; ToCommandLine enforces that choice
// when the call is made.
TEST_F(McpTools, ArgumentsAndFlagsOfSomeTools) {
  struct Case {
    std::string tool;
    std::vector<std::string> properties;  // in order
    // A null here means that the schema must have no "required" key at all; an empty list would be
    // a different expectation. Otherwise the array is compared with its order.
    Json required;
  } cases[] = {
      {"publish",
       {"type", "platform", "payload_file", "payload", "publish_channel", "client_id", "dry_run",
        "auto_fallback_local", "idempotency_key", "again", "wait", "timeout_seconds"},
       {"type", "platform"}},
      {"validate",
       {"platform", "type", "payload_file", "payload", "publish_channel", "client_id"},
       {"platform", "type"}},
      {"material_create", {"payload_file", "payload", "dry_run"}, nullptr},
      {"distribute", {"plan_file", "plan", "dry_run", "again", "wait", "timeout_seconds"}, nullptr},
      {"draft_save", {"payload_file", "payload", "dry_run"}, nullptr},
      {"accounts_list", {"platform", "name", "status", "page", "size", "all"}, nullptr},
      {"account_group_update",
       {"group_id", "name", "dry_run", "visible_scope", "visible_user"},
       {"group_id", "name"}},
      {"query_details", {"task_set_id"}, {"task_set_id"}},
      {"query_records", {"platform", "limit", "status"}, nullptr},
      {"upload", {"source", "bucket", "dry_run", "auto_meta"}, {"source"}},
      {"material_add", {"source", "thumb", "type", "dry_run"}, {"source"}},
      {"query_goods", {"account_id", "query", "next_page"}, {"account_id"}},
      {"publish_init", {"platform", "type", "output"}, {"platform", "type"}},
      {"schema_list", {}, nullptr},
      {"guide", {"platform", "type", "topic"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const Json schema = Json::parse(Find(all, c.tool).definition["inputSchema"].dump());
    // The order is read from the tool's argument list. The schema's properties are compared by
    // count, which catches a property that has no matching argument.
    std::vector<std::string> names;
    for (const auto& t : Find(all, c.tool).args) names.push_back(t.name);
    EXPECT_EQ(names, c.properties);
    EXPECT_EQ(schema["properties"].size(), c.properties.size());
    if (c.required.is_null()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      EXPECT_EQ(schema["required"], c.required);
    }
  }
  const Json publish = Json::parse(Find(all, "publish").definition.dump());
  EXPECT_EQ(publish["inputSchema"]["properties"]["type"]["enum"],
            Json({"video", "imageText", "article"}));
  EXPECT_EQ(publish["inputSchema"]["properties"]["publish_channel"]["enum"],
            Json({"cloud", "local"}));
  // Defaults are compared as JSON values, so their type counts: false here, true for auto_meta and
  // -1 for status must not be written as text such as "false" or "-1".
  EXPECT_EQ(publish["inputSchema"]["properties"]["dry_run"]["default"], false);
  EXPECT_EQ(publish["inputSchema"]["properties"]["payload"]["type"], "object");
  // The three annotation sets in this test pin different combinations. Publishing changes things
  // and may not be repeated freely, deleting a group is destructive but repeatable, and schema_get
  // only reads and stays in a closed world.
  EXPECT_EQ(publish["annotations"], Json({{"readOnlyHint", false},
                                          {"destructiveHint", false},
                                          {"idempotentHint", false},
                                          {"openWorldHint", true}}));
  const Json upload = Json::parse(Find(all, "upload").definition.dump());
  EXPECT_EQ(upload["inputSchema"]["properties"]["auto_meta"]["default"], true);
  EXPECT_EQ(upload["inputSchema"]["properties"]["bucket"]["default"], "cloud-publish");
  EXPECT_EQ(Json::parse(Find(all, "accounts_list")
                            .definition.dump())["inputSchema"]["properties"]["status"]["default"],
            -1);
  EXPECT_EQ(Json::parse(Find(all, "account_group_delete").definition["annotations"].dump()),
            Json({{"readOnlyHint", false},
                  {"destructiveHint", true},
                  {"idempotentHint", true},
                  {"openWorldHint", true}}));
  EXPECT_EQ(Json::parse(Find(all, "schema_get").definition["annotations"].dump()),
            Json({{"readOnlyHint", true},
                  {"destructiveHint", false},
                  {"idempotentHint", true},
                  {"openWorldHint", false}}));
  EXPECT_NE(publish["description"].get<std::string>().find("payload_file"), std::string::npos);
}

// Flags come first, each joined to its value with "=", so a name of "--x" stays a value in
// --name=--x. They follow the tool's argument order, not that of the JSON: page, all, platform,
// name comes out as --name, --page, --all. An array flag is repeated once per item, and the item
// "b,c" stays in one token.
TEST_F(McpTools, CallArgumentsBecomeTheCommandLine) {
  struct Case {
    std::string tool;
    const char* arguments;
    // Positional arguments follow a "--" separator, which lets "-p.json" and "--ts-2" through
    // without being read as flags. The separator is left out when there are no positionals, as
    // with an empty task_set_ids list, which gives just "status".
    std::vector<std::string> args;
  } cases[] = {
      {"schema_list", "{}", {"schema", "list"}},
      {"publish",
       R"({"dry_run":true,"platform":"douyin","type":"video","payload_file":"-p.json"})",
       {"publish", "--dry-run=true", "--", "video", "douyin", "-p.json"}},
      {"accounts_list",
       R"({"page":2,"all":false,"platform":"抖音","name":"--x"})",
       {"accounts", "list", "--name=--x", "--page=2", "--all=false", "--", "抖音"}},
      {"query_members",
       R"({"status":["a","b,c"],"role":"admin"})",
       {"query", "members", "--status=a", "--status=b,c", "--role=admin"}},
      {"upload",
       R"({"source":"https://h/x.png","bucket":""})",
       {"upload", "--bucket=", "--", "https://h/x.png"}},
      {"material_add", R"({"source":"./a.png"})", {"material", "add", "--file=./a.png"}},
      {"query_records", R"({"limit":10})", {"query", "records", "--limit=10"}},
      // The command line requires a limit; a call without one gets ten.
      {"query_records", "{}", {"query", "records", "--limit=10"}},
      // The field view is short unless the call asks for all of it.
      {"schema_fields",
       R"({"platform":"douyin","type":"video"})",
       {"schema", "fields", "--brief", "--", "douyin", "video"}},
      {"schema_fields",
       R"({"platform":"douyin","type":"video","brief":false})",
       {"schema", "fields", "--brief=false", "--", "douyin", "video"}},
      {"publish_init",
       R"({"platform":"douyin","type":"video"})",
       {"publish", "init", "--template-only", "--", "douyin", "video"}},
      {"publish_init",
       R"({"platform":"douyin","type":"video","output":"p.json"})",
       {"publish", "init", "--output=p.json", "--", "douyin", "video"}},
      // A list of a repeated argument: one positional argument per item.
      {"status", R"({"task_set_id":"ts-1"})", {"status", "--", "ts-1"}},
      {"status",
       R"({"task_set_ids":["ts-1","--ts-2","ts-3"],"wait":true})",
       {"status", "--wait=true", "--", "ts-1", "--ts-2", "ts-3"}},
      {"status", R"({"task_set_ids":[]})", {"status"}},
  };
  // An argument the call leaves out normally adds no flag: accounts_list without status or size
  // gets neither. An argument given as an empty string is still passed on, as --bucket= shows. The
  // rows for query_records, schema_fields and publish_init cover the flags that are added when an
  // argument is absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto line = ToCommandLine(Find(all, c.tool), Json::parse(c.arguments));
    // ToCommandLine returns its error as the string alternative. The streamed std::get runs only
    // if the assertion fails; on success it would throw, because the variant then holds a
    // CallLine.
    ASSERT_TRUE(std::holds_alternative<CallLine>(line)) << std::get<std::string>(line);
    EXPECT_EQ(std::get<CallLine>(line).args, c.args);
    // No row passes an inline object, so the separate payload must be unset.
    EXPECT_FALSE(std::get<CallLine>(line).payload);
  }

  // An inline payload travels beside the arguments, not within them. The placeholder takes the
  // third position, where a file path would stand, and the object itself is returned in payload.
  // The type is given first in the JSON, yet platform comes first in the result.
  auto inlined = ToCommandLine(
      Find(all, "validate"),
      Json::parse(R"({"type":"video","platform":"抖音","payload":{"a":1},"client_id":"c"})"));
  ASSERT_TRUE(std::holds_alternative<CallLine>(inlined));
  const CallLine& call = std::get<CallLine>(inlined);
  EXPECT_EQ(call.args, (std::vector<std::string>{"validate", "--client-id=c", "--", "抖音", "video",
                                                 std::string(kPayloadPlaceholder)}));
  EXPECT_EQ(*call.payload, Json({{"a", 1}}));

  // A plan given inline is handed to the command as a value; its file
  // argument is the use line's word for it.
  auto plan = ToCommandLine(Find(all, "distribute"), Json::parse(R"({"plan":{"items":[]}})"));
  ASSERT_TRUE(std::holds_alternative<CallLine>(plan)) << std::get<std::string>(plan);
  const CallLine& planCall = std::get<CallLine>(plan);
  EXPECT_EQ(planCall.args, (std::vector<std::string>{"distribute", "--", "<plan.json>"}));
  EXPECT_EQ(*planCall.payload, Json::parse(R"({"items":[]})"));
  // With a path, the path itself fills the position that "<plan.json>" holds for an inline plan.
  auto planFile = ToCommandLine(Find(all, "distribute"), Json::parse(R"({"plan_file":"p.json"})"));
  ASSERT_TRUE(std::holds_alternative<CallLine>(planFile));
  EXPECT_EQ(std::get<CallLine>(planFile).args,
            (std::vector<std::string>{"distribute", "--", "p.json"}));
  const Json distribute = Json::parse(Find(all, "distribute").definition.dump());
  EXPECT_NE(distribute["description"].get<std::string>().find(
                "Plan: pass plan (the JSON object) or plan_file (a path to it), exactly one."),
            std::string::npos);
  // A host knows this input as plan; the name inline_plan must not show up in the schema.
  EXPECT_FALSE(distribute["inputSchema"]["properties"].contains("inline_plan"));
}

// What a host reads to choose a tool and fill its arguments: a title, a
// description, and a description of every input.
TEST_F(McpTools, EveryToolHasATitleAndEveryInputADescription) {
  for (const auto& tool : all) {
    SCOPED_TRACE(tool.name);
    const Json def = Json::parse(tool.definition.dump());
    ASSERT_TRUE(def["title"].is_string());
    EXPECT_FALSE(def["title"].get<std::string>().empty());
    // A description of its own, not the one-line help text.
    EXPECT_GT(def["description"].get<std::string>().size(), def["title"].get<std::string>().size());
    for (const auto& [name, p] : def["inputSchema"]["properties"].items()) {
      SCOPED_TRACE(name);
      // An ASSERT in the test body ends the whole test, not just this input, because the next line
      // must not read a description that is absent.
      ASSERT_TRUE(p.contains("description"));
      EXPECT_FALSE(p["description"].get<std::string>().empty());
    }
  }
  // The lambda returns a copy, since its auto return type drops the reference. The copy is needed:
  // the parsed document is a temporary that is gone when the lambda returns.
  auto property = [&](const std::string& tool, const std::string& name) {
    return Json::parse(Find(all, tool).definition.dump())["inputSchema"]["properties"][name];
  };
  // The inputs a host got wrong without being told where they come from.
  EXPECT_NE(property("query_music", "account_id")["description"].get<std::string>().find(
                "platformAccountId"),
            std::string::npos);
  EXPECT_NE(
      property("query_details", "task_set_id")["description"].get<std::string>().find("taskSetId"),
      std::string::npos);
  EXPECT_NE(
      property("accounts_list", "status")["description"].get<std::string>().find("1 = online"),
      std::string::npos);
  EXPECT_NE(property("publish", "platform")["description"].get<std::string>().find("schema_list"),
            std::string::npos);
  EXPECT_EQ(property("query_records", "limit")["type"], "integer");
  // publish_init writes nothing unless asked: output has no default.
  EXPECT_FALSE(property("publish_init", "output").contains("default"));
}

// Errors name arguments as the schema does, not as flags, and the full text is compared. A string
// value is quoted as it is, while others appear as JSON, such as 1.5, null or [1]. Long values are
// cut: the list of 21 ids keeps 80 characters before its quotes are escaped, made of 1 for the
// bracket, 9 times 4 for "1" to "9" with commas, 8 times 5 for "10" to "17", and 3 for the start
// of "18".
TEST_F(McpTools, ArgumentsOutsideTheSchemaNameTheArgument) {
  struct Case {
    std::string tool;
    const char* arguments;
    std::string error;
  } cases[] = {
      {"schema_list", R"({"verbose":true})", "unknown argument \"verbose\""},
      {"accounts_list", R"({"page":"2"})", "invalid argument \"2\" for \"page\": expected integer"},
      {"accounts_list", R"({"page":1.5})",
       "invalid argument \"1.5\" for \"page\": expected integer"},
      {"accounts_list", R"({"all":"yes"})",
       "invalid argument \"yes\" for \"all\": expected boolean"},
      {"accounts_list", R"({"name":null})",
       "invalid argument \"null\" for \"name\": expected string"},
      {"query_members", R"({"status":[1]})",
       "invalid argument \"[1]\" for \"status\": expected array of strings"},
      {"schema_get", R"({"platform":"douyin","type":"VIDEO"})",
       "invalid argument \"VIDEO\" for \"type\": must be one of video, imageText, article"},
      {"schema_get", R"({"type":"video"})", "required argument \"platform\" not set"},
      {"validate", R"({"platform":"douyin","type":"video"})",
       "required argument \"payload_file\" or \"payload\" not set"},
      {"validate", R"({"platform":"douyin","type":"video","payload":{},"payload_file":"p.json"})",
       "arguments \"payload\" and \"payload_file\" cannot be used together"},
      {"validate", R"({"platform":"douyin","type":"video","payload":"{}"})",
       "invalid argument \"{}\" for \"payload\": expected object"},
      {"distribute", R"({})", "required argument \"plan_file\" or \"plan\" not set"},
      {"distribute", R"({"plan":{},"plan_file":"p.json"})",
       "arguments \"plan\" and \"plan_file\" cannot be used together"},
      {"distribute", R"({"payload":{}})", "unknown argument \"payload\""},
      {"publish",
       R"({"platform":"douyin","type":"video","payload_file":"p.json","publish_channel":"air"})",
       "invalid argument \"air\" for \"publish_channel\": must be one of cloud, local"},
      {"query_records", R"({"limit":"10"})",
       "invalid argument \"10\" for \"limit\": expected integer"},
      {"upload", R"({"dry_run":true})", "required argument \"source\" not set"},
      {"upload", R"({"source":"a.png","file":"b.png"})", "unknown argument \"file\""},
      {"status", R"({"task_set_id":"ts-1","task_set_ids":["ts-2"]})",
       "arguments \"task_set_id\" and \"task_set_ids\" cannot be used together"},
      {"status", R"({"task_set_ids":"ts-1"})",
       "invalid argument \"ts-1\" for \"task_set_ids\": expected array of strings"},
      {"status", R"({"task_set_ids":[2]})",
       "invalid argument \"[2]\" for \"task_set_ids\": expected array of strings"},
      {"status",
       R"({"task_set_ids":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19","20","21"]})",
       R"(invalid argument "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",\"11\",\"12\",\"13\",\"14\",\"15\",\"16\",\"17\",\"18..." for "task_set_ids": at most 20 items)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto line = ToCommandLine(Find(all, c.tool), Json::parse(c.arguments));
    // The reverse of the success test: a CallLine here would mean that the bad arguments had been
    // accepted, and std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(line));
    EXPECT_EQ(std::get<std::string>(line), c.error);
  }
}

}  // namespace
}  // namespace vmer::mcp

namespace vmer::mcp {
namespace {

// What a property's description says about its values agrees with the flag
// the call becomes: a "type" is a publish type only where the flag's help
// says so, a default is one of the values the property allows.
TEST_F(McpTools, EveryArgumentDescriptionAgreesWithItsFlag) {
  const std::vector<std::string> publishTypes = {"video", "imageText", "article"};
  // A plain, case-sensitive substring search, so the phrases below must be spelled alike in the
  // description and in the flag's help.
  auto says = [](const std::string& text, const std::string& phrase) {
    return text.find(phrase) != std::string::npos;
  };
  for (const auto& tool : all) {
    const cli::Command* cmd = root.get();
    for (const auto& word : tool.path) {
      for (const auto& c : cmd->Children()) {
        if (c->Name() == word) cmd = c.get();
      }
    }
    const Json properties = Json::parse(tool.definition.dump())["inputSchema"]["properties"];
    for (const ToolArg& arg : tool.args) {
      // Only arguments that become flags have help text to compare with; the other kinds are
      // skipped.
      if (arg.kind != ToolArg::Kind::Flag) continue;
      SCOPED_TRACE(tool.name + "." + arg.name);
      // Looks the flag up by its own name, which can differ from the argument's: the source of
      // material_add is passed as --file. A null result also exposes a path walk that ended at the
      // wrong command, and the lines below dereference the pointer.
      const cli::Flag* flag = cmd->FindFlag(arg.flag);
      ASSERT_NE(flag, nullptr);
      for (const char* phrase : {"publish type", "location type", "content type"}) {
        // Both sides are booleans, so the phrase has to be in both texts or in neither. A
        // description that claims a publish type fails just like one that fails to mention it.
        EXPECT_EQ(says(arg.description, phrase), says(flag->usage, phrase)) << phrase;
      }
      const Json& p = properties[arg.name];
      if (p.contains("enum") && p.contains("default")) {
        const auto& values = p["enum"];
        EXPECT_NE(std::find(values.begin(), values.end(), p["default"]), values.end());
      }
      // Checks the default in the command's own flag, not the one in the schema. An empty default
      // text means there is nothing to compare. The type of query_locations defaults to "1" and is
      // described as a location type, so this check does not apply to it.
      if (says(arg.description, "publish type") && !flag->defaultText.empty()) {
        EXPECT_NE(std::find(publishTypes.begin(), publishTypes.end(), flag->defaultText),
                  publishTypes.end());
      }
    }
  }
  const Json type = Json::parse(
      Find(all, "query_locations").definition.dump())["inputSchema"]["properties"]["type"];
  // The values are strings, not numbers, and differ from the publish types although the argument
  // is also called type.
  EXPECT_EQ(type["enum"], Json({"1", "2"}));
  EXPECT_EQ(type["default"], "1");
  for (const char* part : {"location type", "\"1\" a place", "\"2\" a city"}) {
    EXPECT_NE(type["description"].get<std::string>().find(part), std::string::npos) << part;
  }
}

// Only a lookup whose objects go into a payload field tells the host to
// call it before validate; query_records says what a call without a limit
// gets.
TEST_F(McpTools, QueryToolsSayWhatTheirAnswersAreFor) {
  // Must match the generated sentence word for word. If that wording changes, the rows marked true
  // fail and show that this text needs the same change.
  const std::string before = "Call before validate when the schema asks for such an object.";
  struct Case {
    const char* tool;
    bool fillsPayload;
  } cases[] = {
      {"query_locations", true},
      {"query_music", true},
      {"query_challenges", true},
      {"query_collections", true},
      {"query_categories", true},
      {"query_goods", true},
      {"query_miniapps", true},
      {"query_hot_events", true},
      {"query_games", true},
      {"query_groups", true},
      {"query_details", false},
      {"query_records", false},
      {"query_members", false},
      {"query_account_overviews", false},
      {"query_content_overviews", false},
      {"query_proxies", false},
      {"query_proxy_areas", false},
      {"query_music_categories", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string about = Find(all, c.tool).definition["description"];
    // Equality checks both ways: the sentence must be there for a lookup that fills the payload
    // and must be absent for the rest.
    EXPECT_EQ(about.find(before) != std::string::npos, c.fillsPayload);
  }
  const Json limit = Json::parse(
      Find(all, "query_records").definition.dump())["inputSchema"]["properties"]["limit"];
  // The promise in the description and the behavior are tested together: the text says "default
  // 10", and the empty call below has to produce --limit=10. A new default has to be changed in
  // both places.
  EXPECT_NE(limit["description"].get<std::string>().find("default 10"), std::string::npos);
  auto line = ToCommandLine(Find(all, "query_records"), Json::object());
  ASSERT_TRUE(std::holds_alternative<CallLine>(line));
  EXPECT_EQ(std::get<CallLine>(line).args,
            (std::vector<std::string>{"query", "records", "--limit=10"}));
}

}  // namespace
}  // namespace vmer::mcp
