/*
 * Drives the vmer command line through its skill and update commands and checks exit code, both
 * output streams and the files left behind. The fixture builds a skill package and points HOME,
 * PATH and the MIVORA variables at temporary directories, so a run sees only what the test put
 * there. Fake installers written into the bin directory record their arguments, which shows
 * whether and how a command called them. The stamp file links the commands: a successful sync
 * writes the installed version, and show and update read it to report the sync state.
 */
#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace vmer::cmd {
namespace {

namespace fs = std::filesystem;
using core::Json;
using vmer::testing::CliRun;
using vmer::testing::ReadFile;
using vmer::testing::RunVmer;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// GoogleTest builds a new fixture for each test, so a test starts with no stamp, no tools and no
// recorded arguments. Members are initialised in declaration order, so the directories must stay
// above the paths and environment overrides built from them.
class SkillCommandTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir bin;
  TempDir project;
  std::string skillDir = project / "skills/mivora";
  // Sits in the same directory as the config file named by MIVORA_CONFIG below.
  std::string stamp = home / "conf/skills.stamp";
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv configEnv{"MIVORA_CONFIG", home / "conf/config.json"};
  ScopedEnv projectEnv{"MIVORA_PROJECT_DIR", std::nullopt};
  ScopedEnv skillEnv{"MIVORA_SKILL_DIR", skillDir};
  // With only this directory on PATH, an npx or skills installed on the machine can't be picked
  // up. Tool bodies must therefore keep to shell builtins such as echo and exit.
  ScopedEnv pathEnv{"PATH", bin.path()};
  // The fake tool inherits this variable and writes to the path it names, so the existence of
  // args.txt shows that a tool ran.
  ScopedEnv recordEnv{"FAKE_RECORD", home / "args.txt"};

  void SetUp() override { vmer::testing::WriteSkillPackage(skillDir, "v3.2.2"); }

  // Installs an executable script that writes its own path and then its arguments, one per line,
  // before running the body. The redirection truncates the record, so only the last call is kept.
  // The arguments are recorded even if the body exits with an error.
  void Tool(const std::string& name, const std::string& body) {
    std::string path = bin / name;
    WriteFile(
        path,
        "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_RECORD\"\n" +
            body);
    ::chmod(path.c_str(), 0755);
  }

  // Expects the JSON document alone; callers whose output starts with installer text cut that off
  // first.
  static Json Envelope(const std::string& text) { return Json::parse(text); }
};

TEST_F(SkillCommandTest, ShowAndTheGroupPrintTheSameReport) {
  // The surplus words are accepted and leave no trace, since the output must equal that of the
  // bare group.
  CliRun show = RunVmer({"skill", "show", "extra", "args"});
  ASSERT_EQ(show.code, 0) << show.err;
  CliRun group = RunVmer({"skill"});
  ASSERT_EQ(group.code, 0) << group.err;
  EXPECT_EQ(show.out, group.out);
  Json doc = Envelope(show.out);
  EXPECT_EQ(doc["action"], "skill.show");
  // Holds even though the skill state is "missing" in this run.
  EXPECT_FALSE(doc.contains("_notice"));
  // The printed commands quote the directory for pasting into a shell; sync passes it to the
  // installer as a plain argument without quotes.
  const std::string local = "npx skills add \"" + skillDir + "\" -y";
  const std::string global = "npx skills add \"" + skillDir + "\" -g -y";
  // This comparison ignores key order: skillsStatus is listed here as current, inSync, state,
  // target, yet the text check below finds target second. Order therefore needs the searches in
  // the raw output.
  EXPECT_EQ(
      doc["data"],
      Json({{"cliVersion", "3.2.2"},
            {"entrypoints",
             {"vmer doctor", "vmer config get", "vmer accounts", "vmer upload", "vmer validate",
              "vmer publish"}},
            {"install", {{"global", {global}}, {"local", {local}}}},
            {"installMode", "cli-first-skill-second"},
            {"name", "mivora"},
            {"recommended", {{"global", "vmer skill sync --global"}, {"local", "vmer skill sync"}}},
            {"skillDir", skillDir},
            {"skillFile", skillDir + "/SKILL.md"},
            {"skillsStatus",
             {{"current", ""}, {"inSync", false}, {"state", "missing"}, {"target", "v3.2.2"}}},
            {"summary",
             {"先安装 vmer CLI，再安装 mivora skill，供 AI agent 读取技能后调用 vmer。",
              "技能文件负责约束工作流与命令选择，真正执行统一走 vmer CLI。"}},
            {"sync",
             {{"commands", {"vmer skill sync", "vmer skill sync --global", local, global}},
              {"when", {"SKILL.md 版本更新后", "SKILL.md 或 references/workflows 发生变化后"}}}},
            {"version", "v3.2.2"}}));
  // Data keys in byte order; the status record in its field order.
  EXPECT_NE(show.out.find("\"installMode\": \"cli-first-skill-second\",\n    \"name\""),
            std::string::npos);
  EXPECT_NE(show.out.find(
                "\"skillsStatus\": {\n      \"current\": \"\",\n      \"target\": \"v3.2.2\",\n"
                "      \"inSync\": false,\n      \"state\": \"missing\"\n    },\n    \"summary\""),
            std::string::npos);
}

TEST_F(SkillCommandTest, ShowFailures) {
  {
    // The inner scope ends this override, so the second half of the test works on the fixture's
    // package again.
    ScopedEnv env("MIVORA_SKILL_DIR", project / "nowhere");
    CliRun r = RunVmer({"skill", "show"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.Doc()["error"]["details"],
              "open " + (project / "nowhere/SKILL.md") + ": no such file or directory");
  }
  // The package is still found, but its version can't be read, so the failure is a validation
  // error with exit code 2 rather than the 5 of an unreadable file.
  WriteFile(skillDir + "/SKILL.md", "no frontmatter\n");
  CliRun r = RunVmer({"skill", "show"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // Comparing the full text fixes key order and indentation too. Here details is an object, while
  // the open failure above gives a plain string.
  EXPECT_EQ(
      r.err,
      "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
      "    \"type\": \"validation_error\",\n    \"code\": \"MIVORA_USAGE_ERR\",\n"
      "    \"category\": \"skill_validation\",\n    \"message\": \"skill version not found\",\n"
      "    \"retryable\": true,\n    \"details\": {\n      \"skillDir\": \"" +
          skillDir + "\"\n    }\n  }\n}\n");
}

TEST_F(SkillCommandTest, SkillNotFound) {
  ScopedEnv env("MIVORA_SKILL_DIR", std::nullopt);
  // The working directory and PWD both name home, which holds no skills/mivora, so the lookup
  // finds nothing whichever of the two it uses.
  vmer::testing::ScopedCwd cwd(home.path());
  ScopedEnv pwd("PWD", home.path());
  // No installer exists here either, yet sync and update report the missing skill, so the package
  // is located before the installer is looked for.
  for (auto args : std::vector<std::vector<std::string>>{
           {"skill"}, {"skill", "check"}, {"skill", "sync"}, {"update"}}) {
    CliRun r = RunVmer(args);
    EXPECT_EQ(r.code, 2);
    Json err = r.Doc()["error"];
    EXPECT_EQ(err["category"], "skill_not_found");
    EXPECT_EQ(err["message"], "failed to locate \"skills/mivora\"");
  }
}

TEST_F(SkillCommandTest, SyncRunsTheInstallerThenPrintsItsEnvelope) {
  // Writing to both streams shows that the installer's stdout and stderr reach the matching
  // streams of vmer.
  Tool("npx", "echo 'Installing skill'\necho 'npm warn' >&2\n");
  CliRun r = RunVmer({"skill", "sync", "--global"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "npm warn\n");
  const std::string prefix = "Installing skill\n";
  ASSERT_TRUE(r.out.starts_with(prefix));
  Json doc = Envelope(r.out.substr(prefix.size()));
  EXPECT_EQ(doc["action"], "skill.sync");
  // The installer is reported by its full path. The first -y answers the prompt of npx itself, the
  // last one belongs to the skills command, and -g comes from --global.
  EXPECT_EQ(doc["data"],
            Json({{"command", {bin / "npx", "-y", "skills", "add", skillDir, "-g", "-y"}},
                  {"global", true},
                  {"installed", true},
                  {"name", "mivora"},
                  {"skillDir", skillDir},
                  {"version", "v3.2.2"}}));
  EXPECT_EQ(ReadFile(stamp), "v3.2.2\n");
  // The arguments really received must match the command reported in the envelope.
  EXPECT_EQ(ReadFile(home / "args.txt"),
            bin / "npx" + "\n-y\nskills\nadd\n" + skillDir + "\n-g\n-y\n");

  // Now in sync: show reports it.
  Json show = Envelope(RunVmer({"skill", "show"}).out);
  EXPECT_EQ(show["data"]["skillsStatus"]["state"], "in_sync");
}

TEST_F(SkillCommandTest, SyncFailures) {
  // The bin directory is still empty, so there is neither a skills nor an npx to run.
  CliRun missing = RunVmer({"skill", "sync"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.Doc()["error"]["category"], "missing_dependency");
  EXPECT_EQ(missing.Doc()["error"]["nextCommand"], "node --version");

  // An older version is stored first so that a stamp wrongly written after the failed install
  // would show.
  WriteFile(stamp, "1.0\n");
  Tool("skills", "echo 'partial'\nexit 3\n");
  CliRun failed = RunVmer({"skill", "sync"});
  // The installer's status 3 doesn't become the exit code of vmer, which is 5; it survives only in
  // the details.
  EXPECT_EQ(failed.code, 5);
  // Output printed before the failure is kept, and no envelope follows it on stdout.
  EXPECT_TRUE(failed.out == "partial\n") << failed.out;
  Json err = failed.Doc()["error"];
  EXPECT_EQ(err["message"], "Failed to run command");
  EXPECT_EQ(err["details"], "exit status 3");
  EXPECT_EQ(ReadFile(stamp), "1.0\n");
}

TEST_F(SkillCommandTest, UpdateCheckTouchesNothing) {
  // A working installer is available, so the missing args.txt at the end means it wasn't called,
  // not that it couldn't be.
  Tool("skills", "exit 0\n");
  WriteFile(stamp, "3.2.1\n");
  CliRun r = RunVmer({"update", "--check", "--global"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json doc = Envelope(r.out);
  EXPECT_EQ(doc["action"], "update");
  // Exact equality also rules out the "after" and "skillSync" keys that a real update adds. The
  // current version appears as stored, without a leading v and without the newline.
  EXPECT_EQ(
      doc["data"],
      Json(
          {{"action", "checked"},
           {"before",
            {{"current", "3.2.1"}, {"inSync", false}, {"state", "stale"}, {"target", "v3.2.2"}}},
           {"cliUpdate",
            {{"changelog", "CHANGELOG.md"},
             {"commands",
              {"npm install -g @mivoramail/cli@latest", "vmer --version", "vmer skill sync"}},
             {"message",
              "当前命令会检查 CLI/skill 状态并同步 skill；如果 CLI 通过 npm 安装，推荐使用 npm 全局更新到最新版本。"},
             {"supported", false}}},
           {"cliVersion", "3.2.2"},
           {"skillDir", skillDir},
           {"skillVersion", "v3.2.2"}}));
  EXPECT_EQ(ReadFile(stamp), "3.2.1\n");
  EXPECT_FALSE(fs::exists(home / "args.txt"));
}

TEST_F(SkillCommandTest, UpdateSyncsAndReportsBeforeAndAfter) {
  Tool("skills", "echo 'added'\n");
  CliRun r = RunVmer({"update"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("added\n{"));
  // Six is the length of "added\n", the installer's output in front of the envelope.
  Json data = Envelope(r.out.substr(6))["data"];
  EXPECT_EQ(data["action"], "updated");
  // No stamp exists before the run; the sync then writes v3.2.2, which makes "after" in sync.
  EXPECT_EQ(data["before"]["state"], "missing");
  EXPECT_EQ(
      data["after"],
      Json({{"current", "v3.2.2"}, {"inSync", true}, {"state", "in_sync"}, {"target", "v3.2.2"}}));
  EXPECT_EQ(data["skillSync"], Json({{"global", false}, {"ran", true}}));
  // With a skills executable on PATH it is called directly, without the npx prefix, and without -g
  // because --global wasn't given.
  EXPECT_EQ(ReadFile(home / "args.txt"), bin / "skills" + "\nadd\n" + skillDir + "\n-y\n");
  // "after" follows "action" in byte order; records keep field order.
  EXPECT_NE(
      r.out.find("\"data\": {\n    \"action\": \"updated\",\n    \"after\": {\n      \"current\""),
      std::string::npos);

  // Unlike skill show and skill check, update rejects surplus words.
  CliRun extra = RunVmer({"update", "now"});
  EXPECT_EQ(extra.code, 2);
}

TEST_F(SkillCommandTest, CheckPrintsTheReportOrThePackageError) {
  CliRun ok = RunVmer({"skill", "check", "ignored"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  Json doc = Envelope(ok.out);
  EXPECT_EQ(doc["action"], "skill.check");
  EXPECT_EQ(doc["data"]["valid"], true);
  EXPECT_EQ(doc["data"]["invalidChecks"], 0);
  // A valid package leaves the issues key out altogether instead of printing an empty list.
  EXPECT_EQ(ok.out.find("\"issues\""), std::string::npos);
  EXPECT_NE(
      ok.out.find("\"data\": {\n    \"skillDir\": \"" + skillDir + "\",\n    \"valid\": true,"),
      std::string::npos);

  // The link is resolved against the directory of the file that holds it, so gone.md in
  // references/x.md becomes references/gone.md, which doesn't exist.
  WriteFile(skillDir + "/references/x.md", "[gone](gone.md)");
  CliRun bad = RunVmer({"skill", "check"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  Json err = bad.Doc()["error"];
  EXPECT_EQ(err["message"], "skill package check failed");
  EXPECT_EQ(err["category"], "skill_validation");
  EXPECT_EQ(err["nextCommand"], "vmer skill check");
  // On failure the report moves into the error details and stdout stays empty.
  EXPECT_EQ(err["details"]["invalidChecks"], 1);
  EXPECT_EQ(err["details"]["links"]["issues"],
            Json::array({{{"file", "references/x.md"},
                          {"link", "gone.md"},
                          {"target", "references/gone.md"},
                          {"error", "stat " + skillDir +
                                        "/references/gone.md: no such file or directory"}}}));
  EXPECT_NE(bad.err.find("\"details\": {\n      \"skillDir\": \"" + skillDir +
                         "\",\n      \"valid\": false,"),
            std::string::npos);
}

TEST_F(SkillCommandTest, RootHelpListsTheFamilies) {
  Json subcommands = RunVmer({}).Doc()["data"]["subcommands"];
  // Only presence is checked, so other root commands can be added without touching this test; the
  // lists below are exact.
  for (const char* name : {"doctor", "skill", "update"}) {
    EXPECT_NE(std::find(subcommands.begin(), subcommands.end(), Json(name)), subcommands.end())
        << name;
  }
  Json skill = RunVmer({"skill", "--help"}).Doc()["data"];
  EXPECT_EQ(skill["subcommands"], Json::array({"check", "show", "sync"}));
  EXPECT_EQ(skill["short"], "显示 AI agent 技能安装与同步信息");
  // The help command, --help and -h all give the same kind of JSON document.
  Json sync = RunVmer({"help", "skill", "sync"}).Doc()["data"];
  EXPECT_EQ(sync["flags"], Json::array({"debug", "global", "help", "json"}));
  Json update = RunVmer({"update", "-h"}).Doc()["data"];
  EXPECT_EQ(update["flags"], Json::array({"check", "debug", "global", "help", "json"}));
  EXPECT_EQ(update["short"], "检查当前 CLI/skill 状态，并同步 AI skill");
}

}  // namespace
}  // namespace vmer::cmd
