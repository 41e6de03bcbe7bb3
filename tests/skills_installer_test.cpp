/*
 * Runs SyncSkill and ResolveSkillsRunner against shell scripts that take the place of skills and
 * npx on a PATH holding nothing else. A script records how it was called and then prints, fails,
 * hangs or edits the package, and the tests compare that record, the passed-through output and the
 * version stamp with what SyncSkill returns. The stamp is the state that matters: it must be
 * written after a successful install and keep its old value after a failure or timeout.
 */
#include "skills/installer.hpp"

#include "skills/stamp.hpp"
#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace vmer::skills {
namespace {

using core::Json;
using vmer::testing::ReadFile;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// A fake installer on PATH that records its arguments one per line.
class InstallerTest : public ::testing::Test {
 protected:
  // Declaration order matters: members are initialized from top to bottom, so the folders must
  // exist before the paths and environment settings built from them.
  TempDir home;
  TempDir bin;
  TempDir project;
  std::string skillDir = project / "skills/mivora";
  std::string record = home / "args.txt";
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv configEnv{"MIVORA_CONFIG", std::nullopt};
  ScopedEnv pathEnv{"PATH", bin.path()};
  ScopedEnv recordEnv{"FAKE_RECORD", record};

  void SetUp() override { vmer::testing::WriteSkillPackage(skillDir, "3.2.2"); }

  // The script writes its own path and arguments to the record before body runs, so calls that
  // fail or hang are recorded too. With PATH reduced to bin, body can use only shell built-ins or
  // programs named by full path.
  void Tool(const std::string& name, const std::string& body) {
    std::string path = bin / name;
    WriteFile(
        path,
        "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_RECORD\"\n" +
            body);
    ::chmod(path.c_str(), 0755);
  }

  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string Stamp() const { return ReadFile(home / ".vmer/skills.stamp"); }
};

TEST_F(InstallerTest, RunnerPrefersSkillsOverNpx) {
  auto none = ResolveSkillsRunner(false, skillDir);
  ASSERT_FALSE(none.ok());
  const core::Error& e = none.error();
  EXPECT_EQ(e.message, "skills installer not found in PATH");
  EXPECT_EQ(e.category, "missing_dependency");
  EXPECT_EQ(*e.details, Json({{"binaries", {"skills", "npx"}}}));
  EXPECT_EQ(e.hint, "请先安装 `skills` 或 Node.js（含 `npx`），然后重试 `vmer skill sync`。");
  EXPECT_EQ(e.nextCommand, "node --version");
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.ProcessExitCode(), 2);

  // Only npx exists at this point, so it is the fallback; once skills is added below, it wins. The
  // first -y belongs to npx itself and the last to the installer, and -g appears because the first
  // argument is true.
  Tool("npx", "exit 0\n");
  auto npx = ResolveSkillsRunner(true, skillDir);
  ASSERT_TRUE(npx.ok());
  EXPECT_EQ(npx->path, bin / "npx");
  EXPECT_EQ(npx->args, (std::vector<std::string>{"-y", "skills", "add", skillDir, "-g", "-y"}));

  Tool("skills", "exit 0\n");
  auto skills = ResolveSkillsRunner(false, skillDir);
  ASSERT_TRUE(skills.ok());
  EXPECT_EQ(skills->path, bin / "skills");
  EXPECT_EQ(skills->args, (std::vector<std::string>{"add", skillDir, "-y"}));

  // A folder named like an option reaches the installer as a path.
  EXPECT_EQ(ResolveSkillsRunner(false, "-rf")->args,
            (std::vector<std::string>{"add", "./-rf", "-y"}));
}

TEST_F(InstallerTest, SuccessPassesOutputThroughAndWritesTheStamp) {
  Tool("npx", "echo 'installing...'\necho 'warn' >&2\nexit 0\n");
  std::ostringstream out, err;
  auto synced = SyncSkill(skillDir, false, out, err);
  ASSERT_TRUE(synced.ok()) << synced.error().message;
  EXPECT_EQ(synced->version, "3.2.2");
  EXPECT_EQ(synced->runner.path, bin / "npx");
  EXPECT_EQ(out.str(), "installing...\n");
  EXPECT_EQ(err.str(), "warn\n");
  EXPECT_EQ(Recorded(),
            (std::vector<std::string>{bin / "npx", "-y", "skills", "add", skillDir, "-y"}));
  EXPECT_EQ(Stamp(), "3.2.2\n");
  EXPECT_EQ(vmer::testing::FileMode(home / ".vmer/skills.stamp"), 0600);
}

TEST_F(InstallerTest, FailureKeepsThePreviousStamp) {
  // An older stamp is needed to tell an untouched file from one rewritten with the package's
  // 3.2.2.
  ASSERT_TRUE(WriteStamp("1.0").ok());
  Tool("skills", "echo 'boom' >&2\nexit 7\n");
  std::ostringstream out, err;
  auto synced = SyncSkill(skillDir, true, out, err);
  ASSERT_FALSE(synced.ok());
  EXPECT_FALSE(synced.error().IsStructured());
  EXPECT_EQ(synced.error().message, "exit status 7");
  EXPECT_EQ(err.str(), "boom\n");
  EXPECT_EQ(Stamp(), "1.0\n");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{bin / "skills", "add", skillDir, "-g", "-y"}));
}

TEST_F(InstallerTest, MegabytesOfOutputPassThrough) {
  // About 2.1 MB is far more than a pipe holds by default, so the installer would block if its
  // output were read only after it exits.
  Tool(
      "skills",
      "i=0\nwhile [ $i -lt 40000 ]; do echo \"line $i of the installer log ....................\"; i=$((i+1)); done\n");
  std::ostringstream out, err;
  auto synced = SyncSkill(skillDir, false, out, err);
  ASSERT_TRUE(synced.ok());
  EXPECT_GT(out.str().size(), 2000000u);
  EXPECT_TRUE(out.str().ends_with("line 39999 of the installer log ....................\n"));
  EXPECT_EQ(Stamp(), "3.2.2\n");
}

TEST_F(InstallerTest, InstallerThatNeverExitsIsStopped) {
  ASSERT_TRUE(WriteStamp("1.0").ok());
  // The background sleep would outlive a kill of the shell alone and inherits its output, so the
  // timeout has to reach the child too. Its process id is saved for the check at the end.
  Tool("skills", "/bin/sleep 60 &\necho $! > \"$FAKE_RECORD.child\"\necho waiting\nwait\n");
  std::ostringstream out, err;
  auto started = std::chrono::steady_clock::now();
  auto synced = SyncSkill(skillDir, false, out, err, std::chrono::milliseconds(400));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(synced.ok());
  const core::Error& e = synced.error();
  EXPECT_EQ(e.type, "remote_error");
  EXPECT_EQ(e.category, "timeout");
  EXPECT_EQ(e.message, "skills sync timed out after 400ms");
  EXPECT_EQ(*e.details, Json({{"timeout", "400ms"}}));
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.hint,
            "稍后重试；如果网络较慢，先单独运行 `npx -y skills add <skillDir> -y` 观察安装日志。");
  EXPECT_EQ(e.ProcessExitCode(), 1);
  EXPECT_EQ(out.str(), "waiting\n");
  EXPECT_EQ(Stamp(), "1.0\n");
  int child = std::stoi(ReadFile(record + ".child"));
  // A killed process may take a moment to vanish, so this waits up to about 100 * 10 ms = 1
  // second.
  for (int i = 0; i < 100 && vmer::testing::ProcessRunning(child); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(vmer::testing::ProcessRunning(child)) << "the installer's child is still running";
}

TEST_F(InstallerTest, VersionIsReadAgainAfterTheInstall) {
  // The installer itself changes the package; the stamp gets what it left.
  Tool("skills", "/bin/sed -i 's/^version: .*/version: 9.9.9/' \"$2/SKILL.md\"\n");
  std::ostringstream out, err;
  auto synced = SyncSkill(skillDir, false, out, err);
  ASSERT_TRUE(synced.ok());
  EXPECT_EQ(synced->version, "9.9.9");
  EXPECT_EQ(Stamp(), "9.9.9\n");
}

}  // namespace
}  // namespace vmer::skills
