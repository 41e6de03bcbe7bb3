/*
 * Runs the account-group commands against a scripted service and checks exit codes, printed JSON
 * and the requests received. Successful writes are tried as a dry run, which must send nothing,
 * and then for real. Invalid input has to fail alike in both modes before a request goes out. The
 * write routes are scripted before each command runs, and a test that needs another answer scripts
 * the same route again.
 */
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::CliRun;
using testing::ExpectDryRunThenWrite;
using testing::ExpectUsageError;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;

// Expected values are compared as parsed JSON, so spacing in the literals has no effect, but the
// order of array items does.
const auto J = testing::ParseFixture;

// Takes the list by value, which leaves the caller's arguments unchanged for the real run that
// follows the dry run.
std::vector<std::string> With(std::vector<std::string> args, const std::string& extra) {
  args.push_back(extra);
  return args;
}

// Every write route answers, so a request that should not have been sent
// would be recorded (and would succeed).
void ScriptWrites(testing::FakeService& service) {
  service.On("POST", "/groups", Reply::Json(R"({"statusCode":0,"data":{"id":"new"}})"));
  // Routes are given without the /api prefix and with a plain slash in a/b, while the recorded
  // request target reads /api/groups/a%2Fb.
  for (const char* id : {"g1", "a/b", "x"}) {
    service.On("PATCH", std::string("/groups/") + id, Reply::Json(R"({"data":{"ok":true}})"));
    service.On("DELETE", std::string("/groups/") + id, Reply::Json(R"({"data":null})"));
  }
}

// Google Test creates a new fixture object for each test, so routes replaced and requests counted
// in one test do not carry over into the next.
class AccountGroupTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  void SetUp() override { ScriptWrites(env.service); }
};

struct BodyCase {
  std::vector<std::string> args;  // after "account-group"
  // Used twice: as the request shown by the dry run and as the body received by the service, so
  // the two cannot drift apart.
  const char* body;               // the request body sent
};

// The rows show how input is normalised. Names lose surrounding whitespace, including the
// ideographic space U+3000. The scope is trimmed and lowercased, and a blank one counts as not
// given. Users are sent for the specific scope alone; they are split at commas and trimmed, empty
// items vanish and duplicates stay, so "u1,, ,u1" becomes two times u1.
TEST_F(AccountGroupTest, CreateBodiesDryRunAndExecute) {
  std::vector<BodyCase> cases = {
      {{"create", "  核心账号组 "}, R"({"name":"核心账号组"})"},
      {{"create", "\u3000核心\t\n"}, R"({"name":"核心"})"},
      {{"create", "g", "--visible-scope", "ALL"}, R"({"name":"g","visibleScope":"all"})"},
      {{"create", "g", "--visible-scope", " all ", "--visible-user", "u1"},
       R"({"name":"g","visibleScope":"all"})"},
      {{"create", "g", "--visible-scope", "specific", "--visible-user", "u1,u2", "--visible-user",
        " u3 "},
       R"({"name":"g","visibleScope":"specific","visibleUsers":["u1","u2","u3"]})"},
      {{"create", "g", "--visible-scope", "Specific", "--visible-user", "u1,, ,u1"},
       R"({"name":"g","visibleScope":"specific","visibleUsers":["u1","u1"]})"},
      {{"create", "<A&B>", "--visible-scope", "  ", "--visible-user", "u1"}, R"({"name":"<A&B>"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "account-group");
    // The values are, in order, the arguments, the action name, the extra members of the dry run's
    // data, then method, target and body of the real request, and the data printed for it. The
    // scripted answer wraps {"id":"new"} in an envelope, and just the inner object is expected
    // back.
    ExpectDryRunThenWrite(env.service, {args,
                                        "account-group.create",
                                        {{"request", J(c.body)}},
                                        "POST",
                                        "/api/groups",
                                        J(c.body),
                                        J(R"({"id":"new"})")});
  }
}

// The id is trimmed and then percent-encoded for the path. Without the encoding, the slash in a/b
// would split it into two path segments.
TEST_F(AccountGroupTest, UpdateBodiesDryRunAndExecute) {
  struct Case {
    std::vector<std::string> args;  // after "account-group update"
    // Printed in readable form, so a/b appears here unencoded although the request target holds
    // a%2Fb.
    std::string groupId;            // as printed by the dry run
    std::string target;             // as requested
    const char* body;
  };
  std::vector<Case> cases = {
      {{" g1 ", " 新名 "}, "g1", "/api/groups/g1", R"({"name":"新名"})"},
      {{"a/b", "n", "--visible-scope", "SPECIFIC", "--visible-user", "u1", "--visible-user", "u2"},
       "a/b",
       "/api/groups/a%2Fb",
       R"({"name":"n","visibleScope":"specific","visibleUsers":["u1","u2"]})"},
      {{"x", "n", "--visible-scope", "all", "--visible-user", "  "},
       "x",
       "/api/groups/x",
       R"({"name":"n","visibleScope":"all"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Both words go in front in one insertion; two separate ones at the beginning would need the
    // reverse order.
    args.insert(args.begin(), {"account-group", "update"});
    ExpectDryRunThenWrite(env.service, {args,
                                        "account-group.update",
                                        {{"groupId", c.groupId}, {"request", J(c.body)}},
                                        "PATCH",
                                        c.target,
                                        J(c.body),
                                        J(R"({"ok":true})")});
  }
}

// Compares the raw text and not the parsed document, which fixes indentation, member order, the
// final line break and unescaped Chinese characters. The version is part of the text and has to be
// changed here along with the program's.
TEST_F(AccountGroupTest, DryRunPrintsExactDocument) {
  auto run = RunVmer(
      {"account-group", "update", "g1", "核心账号组", "--visible-scope", "All", "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"account-group.update.dry-run\",\n"
            "  \"version\": \"3.2.2\",\n  \"data\": {\n    \"dryRun\": true,\n"
            "    \"groupId\": \"g1\",\n    \"request\": {\n      \"name\": \"核心账号组\",\n"
            "      \"visibleScope\": \"all\"\n    }\n  }\n}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(AccountGroupTest, DeleteDryRunAndExecute) {
  auto dry = RunVmer({"account-group", "delete", "  a/b ", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["action"], "account-group.delete.dry-run");
  EXPECT_EQ(dry.Doc()["data"], J(R"({"dryRun":true,"groupId":"a/b"})"));
  // Has to come before the real run below, which adds a request to the count.
  EXPECT_EQ(env.service.RequestCount(), 0u);

  auto run = RunVmer({"account-group", "delete", "  a/b "});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.Doc()["action"], "account-group.delete");
  // The answer's data member is null, and a null data is still printed.
  ASSERT_TRUE(run.Doc().contains("data"));
  EXPECT_TRUE(run.Doc()["data"].is_null());
  auto req = env.service.LastRequest();
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.target, "/api/groups/a%2Fb");
  // The id travels in the path alone; a delete request carries no body.
  EXPECT_EQ(req.body, "");

  // An empty answer leaves "data" out.
  env.service.On("DELETE", "/groups/g1", Reply::Text(""));
  auto empty = RunVmer({"account-group", "delete", "g1"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  // Compared as text to show that the member is left out entirely and not printed as null.
  EXPECT_EQ(
      empty.out,
      "{\n  \"ok\": true,\n  \"action\": \"account-group.delete\",\n  \"version\": \"3.2.2\"\n}\n");
}

// Written as a plain TEST because the fixture creates its environment without an argument, while
// this one passes its own. The routes therefore have to be scripted by hand.
TEST(AccountGroupNoKeyTest, DryRunsNeedNoKeyAndExecuteNeedsOne) {
  ServiceEnv env("");
  ScriptWrites(env.service);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account-group", "create", "g"},
        std::vector<std::string>{"account-group", "update", "g1", "n"},
        std::vector<std::string>{"account-group", "delete", "g1"}}) {
    SCOPED_TRACE(args[1]);
    // The dry run must get through without a key, as it ends before the service would be
    // contacted.
    auto dry = RunVmer(With(args, "--dry-run"));
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.Doc()["data"]["dryRun"], true);

    auto run = RunVmer(args);
    // A missing key has its own exit code, 3, whereas errors answered by the service end with 1.
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.Doc()["error"]["type"], "auth_error");
    EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
    // The error document must leave standard output empty, so a script reading it never mistakes
    // an error for a result.
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(RunVmer({"account-group", "list"}).code, 3);
  // Covers the whole test: neither the dry runs nor the refused commands may have reached the
  // service.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// Rows with two faults pin down the order of the checks: the id first, then the name, then the
// scope, then the users. For example, update with a blank id and an empty name complains about the
// id, and create with an empty name and scope "bad" complains about the name.
TEST_F(AccountGroupTest, BadInputSendsNothing) {
  const std::string nameHint =
      "请传入非空分组名称，例如 vmer account-group create 核心账号组 --dry-run。";
  const std::string scopeHint = "请传入 --visible-scope all 或 --visible-scope specific。";
  const std::string usersHint =
      "当使用 --visible-scope specific 时，请至少传入一个 --visible-user <userId>。";
  const std::string usersMessage =
      "account group visibleUsers must not be empty when visibleScope is specific";
  const std::string updateIDHint =
      "请传入有效的分组 ID，例如 vmer account-group update group_1 核心账号组 --dry-run。";
  const std::string deleteIDHint =
      "请传入有效的分组 ID，例如 vmer account-group delete group_1 --dry-run。";
  struct Case {
    std::vector<std::string> args;  // after "account-group"
    std::string message;
    // No value means that the error must not have a details member at all. An unknown scope is
    // repeated as typed, spaces included, while the error about missing users shows the normalised
    // form: " SPECIFIC" is reported as "specific".
    std::optional<core::Json> details;
    std::string hint;
  };
  std::vector<Case> cases = {
      {{"create", " \t "}, "account group name must not be empty", std::nullopt, nameHint},
      {{"create", "", "--visible-scope", "bad"},
       "account group name must not be empty",
       std::nullopt,
       nameHint},
      {{"create", "g", "--visible-scope", "Everyone"},
       "account group visible scope must be all or specific",
       core::Json{{"visibleScope", "Everyone"}},
       scopeHint},
      {{"create", "g", "--visible-scope", " Every one ", "--visible-user", "u"},
       "account group visible scope must be all or specific",
       core::Json{{"visibleScope", " Every one "}},
       scopeHint},
      {{"create", "g", "--visible-scope", "specific"},
       usersMessage,
       core::Json{{"visibleScope", "specific"}},
       usersHint},
      {{"create", "g", "--visible-scope", " SPECIFIC", "--visible-user", " , ", "--visible-user",
        ""},
       usersMessage,
       core::Json{{"visibleScope", "specific"}},
       usersHint},
      {{"update", "  ", ""}, "account group id must not be empty", std::nullopt, updateIDHint},
      {{"update", "", "n", "--visible-scope", "bad"},
       "account group id must not be empty",
       std::nullopt,
       updateIDHint},
      {{"update", "g1", " "}, "account group name must not be empty", std::nullopt, nameHint},
      {{"update", "g1", "n", "--visible-scope", "none"},
       "account group visible scope must be all or specific",
       core::Json{{"visibleScope", "none"}},
       scopeHint},
      {{"update", "g1", "n", "--visible-scope", "specific", "--visible-user", ","},
       usersMessage,
       core::Json{{"visibleScope", "specific"}},
       usersHint},
      {{"delete", " "}, "account group id must not be empty", std::nullopt, deleteIDHint},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "account-group");
    // The same message, hint and details are expected in both modes, so a dry run that passes also
    // vouches for the checks made on the input.
    for (bool dryRun : {true, false}) {
      SCOPED_TRACE(c.args[0] + " " + c.message + (dryRun ? " (dry run)" : ""));
      CliRun run = RunVmer(dryRun ? With(args, "--dry-run") : args);
      core::Json err = ExpectUsageError(run);
      EXPECT_EQ(err["category"], "validation_error");
      EXPECT_EQ(err["message"], c.message);
      EXPECT_EQ(err["hint"], c.hint);
      EXPECT_FALSE(err.contains("nextCommand"));
      // Presence is compared first, so a row without details fails if the member turns up
      // unexpectedly.
      EXPECT_EQ(err.contains("details"), c.details.has_value());
      if (c.details) {
        EXPECT_EQ(err["details"], *c.details);
      }
    }
  }
  // Counts over every row and both modes. Because the write routes do answer, a request that
  // slipped through would show up here.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// The parser's own text is expected under details.rawError. An extra word after list is reported
// as an unknown command and not as a wrong argument count.
TEST_F(AccountGroupTest, ArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    std::string rawError;
  };
  std::vector<Case> cases = {
      {{"account-group", "create"}, "accepts 1 arg(s), received 0"},
      {{"account-group", "create", "a", "b", "--dry-run"}, "accepts 1 arg(s), received 2"},
      {{"account-group", "update", "g1"}, "accepts 2 arg(s), received 1"},
      {{"account-group", "delete"}, "accepts 1 arg(s), received 0"},
      {{"account-group", "list", "x"}, "unknown command \"x\" for \"vmer account-group list\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rawError);
    EXPECT_EQ(ExpectUsageError(RunVmer(c.args))["details"]["rawError"], c.rawError);
  }
  // Here the general message is checked and not the parser's text, since a mistyped subcommand has
  // a fixed wording of its own.
  EXPECT_EQ(ExpectUsageError(RunVmer({"account-group", "remove", "g1"}))["message"],
            "unknown command");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// An answer with an envelope is reduced to its data member. A bare array, or an object without
// such a member, is printed whole.
TEST_F(AccountGroupTest, ListPrintsTheAnswersData) {
  struct Case {
    const char* answer;
    const char* data;
  };
  std::vector<Case> cases = {
      {R"({"statusCode":0,"data":[{"id":"g1","name":"核心"}]})", R"([{"id":"g1","name":"核心"}])"},
      {R"([{"id":"g2"}])", R"([{"id":"g2"}])"},
      {R"({"list":[]})", R"({"list":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    env.service.On("GET", "/groups", Reply::Json(c.answer));
    // The alias must give the same action name, account-group.list, and request the same target.
    for (const char* name : {"list", "ls"}) {
      auto run = RunVmer({"account-group", name});
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.Doc()["action"], "account-group.list");
      EXPECT_EQ(run.Doc()["data"], J(c.data));
      EXPECT_EQ(env.service.LastRequest().target, "/api/groups");
    }
  }
}

// Four kinds of failure end with exit code 1 and keep the service's wording. The first is an
// answer scripted without an HTTP error status, whose body has the non-zero statusCode 4009; that
// alone makes it a failure.
TEST_F(AccountGroupTest, ServiceErrorsPassThrough) {
  env.service.On("POST", "/groups",
                 Reply::Json(R"({"statusCode":4009,"message":"分组已存在","code":"G1"})"));
  auto business = RunVmer({"account-group", "create", "g"});
  EXPECT_EQ(business.code, 1);
  core::Json err = business.Doc()["error"];
  EXPECT_EQ(err["type"], "remote_error");
  EXPECT_EQ(err["message"], "分组已存在");
  // Compared as a whole object: the message has moved up into the error itself, and code and
  // statusCode are what remains.
  EXPECT_EQ(err["details"], J(R"({"code":"G1","statusCode":4009})"));
  EXPECT_EQ(business.out, "");

  // Scripting the route again replaces the successful answer set up by the fixture. The HTTP
  // status is then expected among the details.
  env.service.On("PATCH", "/groups/g1", Reply::Json(R"({"message":"group not found"})", 404));
  auto missing = RunVmer({"account-group", "update", "g1", "n"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.Doc()["error"]["message"], "group not found");
  EXPECT_EQ(missing.Doc()["error"]["details"]["httpStatus"], 404);

  // A 401 answer adds a next step to the error, pointing the user to the command that sets the
  // key.
  env.service.On("DELETE", "/groups/g1", Reply::Json(R"({"message":"Unauthorized"})", 401));
  auto rejected = RunVmer({"account-group", "delete", "g1"});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(rejected.err.find("test-api-key"), std::string::npos);

  // A body that is not JSON still gives a usable error: its text becomes the message.
  env.service.On("GET", "/groups", Reply::Text("<html>", 502, "text/html"));
  auto gateway = RunVmer({"account-group", "list"});
  EXPECT_EQ(gateway.code, 1);
  EXPECT_EQ(gateway.Doc()["error"]["message"], "<html>");
}

// The bare group, the group with just flags, and the help command must produce the same data.
// Subcommands and flags are sorted by name, and the list command has no dry-run flag because it
// writes nothing.
TEST_F(AccountGroupTest, HelpOfTheFamily) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account-group"},
        std::vector<std::string>{"account-group", "--json", "--debug"},
        std::vector<std::string>{"help", "account-group"}}) {
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0);
    core::Json data = run.Doc()["data"];
    EXPECT_EQ(data["commandPath"], "vmer account-group");
    EXPECT_EQ(data["short"], "管理账号分组");
    EXPECT_EQ(data["subcommands"], J(R"(["create","delete","list","update"])"));
  }
  struct Case {
    std::string name;
    std::string use;
    std::string shortDesc;
    const char* flags;
  };
  std::vector<Case> cases = {
      {"list", "vmer account-group list [flags]", "列出账号分组", R"(["debug","help","json"])"},
      {"create", "vmer account-group create <name> [flags]", "创建账号分组",
       R"(["debug","dry-run","help","json","visible-scope","visible-user"])"},
      {"update", "vmer account-group update <group_id> <name> [flags]", "更新账号分组",
       R"(["debug","dry-run","help","json","visible-scope","visible-user"])"},
      {"delete", "vmer account-group delete <group_id> [flags]", "删除账号分组",
       R"(["debug","dry-run","help","json"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Help is requested without the arguments that create, update and delete require, so it has to
    // be answered before they are counted.
    core::Json data = RunVmer({"account-group", c.name, "--help"}).Doc()["data"];
    EXPECT_EQ(data["use"], c.use);
    EXPECT_EQ(data["short"], c.shortDesc);
    EXPECT_EQ(data["flags"], J(c.flags));
  }
  // Running without arguments prints the root's help, where this family is expected in first
  // place; a command that sorts before it would change that.
  auto root = RunVmer({});
  EXPECT_EQ(root.Doc()["data"]["subcommands"][0], "account-group");
}

}  // namespace
}  // namespace vmer
