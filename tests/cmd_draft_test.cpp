/*
 * Runs "draft save" against a local fake service and checks both the request it makes and the
 * document it prints. A payload file is read, turned into a draft body and then either shown by a
 * dry run or sent with PUT. The fixture scripts a successful answer, and tests that need another
 * reply script the same route again. Bad payloads, wrong argument counts and a missing key must
 * stop the command early, which the tests prove by a request count of zero.
 */
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::BothModes;
using testing::CliRun;
using testing::ExpectDryRunThenWrite;
using testing::ExpectUsageError;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::WritePayload;

const auto J = testing::ParseFixture;

// A statusCode of 0 marks success. A nonzero one, such as the 4001 used further down, is reported
// as an error.
constexpr const char* kSaved = R"({"statusCode":0,"message":"ok","data":{"id":"d1"}})";

class DraftSaveTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  TempDir dir;
  // Routes are scripted without the "/api" prefix, which belongs to the base URL; the expected
  // request path below includes it.
  void SetUp() override { env.service.On("PUT", "/taskSets/drafts", Reply::Json(kSaved)); }
};

TEST_F(DraftSaveTest, BodiesDryRunAndExecute) {
  struct Case {
    const char* payload;  // the file's content
    const char* body;     // the draft sent
  };
  // At the top level "action" is dropped and isDraft becomes true whatever it held, so "yes" turns
  // into true; the nested "action" stays. The large number is above the signed 64-bit maximum
  // 9223372036854775807 but below the unsigned one, 18446744073709551615, so reading it as signed
  // or as a double would change it.
  std::vector<Case> cases = {
      {R"({"action":"publish","isDraft":false,"publishType":"video","platforms":["抖音"]})",
       R"({"isDraft":true,"platforms":["抖音"],"publishType":"video"})"},
      {"{}", R"({"isDraft":true})"},
      {R"({"isDraft":"yes","action":null})", R"({"isDraft":true})"},
      // Nested members, numbers and unknown keys pass unchanged; nothing is
      // normalised or filled in.
      {R"({"publishArgs":{"title":" t ","action":"keep","cover":{"path":"/no/such.png"}},"n":1.5,"big":12345678901234567890,"z":[null,{}]})",
       R"({"big":12345678901234567890,"isDraft":true,"n":1.5,"publishArgs":{"action":"keep","cover":{"path":"/no/such.png"},"title":" t "},"z":[null,{}]})"},
      // A byte-order mark before the document is skipped.
      {"\xEF\xBB\xBF{\"title\":\"<a&b>\"}", R"({"isDraft":true,"title":"<a&b>"})"},
      // Bytes that are not UTF-8 are sent as U+FFFD.
      {"{\"title\":\"a\xFF\"}", "{\"isDraft\":true,\"title\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // The whole answer is printed, not only its data member.
    ExpectDryRunThenWrite(env.service, {{"draft", "save", WritePayload(dir, c.payload)},
                                        "draft.save",
                                        {{"request", J(c.body)}},
                                        "PUT",
                                        "/api/taskSets/drafts",
                                        J(c.body),
                                        J(kSaved)});
  }
}

TEST_F(DraftSaveTest, DryRunPrintsExactDocument) {
  auto run =
      RunVmer({"draft", "save", WritePayload(dir, R"({"title":"标题","action":"publish","a":1})"),
               "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Pins the exact bytes: members in sorted order, two-space indentation, Chinese text unescaped
  // and a final newline. The input's "action" is gone and isDraft has been added.
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"draft.save.dry-run\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"dryRun\": true,\n    \"request\": {\n      \"a\": 1,\n"
            "      \"isDraft\": true,\n      \"title\": \"标题\"\n    }\n  }\n}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(DraftSaveTest, RelativePathFromTheWorkingDirectory) {
  WritePayload(dir, R"({"title":"x"})", "sub/p.json");
  testing::ScopedCwd cwd(dir.path());
  // The path is given as typed, relative to the folder entered above, and the sent body shows that
  // the right file was read.
  auto run = RunVmer({"draft", "save", "sub/p.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(J(env.service.LastRequest().body), J(R"({"isDraft":true,"title":"x"})"));
}

// Builds its own environment without a key instead of using the fixture. The final count of 0
// covers both runs, so the missing key is noticed before the service is contacted.
TEST(DraftSaveNoKeyTest, DryRunNeedsNoKeyAndExecuteNeedsOne) {
  ServiceEnv env("");
  TempDir dir;
  WriteFile(dir / "p.json", R"({"action":"publish"})");
  auto dry = RunVmer({"draft", "save", dir / "p.json", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["data"]["request"], J(R"({"isDraft":true})"));

  auto run = RunVmer({"draft", "save", dir / "p.json"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["type"], "auth_error");
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(DraftSaveTest, PayloadsThatAreNotObjectsSendNothing) {
  const std::string hint = "请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。";
  // Covers broken syntax, valid JSON that is not an object, empty and blank files, two documents
  // in a row, and a byte-order mark with nothing after it. All get the same message, in a dry run
  // too.
  for (const char* content : {R"({"a":1,})", "[]", R"([{"a":1}])", "null", "", "  ", "\"text\"",
                              "1", R"({"a":1} {"b":2})", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(content);
    for (const auto& args : BothModes({"draft", "save", WritePayload(dir, content)})) {
      core::Json err = ExpectUsageError(RunVmer(args));
      EXPECT_EQ(err["message"], "Invalid JSON payload");
      EXPECT_EQ(err["hint"], hint);
      ASSERT_TRUE(err.contains("details"));
      // The text of details is left open; the test asks only that it is a string.
      EXPECT_TRUE(err["details"].is_string());
      EXPECT_FALSE(err.contains("nextCommand"));
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(DraftSaveTest, UnreadableFilesAreInternalErrors) {
  // One path does not exist and the other is a folder. Neither can be read as a file, and the
  // details must name the path so the user can tell which one failed.
  for (const std::string& path : {dir / "missing.json", dir.path()}) {
    SCOPED_TRACE(path);
    for (const auto& args : BothModes({"draft", "save", path})) {
      CliRun run = RunVmer(args);
      EXPECT_EQ(run.code, 5);
      EXPECT_EQ(run.out, "");
      core::Json err = run.Doc()["error"];
      EXPECT_EQ(err["type"], "internal_error");
      ASSERT_TRUE(err["details"].is_string());
      EXPECT_NE(err["details"].get<std::string>().find(path), std::string::npos);
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(DraftSaveTest, ArgumentCounts) {
  std::string path = WritePayload(dir, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string rawError;
  };
  // Flags do not count as arguments: the last case has a path, "x" and --dry-run, and reports 2.
  std::vector<Case> cases = {
      {{"draft", "save"}, "accepts 1 arg(s), received 0"},
      {{"draft", "save", path, path}, "accepts 1 arg(s), received 2"},
      {{"draft", "save", path, "x", "--dry-run"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rawError);
    EXPECT_EQ(ExpectUsageError(RunVmer(c.args))["details"]["rawError"], c.rawError);
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(DraftSaveTest, ServiceErrorsPassThrough) {
  std::string path = WritePayload(dir, R"({"title":"x"})");
  // setKeyHint says whether the error should offer the command that sets a new key.
  struct Case {
    Reply reply;
    int code;
    std::string message;
    bool setKeyHint;
  };
  // The hint does not depend on status 401 alone: "token expired" with status 500 earns it too. An
  // HTML error page becomes the message as it is, whereas a reply in the success range must be a
  // JSON object, so the array [1,2] is rejected like HTML.
  std::vector<Case> cases = {
      {Reply::Json(R"({"statusCode":4001,"message":"草稿已满","code":"D1"})"), 1, "草稿已满",
       false},
      {Reply::Json(R"({"message":"Unauthorized"})", 401), 1, "Unauthorized", true},
      {Reply::Json(R"({"message":"token expired"})", 500), 1, "token expired", true},
      {Reply::Text("<html>bad gateway</html>", 502, "text/html"), 1, "<html>bad gateway</html>",
       false},
      {Reply::Text("<html>", 200, "text/html"), 1, "API response was not valid JSON", false},
      {Reply::Json("[1,2]"), 1, "API response was not valid JSON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    env.service.On("PUT", "/taskSets/drafts", c.reply);
    CliRun run = RunVmer({"draft", "save", path});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["type"], "remote_error");
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err.contains("nextCommand"), c.setKeyHint);
    EXPECT_EQ(run.err.find("test-api-key"), std::string::npos);
  }

  // Replaces the base URL until the end of the test with a port where nothing listens, so this
  // failure comes from the connection and not from a reply.
  testing::ScopedBaseURL closed("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) +
                                "/api");
  CliRun down = RunVmer({"draft", "save", path});
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.Doc()["error"]["message"], "HTTP request failed");
}

TEST_F(DraftSaveTest, HelpOfTheFamily) {
  // A bare family name, an unknown word after it and "help draft" lead to the same page with code
  // 0; the unknown word is not an error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"draft"}, std::vector<std::string>{"draft", "anything"},
        std::vector<std::string>{"help", "draft"}}) {
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    core::Json data = run.Doc()["data"];
    EXPECT_EQ(data["commandPath"], "vmer draft");
    EXPECT_EQ(data["short"], "管理Mivora草稿");
    EXPECT_EQ(data["subcommands"], J(R"(["save"])"));
  }
  core::Json save = RunVmer({"draft", "save", "--help"}).Doc()["data"];
  EXPECT_EQ(save["use"], "vmer draft save <payload.json> [flags]");
  EXPECT_EQ(save["short"], "保存为Mivora草稿");
  EXPECT_EQ(save["flags"], J(R"(["debug","dry-run","help","json"])"));
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

}  // namespace
}  // namespace vmer
