// The program as a whole process: what it does before any command runs.
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/schema_fixtures.hpp"
#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vmer {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Past the file-size limit a write fails and the error document says why;
// the signal the kernel sends for it does not end the program.
TEST(Main, AWritePastTheFileSizeLimitFailsWithADocument) {
  TempDir dir;
  std::filesystem::create_directories(dir / "workflows");
  WriteFile(dir / "schemas/platforms/douyin.video.schema.json", testing::kDouyinVideoSchema);
  ScopedEnv project("MIVORA_PROJECT_DIR", dir.path());
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv config("MIVORA_CONFIG", std::nullopt);
  const std::string output = dir / "payload.json";
  // The limit as a shell sets it, for the program it then runs.
  auto run = core::RunProcess("/bin/sh",
                              {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", VMER_BINARY, "publish",
                               "init", "douyin", "video", "-o", output},
                              {});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->signal, 0) << run->StatusText();
  EXPECT_EQ(run->exitCode, 5);
  EXPECT_EQ(run->out, "");
  auto doc = core::ParseJSON(run->err);
  ASSERT_TRUE(doc.ok()) << run->err;
  EXPECT_EQ((*doc)["error"]["type"], "internal_error");
  EXPECT_EQ((*doc)["error"]["details"], "write " + output + ": file too large");
  EXPECT_FALSE(std::filesystem::exists(output));
  // Nothing half-written is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace vmer
