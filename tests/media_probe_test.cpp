/*
 * Checks how video metadata is obtained by running ffprobe and reading its JSON report. The
 * duration and report parsers are tested on plain text. The process side mostly uses shell scripts
 * named ffprobe, or powershell for the fallback lookup, found through a PATH set by the test.
 * These cover the argument list, failures, the time and output limits, path handling and Ctrl-C.
 * PATH and the working folder belong to the whole process, so they are changed through scoped
 * objects.
 */
#include "media/probe.hpp"

#include "core/json.hpp"

#include "support/media_files.hpp"
#include "support/temp_env.hpp"
#include "support/vmer_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vmer::media {
namespace {

using namespace vmer::testing;
using namespace std::chrono_literals;

TEST(MediaProbe, ParseDurationSeconds) {
  struct Case {
    std::string text;
    double want;
  };
  // The longest leading number counts and the rest is ignored: 1.5E-1x gives 0.15, and 1e gives 1
  // because its exponent is incomplete. Text without a leading decimal number gives 0, as do inf,
  // nan and the overflowing 1e999. 0x10 stops after its first zero. A negative value is passed on
  // unchanged.
  const std::vector<Case> cases = {
      {"12.480000", 12.48}, {" 8.5abc ", 8.5}, {"N/A", 0},        {"", 0},      {"   ", 0},
      {"0.000000", 0},      {"-1.5", -1.5},    {"+2", 2},         {".5", 0.5},  {"5.", 5},
      {"1e3", 1000},        {"1e", 1},         {"1.5E-1x", 0.15}, {"inf", 0},   {"nan", 0},
      {"0x10", 0},          {".", 0},          {"-", 0},          {"1e999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(ParseDurationSeconds(c.text), c.want);
  }
}

TEST(MediaProbe, ReadProbeReport) {
  struct Case {
    const char* name;
    std::string report;
    std::int64_t width, height;
    double duration;
    std::string format;
  };
  // Size and duration come from the first video stream. If its duration is missing, unreadable or
  // zero, the container's is used, never that of another stream: with two video streams the answer
  // is 6, not the second one's 5. Null counts as absent.
  const std::vector<Case> cases = {
      {"stream duration",
       R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"duration":"3.5"}],
           "format":{"duration":"9","format_name":" mov,mp4,m4a "}})",
       1920, 1080, 3.5, "mov,mp4,m4a"},
      {"N/A falls back to the container",
       R"({"streams":[{"codec_type":"video","width":2,"height":4,"duration":"N/A"}],
           "format":{"duration":"12.480000"}})",
       2, 4, 12.48, ""},
      {"zero falls back to the container",
       R"({"streams":[{"codec_type":"video","width":2,"height":4,"duration":"0.000000"}],
           "format":{"duration":"7"}})",
       2, 4, 7, ""},
      {"first video stream wins",
       R"({"streams":[{"codec_type":"audio","duration":"1"},
                      {"codec_type":"video","width":10,"height":20},
                      {"codec_type":"video","width":30,"height":40,"duration":"5"}],
           "format":{"duration":"6"}})",
       10, 20, 6, ""},
      {"audio only",
       R"({"streams":[{"codec_type":"audio","duration":"3"}],"format":{"duration":"3.2"}})", 0, 0,
       3.2, ""},
      {"codec type is exact", R"({"streams":[{"codec_type":"Video","width":1,"height":1}]})", 0, 0,
       0, ""},
      {"nulls and unknown members",
       R"({"streams":[null,{"codec_type":"video","width":5,"height":null,"x":[1]}],"format":null,"y":1})",
       5, 0, 0, ""},
      {"null report", "null", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadProbeReport(c.report);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->width, c.width);
    EXPECT_EQ(got->height, c.height);
    EXPECT_DOUBLE_EQ(got->duration, c.duration);
    EXPECT_EQ(got->format, c.format);
  }
}

TEST(MediaProbe, ReadProbeReportRefusesWrongTypes) {
  // A wrong type is refused even where the value would not be used, as with the audio stream's
  // numeric duration. ffprobe writes durations as strings, so a bare number is an error too.
  const std::vector<std::string> reports = {
      "",
      "not json",
      "[]",
      R"({"streams":{}})",
      R"({"streams":[1]})",
      R"({"streams":[{"width":"1920"}]})",
      R"({"streams":[{"width":1.5}]})",
      R"({"streams":[{"codec_type":1}]})",
      R"({"streams":[{"codec_type":"audio","duration":3}]})",
      R"({"format":{"duration":1}})",
      R"({"format":{"format_name":["mp4"]}})",
      R"({"format":"mp4"})",
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(r);
    auto got = ReadProbeReport(r);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().IsStructured());
  }
}

TEST(MediaProbe, RealVideo) {
  if (!HaveFFmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  ASSERT_TRUE(MakeVideo(dir / "clip.mp4", "320x240", "2"));
  ScopedCwd cwd(dir.path());
  // The folder sub is not created here, so the path works only if sub/.. is removed from the text
  // before ffprobe sees it.
  auto meta = ProbeVideo("./sub/../clip.mp4");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->width, 320);
  EXPECT_EQ(meta->height, 240);
  // The encoded length need not be exactly two seconds, as it depends on frame boundaries.
  EXPECT_NEAR(meta->duration, 2.0, 0.2);
  EXPECT_NE(meta->format.find("mp4"), std::string::npos) << meta->format;
}

// A directory put first on PATH holding stand-in programs.
class FakeTools {
 public:
  FakeTools() : path_("PATH", dir_.path() + ":/usr/bin:/bin") {}
  std::string Add(const std::string& name, const std::string& body) {
    return WriteScript(dir_.path(), name, body);
  }
  const TempDir& Dir() const { return dir_; }

 private:
  // Must stay ahead of path_, whose value is built from this directory's path.
  TempDir dir_;
  ScopedEnv path_;
};

TEST(MediaProbe, ArgumentListWithAbsolutePath) {
  FakeTools tools;
  // Writes each argument on a line of its own, so a name split at its space or semicolon would
  // show up as extra or broken lines. The / operator binds tighter than +, so the path is joined
  // before the script text is put together.
  tools.Add("ffprobe", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                           tools.Dir() / "args" +
                           "\"\n"
                           "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":4,\"height\":2,"
                           "\"duration\":\"1.25\"}],\"format\":{\"format_name\":\"mp4\"}}'\n");
  ScopedCwd cwd(tools.Dir().path());
  auto meta = ProbeVideo("v id;eo.mp4");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->width, 4);
  EXPECT_DOUBLE_EQ(meta->duration, 1.25);
  EXPECT_EQ(ReadFile(tools.Dir() / "args"),
            "-v\nerror\n-print_format\njson\n-show_streams\n-show_format\n" +
                tools.Dir() / "v id;eo.mp4\n");
}

TEST(MediaProbe, Failures) {
  struct Case {
    const char* name;
    std::string script;  // empty: no ffprobe at all
    std::string message;
    std::string type;
    core::Json details;
    std::string hint;
  };
  // A probe that fails to run is a remote_error whose details give the cause. A report that is
  // readable but lacks a size or duration is a validation_error whose details give the values
  // found, with 0 for what is missing.
  const std::vector<Case> cases = {
      {"exits non-zero", "exit 1\n", "failed to probe video metadata", "remote_error",
       "exit status 1", kProbeFailedHint},
      {"killed by a signal", "kill -9 $$\n", "failed to probe video metadata", "remote_error",
       "signal: killed", kProbeFailedHint},
      {"audio only",
       "echo '{\"streams\":[{\"codec_type\":\"audio\"}],\"format\":{\"duration\":\"3.5\"}}'\n",
       "video metadata is incomplete", "validation_error",
       core::Json{{"width", 0}, {"height", 0}, {"duration", 3.5}}, kIncompleteVideoHint},
      {"no duration",
       "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":2,\"height\":2,\"duration\":"
       "\"N/A\"}]}'\n",
       "video metadata is incomplete", "validation_error",
       core::Json{{"width", 2}, {"height", 2}, {"duration", 0}}, kIncompleteVideoHint},
      {"no ffprobe and no powershell", "", "failed to locate ffprobe", "remote_error",
       "exec: \"powershell\": executable file not found in $PATH", kLocateFFprobeHint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    // PATH holds nothing but this directory, so an installed ffprobe cannot be picked up. The
    // scripts therefore use only shell built-ins.
    ScopedEnv path("PATH", bin.path());
    if (!c.script.empty()) WriteScript(bin.path(), "ffprobe", c.script);
    auto got = ProbeVideo("/x.mp4");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().type, c.type);
    EXPECT_EQ(got.error().hint, c.hint);
    EXPECT_EQ(got.error().details, c.details);
    // In this table only incomplete metadata is marked retryable; a probe that could not be found
    // or run is not.
    EXPECT_EQ(got.error().retryable, c.type == "validation_error");
  }
}

TEST(MediaProbe, NotJsonIsAPlainError) {
  FakeTools tools;
  tools.Add("ffprobe", "echo 'garbage'\n");
  // The script exits with status 0, so the failure comes from reading the report and carries no
  // structured fields, unlike the failures of the process itself.
  auto got = ProbeVideo("/x.mp4");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().IsStructured());
}

TEST(MediaProbe, PowerShellFallback) {
  TempDir bin;
  ScopedEnv path("PATH", bin.path());
  // The name is not ffprobe, so the direct PATH search fails and the lookup has to ask powershell.
  std::string real = WriteScript(bin.path(), "probe-elsewhere",
                                 "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":6,"
                                 "\"height\":8,\"duration\":\"2\"}]}'\n");
  // Exits with 3 unless it gets exactly the expected arguments, so a changed command line fails
  // the test. The spaces around the printed path check that the answer is trimmed.
  WriteScript(
      bin.path(), "powershell",
      "[ \"$1\" = -NoProfile ] && [ \"$2\" = -Command ] && "
      "[ \"$3\" = '(Get-Command ffprobe | Select-Object -ExpandProperty Source)' ] || exit 3\n"
      "echo '  " +
          real + "  '\n");
  auto found = ResolveBinaryPath("ffprobe");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, real);
  auto meta = ProbeVideo("/x.mp4");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->height, 8);

  // Replaces the working script, so the next probe must run the lookup again; a remembered answer
  // would let it succeed.
  WriteScript(bin.path(), "powershell", "exit 4\n");
  auto failed = ProbeVideo("/x.mp4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to locate ffprobe");
  EXPECT_EQ(failed.error().details, core::Json("exit status 4"));

  // An empty answer is an empty path, which then cannot be run.
  WriteScript(bin.path(), "powershell", "echo\n");
  failed = ProbeVideo("/x.mp4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to probe video metadata");
}

TEST(MediaProbe, TimeLimitHoldsAfterTheOutputCloses) {
  FakeTools tools;
  const std::string marker = tools.Dir() / "survived";
  // A whole report, its output closed, then something started in the
  // background and a long sleep.
  tools.Add("ffprobe",
            "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":2,\"height\":2,"
            "\"duration\":\"1\"}]}'\nexec >&- 2>&-\n(/bin/sleep 1; touch '" +
                marker + "') &\n/bin/sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  auto got = ProbeVideo("/x.mp4", 500ms);
  // Five seconds leaves room for a slow machine yet stays far below the 30-second sleep, so
  // waiting for the script to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "failed to probe video metadata");
  EXPECT_EQ(got.error().details, core::Json("timed out after 500ms"));
  // The background child would create the marker one second after its start. Waiting 1.5 seconds
  // beyond the 500 ms limit passes that point, so a missing marker shows that the whole group was
  // ended, not just the script.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a child of the timed-out probe kept running";
}

TEST(MediaProbe, OverlongReportStopsTheProbe) {
  FakeTools tools;
  // 17000000 bytes is just over the limit of 16777216, and the sleep keeps the script alive
  // afterwards. Ending within 5 seconds, with 20 allowed, shows that the size and not the time
  // stopped it.
  tools.Add("ffprobe", "head -c 17000000 /dev/zero\n/bin/sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  auto got = ProbeVideo("/x.mp4", 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "failed to probe video metadata");
  EXPECT_EQ(got.error().details, core::Json("output exceeds 16777216 bytes"));
}

// Under a linked working folder a relative path is made absolute as the
// shell shows the folder ($PWD), the same way payload and upload paths are.
TEST(MediaProbe, RelativePathUnderALinkedWorkingFolder) {
  FakeTools tools;
  // Six option words come before the file, so the path is the seventh argument.
  tools.Add("ffprobe", "printf '%s' \"$7\" > \"" + tools.Dir() / "arg" +
                           "\"\necho '{\"streams\":[{\"codec_type\":\"video\",\"width\":2,"
                           "\"height\":2,\"duration\":\"1\"}]}'\n");
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  ScopedCwd cwd(dir / "link");
  // Changing the working folder does not update PWD, and the system reports the folder with its
  // link resolved. Without this variable the expected link/v.mp4 would come out under real.
  ScopedEnv pwd("PWD", dir / "link");
  auto meta = ProbeVideo("sub/../v.mp4");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(ReadFile(tools.Dir() / "arg"), dir / "link/v.mp4");
}

// Ctrl-C during a probe reaches ffprobe, which sits in a process group of
// its own; vmer reaps it and ends by the signal.
TEST(MediaProbe, StopSignalEndsTheProbe) {
  FakeTools tools;
  // The number is written to another name and then moved, so the pid file appears complete.
  // Otherwise the wait below could see it while still empty, and stoi would throw.
  tools.Add("ffprobe", "echo $$ > '" + tools.Dir() / "pid.tmp" + "'\nmv '" +
                           tools.Dir() / "pid.tmp" + "' '" + tools.Dir() / "pid" +
                           "'\n/bin/sleep 30\n");
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv config("MIVORA_CONFIG", home / "config.json");
  WriteFile(home / "v.mp4", "not really a video");
  pid_t vmer = StartVmer({"upload", home / "v.mp4"});
  ASSERT_GT(vmer, 0);
  // The signal must not be sent before the probe is running, or the test would not reach the case
  // it is meant for.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(tools.Dir() / "pid"); }));
  int ffprobe = std::stoi(ReadFile(tools.Dir() / "pid"));
  ::kill(vmer, SIGINT);
  int status = WaitForExit(vmer);
  // The process must end by SIGINT itself rather than exit with a code, so that a calling shell
  // can tell it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(ffprobe); }, 2s));
}

}  // namespace
}  // namespace vmer::media
