// The table of next commands: filling placeholders, and every command the
// program can print for the agent to run next runs as printed once its
// placeholders are filled (against the fake service, on the shipped project).
#include "core/next_command.hpp"

#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/media_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace vmer::testing {
namespace {

using core::Json;
using core::next::FillCommand;

TEST(NextCommandTest, FillReplacesOnlyTheNamedPlaceholdersOnce) {
  EXPECT_EQ(FillCommand(core::next::kSchemaFields, {{"platform", "抖音"}, {"type", "video"}}),
            "vmer schema fields 抖音 video");
  EXPECT_EQ(
      FillCommand(core::next::kPublishLocal, {{"type", "video"}, {"platform", "douyin"}}),
      "vmer publish video douyin <payload.json> --publish-channel local --client-id <clientId>");
  // A value that looks like a placeholder is not filled again.
  EXPECT_EQ(
      FillCommand("vmer schema fields <platform> <type>", {{"platform", "<type>"}, {"type", "x"}}),
      "vmer schema fields <type> x");
  EXPECT_EQ(FillCommand("a <b", {{"b", "c"}}), "a <b");
  EXPECT_EQ(FillCommand("vmer upload --file <name>.mp4", {{"name", "/tmp/reel"}}),
            "vmer upload --file /tmp/reel.mp4");
}

TEST(NextCommandTest, EveryEntryIsAVmerCommandLine) {
  for (std::string_view c : core::next::kAll) {
    SCOPED_TRACE(std::string(c));
    EXPECT_EQ(c.rfind("vmer ", 0), 0u);
    EXPECT_EQ(c.find("  "), std::string_view::npos);
  }
}

// The command line with its optional parts ("[--query 关键词]") left out, or
// kept with the brackets removed and the first of alternatives ("a|b").
std::string Optional(std::string_view line, bool keep) {
  std::string out;
  bool inside = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '[') {
      inside = true;
    } else if (c == ']') {
      inside = false;
    } else if (inside && !keep) {
      continue;
    } else if (inside && c == '|') {
      while (i + 1 < line.size() && line[i + 1] != ']' && line[i + 1] != ' ') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

class NextCommandWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeVideo(work / "reel-01.mp4"));
    ASSERT_TRUE(MakeImage(work / "cover.jpg", "64x48"));
    WriteFile(work / "payload.json", ReadFile(SourceDir() + "/examples/douyin-video.json"));
    FakeService& s = env.service;
    s.On("GET", "/v2/platform/accounts",
         Reply::Json(R"({"data":{"list":[{"platformAccountId":"dy-demo-account-01",
           "platformAccountName":"门店号","status":1}],"totalSize":1,"page":1,"size":50}})"));
    for (const char* resource : {"location", "music", "goods", "challenges"}) {
      s.On("GET", std::string("/platform-accounts/dy-demo-account-01/") + resource,
           Reply::Json(
               R"({"data":{"list":[{"mivoraId":"1","mivoraName":"一","raw":{"id":"1"}}]}})"));
    }
    s.On("POST", "/taskSets/v2", Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})"));
    s.On("GET", "/v2/taskSets", Reply::Json(R"({"data":{"list":[]}})"));
    // Published on its account: a wait for it ends at once.
    s.On("GET", "/v2/taskSets/ts-1/tasks",
         Reply::Json(R"({"data":{"list":[{"platformAccountId":"dy-demo-account-01",
           "status":"success"}]}})"));
    s.ServeUploads("cloud-publish/walk/", {"reel-01.mp4", "cover.jpg"});
  }

  // Runs one printed command line with its placeholders filled.
  void ExpectRuns(std::string_view printed) {
    std::string filled = FillCommand(printed, {{"platform", "douyin"},
                                               {"type", "video"},
                                               {"payload.json", work / "payload.json"},
                                               {"apiKey", "test-api-key"},
                                               {"clientId", "client-1"},
                                               {"file_path_or_url", work / "cover.jpg"},
                                               {"file_path", work / "cover.jpg"},
                                               {"ascii_video_name", work / "reel-01"},
                                               {"account_id", "dy-demo-account-01"},
                                               {"task_set_id", "ts-1"}});
    for (bool keep : {false, true}) {
      std::string line = Optional(filled, keep);
      SCOPED_TRACE(line);
      ASSERT_EQ(line.find('<'), std::string::npos) << "a placeholder the walk cannot fill";
      std::vector<std::string> words = SplitCommandLine(line);
      // Each printed command runs as a first publish would: the publishes
      // of earlier lines are forgotten.
      for (const char* file :
           {"publish-journal.db", "publish-journal.db-wal", "publish-journal.db-shm"}) {
        std::filesystem::remove(env.home.Path() + "/.vmer/" + file);
      }
      CliRun run = RunVmer(std::vector<std::string>(words.begin() + 1, words.end()));
      EXPECT_NE(run.code, 2) << run.err;
      EXPECT_EQ(run.code, 0) << run.err;
      if (filled == line) break;
    }
  }

  ServiceEnv env;
  ScopedEnv project{"MIVORA_PROJECT_DIR", SourceDir()};
  ScopedEnv skill{"MIVORA_SKILL_DIR", SourceDir() + "/skills/mivora"};
  TempDir work;
  ScopedCwd cwd{work.path()};
};

TEST_F(NextCommandWalk, EveryTableEntryRunsOnceFilled) {
  for (std::string_view printed : core::next::kAll) ExpectRuns(printed);
}

// The help lines and command suggestions of parser failures are built from
// the command tree; the commands they print run too. (An unknown word under
// "query" close to "records" is sent to "vmer query records", which needs
// --limit: a suggestion names a command path, not a whole command line.)
TEST_F(NextCommandWalk, ParserFailuresPointToRunnableCommands) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"acounts"},
                                             {"schema", "feilds", "douyin", "video"},
                                             {"schema", "fields", "douyin"},
                                             {"accounts", "list", "--colour", "red"},
                                             {"validate", "video", "抖音", "payload.json"}}) {
    SCOPED_TRACE(args.front());
    CliRun failed = RunVmer(args);
    ASSERT_EQ(failed.code, 2) << failed.err;
    std::string next = failed.Doc()["error"].value("nextCommand", "");
    ASSERT_FALSE(next.empty()) << failed.err;
    ExpectRuns(next);
  }
}

}  // namespace
}  // namespace vmer::testing
