#include "core/process.hpp"

#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"
#include "support/vmer_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::core {
namespace {

using vmer::testing::ReadFile;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// The mode is set after writing because the file must be executable to be found on PATH and
// started directly.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

bool Alive(int pid) { return vmer::testing::ProcessRunning(pid); }

TEST(Process, FindExecutableSearchesOnlyAbsolutePathEntries) {
  TempDir dir;
  WriteScript(dir / "bin/tool", "exit 0\n");
  WriteFile(dir / "plain/tool", "not executable");
  WriteScript(dir / "tool", "exit 0\n");
  vmer::testing::ScopedCwd cwd(dir.path());
  {
    // The working folder holds a runnable tool and bin/tool, so the empty entry, "." and "bin"
    // would all match if relative entries were searched. The plain folder is absolute, but its
    // file is not executable, which leaves the last entry.
    ScopedEnv path("PATH", ":.:bin:" + (dir / "plain") + ":" + (dir / "bin"));
    EXPECT_EQ(FindExecutable("tool"), dir / "bin/tool");
    // A name with a slash is not looked up, although that relative path exists here.
    EXPECT_EQ(FindExecutable("bin/tool"), std::nullopt);
    EXPECT_EQ(FindExecutable(""), std::nullopt);
  }
  {
    ScopedEnv path("PATH", ".:" + (dir / "plain"));
    EXPECT_EQ(FindExecutable("tool"), std::nullopt);
  }
  // With PATH unset there is no fallback list of folders.
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(FindExecutable("tool"), std::nullopt);
}

TEST(Process, CapturesOutputAndExitStatus) {
  // A non-zero exit still makes run.ok() true; the failure shows in Success() and the status text.
  auto run = RunProcess("/bin/sh", {"-c", "printf 'out;'; printf 'err' >&2; exit 3"}, {});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "out;");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exitCode, 3);
  EXPECT_FALSE(run->Success());
  EXPECT_EQ(run->StatusText(), "exit status 3");

  // Arguments reach the program as they are: nothing is read by a shell.
  auto echo = RunProcess("/bin/echo", {"$HOME", "a b", ";", "*"}, {});
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(echo->out, "$HOME a b ; *\n");
  EXPECT_TRUE(echo->Success());
}

TEST(Process, CaptureKeepsAtMostTheLimit) {
  ProcessOptions options;
  options.captureLimit = 1000;
  // Eight megabytes on standard output, then a word on standard error.
  auto run = RunProcess("/bin/sh", {"-c", "head -c 8000000 /dev/zero; echo done >&2"}, options);
  // The output is far larger than a pipe holds, so the child reaches its echo only if reading goes
  // on past the limit and the surplus is thrown away.
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out.size(), 1000u);
  EXPECT_TRUE(run->outTruncated);
  EXPECT_EQ(run->err, "done\n");
  EXPECT_FALSE(run->errTruncated);
  EXPECT_TRUE(run->Success());
}

TEST(Process, PassThroughCopiesEverythingToTheStreams) {
  std::ostringstream out, err;
  ProcessOptions options;
  options.passOut = &out;
  options.passErr = &err;
  // The limit applies to captured output, not to the streams: all 3,000,000 bytes arrive although
  // it is 10, and run->out stays empty.
  options.captureLimit = 10;
  auto run =
      RunProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo e >&2"}, options);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(out.str(), std::string(3000000, 'x'));
  EXPECT_EQ(err.str(), "e\n");
  EXPECT_EQ(run->out, "");
}

TEST(Process, TimeLimitStopsTheChildAndWhatItStarted) {
  TempDir dir;
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  // The child starts a grandchild that would outlive it, then waits forever.
  auto run = RunProcess(
      "/bin/sh", {"-c", "/bin/sleep 30 & echo $! > " + (dir / "pid") + "; echo started; wait"},
      options);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run.ok());
  // Running out of time is part of the result, not an error, and output written before the stop is
  // kept.
  EXPECT_TRUE(run->timedOut);
  EXPECT_FALSE(run->Success());
  EXPECT_EQ(run->out, "started\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  int grandchild = std::stoi(ReadFile(dir / "pid"));
  // Up to a second of polling: the grandchild is not a direct child of this process, so its end
  // may become visible a little after the run returns.
  for (int i = 0; i < 100 && Alive(grandchild); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Alive(grandchild));
}

TEST(Process, OutputOverflowCanStopTheChild) {
  TempDir dir;
  ProcessOptions options;
  options.captureLimit = 1000;
  // Only a backstop: the run must end within 5 seconds and with timedOut false, so the overflow
  // has to be what stopped it.
  options.timeout = std::chrono::seconds(20);
  options.killOnOutputOverflow = true;
  // Too much output, then a grandchild and a long wait: both are stopped
  // as soon as the output passes the limit.
  const std::string script =
      "head -c 100000 /dev/zero; /bin/sleep 30 & echo $! > " + (dir / "pid") + "; wait";
  auto started = std::chrono::steady_clock::now();
  auto run = RunProcess("/bin/sh", {"-c", script}, options);
  ASSERT_TRUE(run.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(run->outTruncated);
  EXPECT_EQ(run->out.size(), 1000u);
  EXPECT_FALSE(run->timedOut);
  EXPECT_FALSE(run->Success());
  // The stop may come before the shell writes the pid, leaving no file or an empty one. The
  // leading "0" keeps std::stoi from throwing on empty text and does not change a real pid.
  if (std::filesystem::exists(dir / "pid")) {
    int grandchild = std::stoi("0" + ReadFile(dir / "pid"));
    EXPECT_TRUE(
        vmer::testing::WaitUntil([&] { return !Alive(grandchild); }, std::chrono::seconds(2)));
  }

  // Exactly the limit is not an overflow; standard input reads as empty.
  options.timeout = std::chrono::seconds(5);
  // The limit of 1000 and the overflow stop still apply. cat ends at once only if standard input
  // is at its end; otherwise it would wait until the 5-second limit.
  auto fits = RunProcess("/bin/sh", {"-c", "head -c 1000 /dev/zero; cat"}, options);
  ASSERT_TRUE(fits.ok());
  EXPECT_TRUE(fits->Success());
  EXPECT_FALSE(fits->outTruncated);
  EXPECT_EQ(fits->out.size(), 1000u);
}

// Descriptors this program holds open, also those opened without
// close-on-exec (as a library may open its sockets), never reach a child.
TEST(Process, AChildSeesNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  WriteFile(dir / "f", "x");
  int file = ::open((dir / "f").c_str(), O_RDONLY);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  const int highest = std::max({file, sock, pipeEnds[0], pipeEnds[1]});
  // The shell's own tests open nothing: every number it finds was handed in.
  const std::string script = "i=0; while [ $i -le " + std::to_string(highest + 8) +
                             " ]; do [ -e /proc/$$/fd/$i ] && echo $i; i=$((i+1)); done; :";
  auto run = RunProcess("/bin/sh", {"-c", script}, {});
  for (int fd : {file, sock, pipeEnds[0], pipeEnds[1]}) ::close(fd);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_TRUE(run->Success()) << run->err;
  EXPECT_EQ(run->out, "0\n1\n2\n");
}

// The unit follows the value, not the type passed in. Zero would divide evenly into any unit and
// is written in milliseconds.
TEST(Process, DurationTexts) {
  EXPECT_EQ(DurationText(std::chrono::minutes(2)), "2m");
  EXPECT_EQ(DurationText(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(DurationText(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(DurationText(std::chrono::milliseconds(0)), "0ms");
}

// A stop signal to vmer reaches the installer it runs and whatever that
// started (they sit in a process group of their own, out of reach of a
// terminal's Ctrl-C); vmer reaps them and ends by the same signal.
TEST(Process, StopSignalsReachTheChildAndEndTheProgram) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    vmer::testing::WriteSkillPackage(dir / "skill");
    // Plays the installer that the sync finds on PATH. The grandchild's pid is written first and
    // the script's own pid is moved into place last, so once "child" exists both files are
    // complete.
    WriteScript(dir / "bin/skills", "/bin/sleep 30 &\necho $! > " + (dir / "grandchild") +
                                        "\necho $$ > " + (dir / "child.tmp") + "\nmv " +
                                        (dir / "child.tmp") + " " + (dir / "child") + "\nwait\n");
    ScopedEnv home("HOME", dir.path());
    ScopedEnv config("MIVORA_CONFIG", std::nullopt);
    ScopedEnv skillDir("MIVORA_SKILL_DIR", dir / "skill");
    // The fake installer's folder comes first; the system folders stay because the script needs
    // mv.
    ScopedEnv path("PATH", (dir / "bin") + ":/usr/bin:/bin");
    pid_t vmer = vmer::testing::StartVmer({"skill", "sync"});
    ASSERT_GT(vmer, 0);
    ASSERT_TRUE(vmer::testing::WaitUntil([&] { return std::filesystem::exists(dir / "child"); }));
    int child = std::stoi(ReadFile(dir / "child"));
    int grandchild = std::stoi(ReadFile(dir / "grandchild"));
    ASSERT_TRUE(Alive(child));
    ::kill(vmer, sig);
    int status = vmer::testing::WaitForExit(vmer);
    // vmer must die by the signal itself, not exit with a code, so that its caller can see it was
    // interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    // Reaped by vmer: the child is no longer even a zombie of its own.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child)));
    // The grandchild is reaped by some other process than vmer, so its end is polled for instead
    // of expected at once.
    EXPECT_TRUE(
        vmer::testing::WaitUntil([&] { return !Alive(grandchild); }, std::chrono::seconds(2)));
    // An interrupted sync must not leave the stamp behind.
    EXPECT_FALSE(std::filesystem::exists(dir / ".vmer/skills.stamp"));
  }
}

TEST(Process, LeftoverChildrenHoldingThePipesDoNotHoldTheRun) {
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits both pipes and keeps them open for 3 seconds after the shell has
  // exited, so end of file comes much later than the child's end.
  auto run = RunProcess("/bin/sh", {"-c", "/bin/sleep 3 & echo bye"}, {});
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->Success());
  EXPECT_EQ(run->out, "bye\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Process, SignalsAndStartFailures) {
  struct Case {
    const char* signal;  // as kill(1) takes it
    std::string text;
  };
  const std::vector<Case> cases = {
      {"KILL", "signal: killed"},
      {"TERM", "signal: terminated"},
      {"SEGV", "signal: segmentation fault"},
      {"XCPU", "signal: CPU time limit exceeded"},
      {"IO", "signal: I/O possible"},
      {"HUP", "signal: hangup"},
      {"36", "signal: signal 36"},  // a real-time signal has no name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    // $$ is the shell's own pid, so the child ends by the signal instead of exiting with a code.
    auto killed = RunProcess("/bin/sh", {"-c", std::string("kill -") + c.signal + " $$"}, {});
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->StatusText(), c.text);
  }

  auto missing = RunProcess("/nonexistent/tool", {}, {});
  // With no child there is no status to report: the failure is an error naming the path and the
  // system's reason.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "fork/exec /nonexistent/tool: no such file or directory");
}

}  // namespace
}  // namespace vmer::core
