/*
 * Runs the doctor command against throwaway home and project folders and checks its exit code, its
 * JSON report and its error output. The fixture writes a config file holding a key, pins the
 * environment variables the command reads and moves the process into the project folder. Tests
 * then change files, variables or the working directory and run doctor again, so one test can
 * follow several states of the same folders. Runs go through the fixture's helper, which also
 * searches both output streams for the stored key. Failures are expected on stderr, with stdout
 * left empty where it is checked.
 */
#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vmer::cmd {
namespace {

namespace fs = std::filesystem;
using core::Json;
using vmer::testing::CliRun;
using vmer::testing::RunVmer;
using vmer::testing::ScopedCwd;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// Distinctive enough that finding it in the output can only mean the stored key was printed.
constexpr const char* kSecret = "sk-doctor-secret";

// Member order matters here. The two folders come first because later initialisers read their
// paths, and since C++ destroys members in reverse, the working directory and variable guards go
// before the folders they point into.
class DoctorTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir project;
  // Lies under the folder that HOME is set to, which is how the command finds it while the config
  // variable is unset.
  std::string configPath = home / ".vmer/config.json";
  ScopedEnv homeEnv{"HOME", home.path()};
  // nullopt stands for an unset variable. Without these four guards, values from the developer's
  // own shell could change the report.
  ScopedEnv configEnv{"MIVORA_CONFIG", std::nullopt};
  ScopedEnv projectEnv{"MIVORA_PROJECT_DIR", std::nullopt};
  ScopedEnv skillEnv{"MIVORA_SKILL_DIR", std::nullopt};
  ScopedEnv apiKeyEnv{"MIVORA_API_KEY", std::nullopt};
  // Optional because a test may change folder midway: RunIn drops the old guard and builds a new
  // one in place.
  std::optional<ScopedCwd> cwd;
  std::optional<ScopedEnv> pwd;

  // Doctor fails without a schemas folder, so the passing tests depend on this one; the workflows
  // folder feeds the workflowDocsPath and workflowsOK members.
  void SetUp() override {
    fs::create_directories(project / "schemas");
    fs::create_directories(project / "references/workflows");
    WriteFile(configPath, std::string("{\"apiKey\": \"") + kSecret + "\"}");
    RunIn(project.path());
  }

  // Releases the old guards in reverse order of creation before making new ones. PWD is set along
  // with the directory because changing a process's directory does not update that variable, and
  // the two would otherwise disagree about where the command runs.
  void RunIn(const std::string& dir) {
    pwd.reset();
    cwd.reset();
    cwd.emplace(dir);
    pwd.emplace("PWD", dir);
  }

  // The stray word "ignored" goes into each run, which also shows that doctor accepts extra
  // arguments. The leak checks use EXPECT because gtest's fatal ASSERT macros need a function
  // returning void.
  CliRun Doctor(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"doctor", "ignored"};
    args.insert(args.end(), flags.begin(), flags.end());
    CliRun r = RunVmer(args);
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
    return r;
  }
};

TEST_F(DoctorTest, ReportWithoutSkillFolder) {
  CliRun r = Doctor();
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["action"], "doctor");
  // The whole object is compared, so a member added to or dropped from the report fails here. The
  // local channel is unconfigured because the config holds no client id, while the cloud channel
  // is configured with just a key.
  EXPECT_EQ(
      doc["data"],
      Json(
          {{"apiKeyPresent", true},
           {"apiKeySource", "configFile"},
           {"apiUrl", VMER_TEST_API_URL},
           // No journal yet: the first publish makes it.
           {"journal",
            {{"engine", "sqlite"},
             {"entries", 0},
             {"location", (fs::path(configPath).parent_path() / "publish-journal.db").string()},
             {"reachable", true}}},
           {"localPublishClientId", ""},
           {"projectDir", project.path()},
           {"publishChannelReadiness",
            {{"cloud",
              {{"configured", true},
               {"note",
                "云发布是否需要平台代理，取决于目标平台账号配置；正式发布前建议先执行 accounts list 确认可用账号，再结合 prepare 结果确认前置数据。"}}},
             {"local",
              {{"clientId", ""},
               {"configured", false},
               {"note", "本机发布需要可用 clientId，且Mivora客户端在线。"}}}}},
           {"schemaDir", project / "schemas"},
           {"schemaDirOK", true},
           {"workDir", project.path()},
           {"workflowDocsPath", project / "references/workflows"},
           {"workflowsOK", true}}));
  // An unresolved skill folder is a notice and not a failure: the run above still exits with 0.
  EXPECT_EQ(
      doc["_notice"],
      Json(
          {{"skills",
            {{"message",
              "未能自动定位 \"skills/mivora\" 目录；如需检查或同步 skill，请设置 MIVORA_SKILL_DIR。"},
             {"state", "unknown"},
             {"target", "unknown"},
             {"type", "skills_path_unresolved"}}}}));
  // The notice rides after the data.
  EXPECT_NE(r.out.find("  },\n  \"_notice\": {\n    \"skills\": {\n      \"message\""),
            std::string::npos);
}

// Takes one skill package through three stamp states: no stamp gives "missing", an equal version
// gives null, and a different version gives "stale".
TEST_F(DoctorTest, SkillFolderWithAndWithoutStamp) {
  vmer::testing::WriteSkillPackage(project / "skills/mivora", "3.2.2");
  // SetUp already made references/workflows, so both candidates now exist, and the report is
  // expected to prefer this one.
  fs::create_directories(project / "workflows");
  WriteFile(configPath,
            std::string("{\"apiKey\": \"") + kSecret + "\", \"localPublishClientId\": \"c-1\"}");
  // Two levels below the project root: the schemas, workflows and skill folders must be found by
  // searching upwards, while workDir stays the starting folder.
  fs::create_directories(project / "a/b");
  RunIn(project / "a/b");

  CliRun r = Doctor();
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["data"]["workflowDocsPath"], project / "workflows");
  EXPECT_EQ(doc["data"]["workDir"], project / "a/b");
  EXPECT_EQ(doc["data"]["publishChannelReadiness"]["local"]["configured"], true);
  EXPECT_EQ(doc["data"]["publishChannelReadiness"]["local"]["clientId"], "c-1");
  const std::string dir = project / "skills/mivora";
  // With no stamp, current is empty and target is the version the package was written with. The
  // folder is quoted inside the commands so that a path with spaces remains one argument.
  EXPECT_EQ(doc["_notice"]["skills"],
            Json({{"command", "vmer skill sync"},
                  {"current", ""},
                  {"fallbackCommands",
                   {"npx skills add \"" + dir + "\" -y", "npx skills add \"" + dir + "\" -g -y"}},
                  {"message", "本地 AI skill 与记录的 skill 版本未同步，请重新安装技能包。"},
                  {"state", "missing"},
                  {"target", "3.2.2"},
                  {"type", "skills_out_of_sync"}}));

  // The leading "v" and the trailing newline must not count as a difference from 3.2.2.
  WriteFile(home / ".vmer/skills.stamp", "v3.2.2\n");
  CliRun synced = Doctor();
  ASSERT_EQ(synced.code, 0) << synced.err;
  // Matches raw text because it must show that the skills member is printed as null instead of
  // being dropped, and that the notice is the last member of the document.
  EXPECT_NE(synced.out.find("  \"_notice\": {\n    \"skills\": null\n  }\n}\n"), std::string::npos);

  WriteFile(home / ".vmer/skills.stamp", "3.1.0\n");
  EXPECT_EQ(Json::parse(Doctor().out)["_notice"]["skills"]["state"], "stale");
}

TEST_F(DoctorTest, SkillFolderErrorsAreReturned) {
  // Naming the folder explicitly turns an unusable one into an error, where a failed automatic
  // search gives a notice. The folder does not exist yet, hence code 5.
  ScopedEnv env("MIVORA_SKILL_DIR", project / "skills/mivora");
  CliRun missing = Doctor();
  EXPECT_EQ(missing.code, 5);
  EXPECT_EQ(missing.out, "");

  // Now the folder and its SKILL.md exist but carry no version, so the failure moves from code 5
  // to code 2.
  WriteFile(project / "skills/mivora/SKILL.md", "# no version\n");
  CliRun noVersion = Doctor();
  EXPECT_EQ(noVersion.code, 2);
  EXPECT_EQ(noVersion.Doc()["error"]["message"], "skill version not found");
}

TEST_F(DoctorTest, WithoutAnApiKey) {
  vmer::testing::WriteSkillPackage(project / "skills/mivora");
  // A key made of blanks counts as missing. The client id and skill package are in place, so the
  // key is the one thing lacking.
  WriteFile(configPath, "{\"apiKey\": \"  \", \"localPublishClientId\": \"c-1\"}");
  CliRun r = Doctor();
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
      "    \"type\": \"auth_error\",\n    \"code\": \"MIVORA_AUTH_ERR\",\n"
      "    \"category\": \"auth_error\",\n    \"message\": \"Missing apiKey configuration\",\n"
      "    \"hint\": \"请先执行 vmer config set-api-key <apiKey> 完成 CLI 初始化。\",\n"
      "    \"nextCommand\": \"vmer config set-api-key <apiKey>\"\n  }\n}\n");
  // No config file at all must end in the same code as a blank key.
  fs::remove(configPath);
  EXPECT_EQ(Doctor().code, 3);
}

// The report names where the key in use comes from, never the key.
TEST_F(DoctorTest, ReportsWhichApiKeyIsInUse) {
  // An unset and a blank variable both fall back to the stored key, while a non-blank one wins
  // over it. In the failing case source serves only as trace text, since there is no report to
  // compare.
  struct Case {
    std::string stored;
    std::optional<std::string> env;
    int code;
    std::string source;
  } cases[] = {
      {kSecret, std::nullopt, 0, "configFile"},
      {kSecret, "  ", 0, "configFile"},
      {kSecret, "sk-env-secret", 0, "MIVORA_API_KEY"},
      {"", "sk-env-secret", 0, "MIVORA_API_KEY"},
      {"", std::nullopt, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.env.value_or("(unset)"));
    WriteFile(configPath, "{\"apiKey\": \"" + c.stored + "\"}");
    // Lives for one pass of the loop, so a key set for one case does not carry over to the next.
    ScopedEnv env("MIVORA_API_KEY", c.env);
    CliRun r = Doctor();
    // The helper looks for the stored key alone, so the key from the environment needs its own
    // search.
    EXPECT_EQ(r.out.find("sk-env-secret"), std::string::npos);
    ASSERT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.Doc()["data"]["apiKeySource"], c.source);
    }
  }
}

// --online tries the key in use with one read; without it nothing is sent.
TEST_F(DoctorTest, OnlineTriesTheKeyInUse) {
  vmer::testing::FakeService service;
  vmer::testing::ScopedBaseURL baseURL(service.BaseURL());
  service.On("GET", "/v2/platform/accounts", vmer::testing::Reply::Json(R"({"data":[]})"));
  // Requests add up over the test: 0 after this run, 1 after the accepted online run, 2 after the
  // refused one.
  EXPECT_EQ(Doctor().code, 0);
  EXPECT_EQ(service.RequestCount(), 0u);

  CliRun r = Doctor({"--online"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.Doc()["data"]["online"],
      Json({{"apiKeyAccepted", true}, {"request", "GET /v2/platform/accounts?page=1&size=1"}}));
  ASSERT_EQ(service.RequestCount(), 1u);
  // The key is the entire header value, with no scheme word in front.
  EXPECT_EQ(service.LastRequest().Header("Authorization"), kSecret);

  // From here the variable overrides the stored key; the header check at the end shows that the
  // online request follows the same choice.
  ScopedEnv env("MIVORA_API_KEY", "sk-env-secret");
  service.On("GET", "/v2/platform/accounts",
             vmer::testing::Reply::Json(R"({"message":"Unauthorized"})", 401));
  CliRun rejected = Doctor({"--online"});
  // The service's refusal as every command reports it: its status and the
  // command that sets a new key.
  EXPECT_EQ(rejected.code, 1);
  // A refused key yields no partial report: stdout stays empty although the local checks passed in
  // the runs before.
  EXPECT_EQ(rejected.out, "");
  EXPECT_EQ(rejected.Doc()["error"]["details"]["httpStatus"], 401);
  EXPECT_EQ(rejected.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(rejected.err.find("sk-env-secret"), std::string::npos);
  // One more request than before, so a refusal is not retried.
  ASSERT_EQ(service.RequestCount(), 2u);
  EXPECT_EQ(service.LastRequest().Header("Authorization"), "sk-env-secret");
}

TEST_F(DoctorTest, OutsideAProjectFolder) {
  TempDir elsewhere;
  RunIn(elsewhere.path());
  CliRun r = Doctor();
  EXPECT_EQ(r.code, 2);
  Json err = r.Doc()["error"];
  EXPECT_EQ(err["message"], "schema directory not found");
  // The error names the path that was tried, built from the working directory.
  EXPECT_EQ(err["details"], elsewhere / "schemas");
  EXPECT_EQ(
      err["hint"],
      "请确认当前目录位于项目内，或 vmer 可执行文件位于项目目录中；也可显式设置 MIVORA_PROJECT_DIR。");
  EXPECT_EQ(err["nextCommand"], "vmer schema list");
  EXPECT_EQ(err["retryable"], true);

  // This folder exists but has no schemas. Set explicitly it fails as a project directory, with a
  // different message from the automatic search above.
  ScopedEnv env("MIVORA_PROJECT_DIR", elsewhere.path());
  EXPECT_EQ(Doctor().Doc()["error"]["message"], "project directory not found");
}

}  // namespace
}  // namespace vmer::cmd
