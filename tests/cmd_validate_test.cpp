/*
 * Checks the validate command from the outside: a test sets up a fake publish service, writes a
 * payload file, runs the whole command line and compares exit code, output document and the
 * requests that arrived. The environment object and the service replies have to be in place before
 * the run that depends on them. Failing runs go through one shared helper for code, stdout and
 * message, and the tests then add the details or next command that matter to them. The request log
 * shows how far a run got, since a payload turned down early leaves it empty.
 */
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/publish_project.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::CliRun;
using testing::PublishEnv;
using testing::Reply;
using testing::RunVmer;

// Passes the schema and preflight checks for 抖音 video, so the tests that reuse it vary the
// arguments, the account reply or single fields around it. The schema test cuts out the title and
// description by their exact text and byte length; a change to either here must be carried over
// there.
constexpr const char* kVideo = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],"clientId":"from-file",
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"title":"标题","description":"#话题 内容"}}]}})";

// Non-fatal checks let a table loop go on to its remaining cases after a mismatch. A failed run
// must also leave stdout empty, so output printed before the error counts as a failure too.
void ExpectError(const CliRun& run, int code, const std::string& message) {
  EXPECT_EQ(run.code, code) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.Doc()["error"]["message"], message) << run.err;
}

TEST(ValidateCommandTest, ValidPayloadNamesTheDryRunNext) {
  PublishEnv env;
  // Status 1 is what the account check accepts; with status 0 the same payload is refused in the
  // next test.
  env.service.service.On("GET", "/v2/platform/accounts",
                         Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":1}]})"));
  // The leading UTF-8 byte order mark must be skipped by the parser, yet still be in the file
  // afterwards, which the comparison with the saved content confirms.
  std::string path = env.Payload("\xEF\xBB\xBF" + std::string(kVideo), "p.json");
  std::string before = testing::ReadFile(path);
  // The blanks around the type are trimmed before use: the suggested command below says video with
  // single spaces. The platform keeps the spelling typed here, it is not turned into douyin.
  auto run = RunVmer({"validate", "抖音", " video ", path});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "{\n  \"ok\": true,\n  \"action\": \"validate\",\n  \"version\": \"3.2.2\",\n  \"data\": {\n"
      "    \"nextStep\": \"vmer publish video 抖音 " +
          path +
          " --dry-run\",\n"
          "    \"platform\": \"抖音\",\n    \"type\": \"video\",\n    \"valid\": true\n  }\n}\n");
  EXPECT_EQ(testing::ReadFile(path), before);
  // The cloud account check ran; no publish request was sent.
  auto requests = env.service.service.Requests();
  // Fatal, because the next lines index the first request and would read past the end of an empty
  // log.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v2/platform/accounts");
  EXPECT_EQ(requests[0].Param("platform"), "抖音");
}

TEST(ValidateCommandTest, AccountChecksRunOnlyForCloudWithAnAPIKey) {
  {
    SCOPED_TRACE("local channel");
    // A separate environment in each block gives it its own service, so requests from one block
    // cannot show up in the count of another.
    PublishEnv env;
    auto run =
        RunVmer({"validate", "douyin", "video", env.Payload(kVideo), "--publish-channel", "local"});
    ASSERT_EQ(run.code, 0) << run.err;  // the file's clientId serves the local channel
    EXPECT_EQ(env.service.service.RequestCount(), 0u);
  }
  {
    SCOPED_TRACE("no API key");
    PublishEnv env("");
    auto run = RunVmer({"validate", "douyin", "video", env.Payload(kVideo)});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(env.service.service.RequestCount(), 0u);
  }
  {
    SCOPED_TRACE("cloud with an offline account");
    PublishEnv env;
    // The payload is the same one that passes with status 1, so the refusal comes from the account
    // reply alone.
    env.service.service.On("GET", "/v2/platform/accounts",
                           Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":0}]})"));
    auto run = RunVmer({"validate", "douyin", "video", env.Payload(kVideo)});
    ExpectError(run, 2, "Account preflight failed");
    EXPECT_EQ(run.Doc()["error"]["details"],
              core::Json::array({"account acc-1: status=0; publish requires status=1"}));
  }
}

TEST(ValidateCommandTest, SchemaFailuresCarrySuggestionsAndChecklist) {
  PublishEnv env;
  std::string payload = kVideo;
  // The length counts bytes, not characters: two Chinese characters of 3 bytes each plus two
  // quotes make 8. The new title is 31 characters long, which yields the first kind of schema
  // error.
  payload.replace(payload.find("\"标题\""), 8, "\"" + std::string(31, 'x') + "\"");
  // Again bytes: 14 for the key with its colon, 2 quotes, 1 for #, 6 + 1 + 6 for the text, 30 in
  // total. The replacement brings in two more errors, a number as description and a string as
  // location.
  payload.replace(payload.find("\"description\":\"#话题 内容\""), 30,
                  "\"description\":5,\"location\":\"x\"");
  auto run = RunVmer({"validate", "抖音", "video", env.Payload(payload)});
  ExpectError(run, 2, "Schema validation failed");
  core::Json err = run.Doc()["error"];
  EXPECT_EQ(err["nextCommand"], "vmer schema fields 抖音 video");
  EXPECT_EQ(err["hint"], "根据上方 suggestions 修正字段，或查看 checklist 确认流程是否正确。");
  EXPECT_EQ(err["retryable"], true);
  const core::Json& details = err["details"];
  // Three broken fields give three errors, so validation does not stop at the first. Both sizes
  // are asserted before the loop, which indexes the two arrays side by side: suggestion i has to
  // repeat error i.
  ASSERT_EQ(details["errors"].size(), 3u) << details.dump();
  ASSERT_EQ(details["suggestions"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(details["suggestions"][i]["error"], details["errors"][i]);
  }
  EXPECT_EQ(details["checklist"][0], "✓ 已执行 vmer schema fields 抖音 video?");
  EXPECT_EQ(details["checklist"].size(), 5u);
  // This environment has an API key, so the empty log means the schema failure ended the run
  // before the account check.
  EXPECT_EQ(env.service.service.RequestCount(), 0u);
}

TEST(ValidateCommandTest, Failures) {
  PublishEnv env;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "validate"; "%P" is the payload path
    std::string payload;
    int code;
    std::string message;
    // Empty stands for an error that offers no next command.
    std::string nextCommand;  // "%P" is the payload path
  };
  std::vector<Case> cases = {
      {"publish order",
       {"video", "抖音", "%P"},
       kVideo,
       2,
       "publish arguments appear to be in the wrong order",
       "vmer validate 抖音 video %P"},
      {"bare form without publishArgs",
       {"douyin", "video", "%P"},
       R"({"title":"t"})",
       2,
       "Standard publish payload is required",
       "vmer schema fields douyin video"},
      {"preflight",
       {"douyin", "video", "%P"},
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","contentPublishForm":{"title":"t","description":"d"}}]}})",
       2,
       "Publish preflight failed",
       "vmer upload <file_path_or_url>"},
      // With the media in place, the next command fits the first problem
      // instead of sending the agent to upload again.
      {"preflight: scheduled time in seconds",
       {"douyin", "video", "%P"},
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},
           "coverKey":"c.png","contentPublishForm":{"title":"t","scheduledTime":1767225600}}]}})",
       2,
       "Publish preflight failed",
       "vmer schema fields douyin video"},
      {"preflight: location without raw",
       {"抖音", "video", "%P"},
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},
           "coverKey":"c.png","contentPublishForm":{"title":"t","location":{"mivoraId":"9","mivoraName":"店"}}}]}})",
       2,
       "Publish preflight failed",
       "vmer query locations acc-1 [--query 关键词] --json"},
      {"preflight: no account",
       {"douyin", "video", "%P"},
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},
           "coverKey":"c.png","contentPublishForm":{"title":"t"}}]}})",
       2,
       "Publish preflight failed",
       "vmer accounts list douyin --status 1"},
      {"channel",
       {"douyin", "video", "%P", "--publish-channel", "Cloud"},
       kVideo,
       2,
       "publishChannel must be \"cloud\" or \"local\"",
       ""},
      {"no schema",
       {"kuaishou", "video", "%P"},
       kVideo,
       2,
       "Schema file is required for publish validation",
       "vmer schema list"},
      {"array payload", {"douyin", "video", "%P"}, "[]", 2, "Invalid JSON payload", ""},
      {"empty payload file", {"douyin", "video", "%P"}, "", 2, "Invalid JSON payload", ""},
      {"folder", {"douyin", "video", "."}, "", 5, "Failed to run command", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"validate"};
    // Written for every case, even the folder one, whose arguments name "." and so leave this file
    // unread.
    std::string path = env.Payload(c.payload);
    for (const auto& a : c.args) args.push_back(a == "%P" ? path : a);
    auto run = RunVmer(args);
    ExpectError(run, c.code, c.message);
    std::string next = c.nextCommand;
    // Replaces one placeholder, which is enough as no expected command holds more than one.
    if (auto at = next.find("%P"); at != std::string::npos) next.replace(at, 2, path);
    // The default makes a missing nextCommand compare equal to the empty string in the table.
    EXPECT_EQ(run.Doc()["error"].value("nextCommand", ""), next);
  }
  // Runs the bare form again because the table has no column for details.
  auto bare = RunVmer({"validate", "douyin", "video", env.Payload(R"({"title":"t"})")});
  EXPECT_EQ(bare.Doc()["error"]["details"],
            core::Json::array({"platform=douyin", "type=video", "missing publishArgs"}));
  // All the runs above share one environment, so this single count covers the whole table: none of
  // these failures may reach the account check.
  EXPECT_EQ(env.service.service.RequestCount(), 0u);
}

TEST(ValidateCommandTest, RootHelpListsPublishAndValidate) {
  auto run = RunVmer({});
  ASSERT_EQ(run.code, 0);
  auto subcommands = run.Doc()["data"]["subcommands"];
  EXPECT_NE(std::find(subcommands.begin(), subcommands.end(), "publish"), subcommands.end());
  EXPECT_NE(std::find(subcommands.begin(), subcommands.end(), "validate"), subcommands.end());
  // The count is checked before the values, so the invalid platform and type names "a" and "b" do
  // not matter.
  auto wrongCount = RunVmer({"validate", "a", "b"});
  ExpectError(wrongCount, 2, "accepts 3 arg(s), received 2");
}

}  // namespace
}  // namespace vmer
