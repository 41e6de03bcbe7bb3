/*
 * Runs the account update command against a fake HTTP service and checks the printed document, the
 * PATCH request and the error record. Update builds the command line, and the fixture registers a
 * successful answer for two accounts, which a test may replace with another On call. Expected JSON
 * goes through J and is compared as a value, apart from one test that pins the exact text. Input
 * mistakes must end before a request goes out, which a request count of zero confirms.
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

const auto J = testing::ParseFixture;

// Takes the list by value, so the caller's case stays unchanged and can be reused. With dryRun
// set, {"A", "--remark", "r"} becomes accounts update A --remark r --dry-run.
std::vector<std::string> Update(std::vector<std::string> args, bool dryRun = false) {
  args.insert(args.begin(), {"accounts", "update"});
  if (dryRun) args.push_back("--dry-run");
  return args;
}

class AccountsUpdateTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  void SetUp() override {
    for (const char* id : {"A", "a/1"}) {
      env.service.On("PATCH", std::string("/platform-accounts/") + id,
                     Reply::Json(R"({"statusCode":0,"data":{"updated":true}})"));
    }
  }
};

TEST_F(AccountsUpdateTest, BodiesDryRunAndExecute) {
  struct Case {
    std::vector<std::string> args;  // after "accounts update"
    std::string account;            // as printed by the dry run
    std::string target;             // as requested
    const char* body;
  };
  // Groups are split at commas and blank pieces dropped, but the rest are not trimmed: " g1 ", " "
  // and "g1" give [" g1 ","g1"]. A blank proxy, area or remark leaves its key out of the body, yet
  // " sh" keeps its blank. The account is trimmed, and its slash is escaped so that a/1 stays one
  // path segment.
  std::vector<Case> cases = {
      {{"A", "--remark", "  VIP  "}, "A", "/api/platform-accounts/A", R"({"remark":"  VIP  "})"},
      {{"A", "--group", "g1,,g2"}, "A", "/api/platform-accounts/A", R"({"groups":["g1","g2"]})"},
      {{"A", "--group", " g1 ", "--group", " ", "--group", "g1"},
       "A",
       "/api/platform-accounts/A",
       R"({"groups":[" g1 ","g1"]})"},
      {{"A", "--proxy-id", "p1", "--kuaidaili-area", "bj", "--remark", "r", "--group", "g"},
       "A",
       "/api/platform-accounts/A",
       R"({"groups":["g"],"kuaidailiArea":"bj","proxyId":"p1","remark":"r"})"},
      {{"A", "--proxy-id", " ", "--kuaidaili-area", " sh", "--remark", ""},
       "A",
       "/api/platform-accounts/A",
       R"({"kuaidailiArea":" sh"})"},
      {{"  a/1 ", "--proxy-id", "<p&1>"},
       "a/1",
       "/api/platform-accounts/a%2F1",
       R"({"proxyId":"<p&1>"})"},
  };
  for (const auto& c : cases) {
    // The same body is expected in the preview and in the PATCH that follows, so a preview that
    // differs from what is sent fails here.
    ExpectDryRunThenWrite(env.service, {Update(c.args),
                                        "accounts.update",
                                        {{"account", c.account}, {"request", J(c.body)}},
                                        "PATCH",
                                        c.target,
                                        J(c.body),
                                        J(R"({"updated":true})")});
  }
}

TEST_F(AccountsUpdateTest, DryRunPrintsExactDocument) {
  auto run = RunVmer(Update({" A ", "--remark", "  VIP  ", "--group", "g1,,g2"}, true));
  ASSERT_EQ(run.code, 0) << run.err;
  // Compared as text, because a parsed comparison would miss a change of indentation, key order or
  // final newline. The version is part of the text, so a new version number has to be entered here
  // too.
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"accounts.update.dry-run\",\n"
            "  \"version\": \"3.2.2\",\n  \"data\": {\n    \"account\": \"A\",\n"
            "    \"dryRun\": true,\n    \"request\": {\n      \"groups\": [\n        \"g1\",\n"
            "        \"g2\"\n      ],\n      \"remark\": \"  VIP  \"\n    }\n  }\n}\n");
}

TEST_F(AccountsUpdateTest, AnswerWithoutDataIsPrintedWhole) {
  // Takes the place of the fixture's answer. With no data key there is nothing to unwrap, so the
  // whole answer becomes the printed data.
  env.service.On("PATCH", "/platform-accounts/A", Reply::Json(R"({"result":"ok"})"));
  auto run = RunVmer(Update({"A", "--remark", "r"}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.Doc()["data"], J(R"({"result":"ok"})"));
}

TEST_F(AccountsUpdateTest, BadInputSendsNothing) {
  const std::string emptyHint = "请至少传入 --proxy-id、--kuaidaili-area、--remark 或 --group。";
  const std::string idHint = "请传入有效的账号 ID，可通过 vmer accounts list 查看。";
  struct Case {
    std::vector<std::string> args;  // after "accounts update"
    std::string message;
    std::string hint;
  };
  std::vector<Case> cases = {
      {{"A"}, "update account request must not be empty", emptyHint},
      {{"A", "--group", " "}, "update account request must not be empty", emptyHint},
      {{"A", "--group", ",, ,", "--remark", "  ", "--proxy-id", "", "--kuaidaili-area", "\t"},
       "update account request must not be empty",
       emptyHint},
      // A blank account would address the write to the account collection.
      {{" ", "--remark", "r"}, "account id must not be empty", idHint},
      {{"", "--group", "g"}, "account id must not be empty", idHint},
  };
  for (const auto& c : cases) {
    for (bool dryRun : {true, false}) {
      SCOPED_TRACE(c.message + (dryRun ? " (dry run)" : ""));
      CliRun run = RunVmer(Update(c.args, dryRun));
      core::Json err = ExpectUsageError(run);
      EXPECT_EQ(err["category"], "validation_error");
      EXPECT_EQ(err["message"], c.message);
      EXPECT_EQ(err["hint"], c.hint);
      // These errors carry no details, unlike the wrong argument counts below, whose text is found
      // in details.rawError.
      EXPECT_FALSE(err.contains("details"));
      EXPECT_FALSE(err.contains("nextCommand"));
    }
  }
  EXPECT_EQ(ExpectUsageError(RunVmer({"accounts", "update"}))["details"]["rawError"],
            "accepts 1 arg(s), received 0");
  EXPECT_EQ(ExpectUsageError(RunVmer(Update({"A", "B", "--remark", "r"})))["details"]["rawError"],
            "accepts 1 arg(s), received 2");
  // Covers all the runs above, including those without --dry-run, so a check made after sending
  // would show up here.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST(AccountsUpdateNoKeyTest, DryRunNeedsNoKeyAndExecuteNeedsOne) {
  ServiceEnv env("");
  // Nothing listens at this address, so a dry run that tried to connect would fail instead of
  // returning 0.
  testing::ScopedBaseURL closed("http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  auto dry = RunVmer(Update({"A", "--remark", "r"}, true));
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["data"]["request"], J(R"({"remark":"r"})"));

  auto run = RunVmer(Update({"A", "--remark", "r"}));
  // Code 3 shows that the key is checked before connecting; an attempt at the closed port would
  // end with code 1 and "HTTP request failed".
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["type"], "auth_error");
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(AccountsUpdateTest, ServiceErrorsPassThrough) {
  // The failure is told by statusCode in the body. Of the two messages the first is printed, and
  // the number 7 comes out in details as the string "7".
  env.service.On("PATCH", "/platform-accounts/A",
                 Reply::Json(R"({"statusCode":4004,"message":["代理不存在","x"],"code":7})"));
  auto business = RunVmer(Update({"A", "--proxy-id", "p9"}));
  EXPECT_EQ(business.code, 1);
  core::Json err = business.Doc()["error"];
  EXPECT_EQ(err["type"], "remote_error");
  EXPECT_EQ(err["message"], "代理不存在");
  EXPECT_EQ(err["details"], J(R"({"code":"7","statusCode":4004})"));

  env.service.On("PATCH", "/platform-accounts/A",
                 Reply::Json(R"({"message":"Token Expired"})", 500));
  auto expired = RunVmer(Update({"A", "--remark", "r"}));
  EXPECT_EQ(expired.code, 1);
  EXPECT_EQ(expired.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(expired.err.find("test-api-key"), std::string::npos);

  // Stays in force to the end of the test, so checks that need the fake service must come before
  // it.
  testing::ScopedBaseURL closed("http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  auto refused = RunVmer(Update({"A", "--remark", "r"}));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.Doc()["error"]["message"], "HTTP request failed");
}

TEST(AccountsUpdateHelpTest, UseShortAndFlags) {
  core::Json data = RunVmer({"accounts", "update", "--help"}).Doc()["data"];
  EXPECT_EQ(data["use"], "vmer accounts update <account_id> [flags]");
  EXPECT_EQ(data["short"], "更新账号代理或备注");
  EXPECT_EQ(data["flags"], J(R"(["debug","dry-run","group","help","json","kuaidaili-area",)"
                             R"("proxy-id","remark"])"));
  EXPECT_EQ(RunVmer({"accounts", "--help"}).Doc()["data"]["subcommands"],
            J(R"(["list","update"])"));
}

}  // namespace
}  // namespace vmer
