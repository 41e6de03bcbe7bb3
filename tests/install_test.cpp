// An installed vmer finds its project folder and skill package in
// <prefix>/share/vmer when it runs from a folder unrelated to any project.
#include "test_build_paths.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace vmer::testing {
namespace {

using core::Json;

struct Shell {
  int code = -1;
  std::string out;
};

// Runs a shell command line (the test's own, with quoted temporary paths)
// and captures its standard output.
Shell RunShell(const std::string& command) {
  Shell r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(Install, InstalledProjectFolderIsFoundFromAnUnrelatedFolder) {
  TempDir prefix;
  TempDir elsewhere;
  TempHome home;  // an API key for doctor
  Shell install = RunShell(std::string(VMER_CMAKE_COMMAND) + " --install " +
                           Quoted(VMER_BUILD_DIR) + " --prefix " + Quoted(prefix.path()) +
                           " > /dev/null");
  ASSERT_EQ(install.code, 0);
  std::string share = prefix / "share/vmer";
  for (const char* path : {"bin/vmer", "share/vmer/schemas/publish.schema.json",
                           "share/vmer/schemas/platforms/douyin.video.schema.json",
                           "share/vmer/workflows/publish-video.md",
                           "share/vmer/skills/mivora/SKILL.md",
                           "share/vmer/examples/douyin-video.json"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix / path)) << path;
  }

  auto run = [&](const std::string& args) {
    Shell r = RunShell("cd " + Quoted(elsewhere.path()) +
                       " && env -u MIVORA_PROJECT_DIR -u MIVORA_SKILL_DIR " +
                       Quoted(prefix / "bin/vmer") + " " + args + " 2>&1");
    EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
    return ParseFixture(r.out);
  };
  Json doctor = run("doctor");
  EXPECT_EQ(doctor["data"]["projectDir"], share);
  EXPECT_EQ(doctor["data"]["schemaDirOK"], true);
  EXPECT_EQ(doctor["data"]["workflowsOK"], true);
  EXPECT_EQ(doctor["data"]["workDir"], elsewhere.path());
  EXPECT_NE(doctor["_notice"]["skills"]["type"], "skills_path_unresolved");

  Json list = run("schema list");
  EXPECT_EQ(list["data"]["schemaDir"], share + "/schemas");
  EXPECT_GE(list["data"]["count"].get<int>(), 12);

  Json fields = run("schema fields douyin video");
  EXPECT_EQ(fields["data"]["key"], "douyin/video");

  Json check = run("skill check");
  EXPECT_EQ(check["data"]["valid"], true);
  EXPECT_EQ(check["data"]["skillDir"], share + "/skills/mivora");
}

}  // namespace
}  // namespace vmer::testing
