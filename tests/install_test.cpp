// An installed vmer finds its project folder and skill package in
// <prefix>/share/vmer when it runs from a folder unrelated to any project,
// whether installed by `cmake --install` or from the Debian package.
#include "core/build.hpp"
#include "core/text.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>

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

// Runs an installed vmer in `workDir` with none of the variables that point
// it at a project folder, a skill package or a configuration file, and parses
// its envelope; `env` adds assignments such as HOME=... .
Json RunInstalled(const std::string& vmer, const std::string& workDir, const std::string& env,
                  const std::string& args) {
  Shell r = RunShell("cd " + Quoted(workDir) +
                     " && env -u MIVORA_PROJECT_DIR -u MIVORA_SKILL_DIR -u MIVORA_CONFIG " + env +
                     " " + Quoted(vmer) + " " + args + " 2>&1");
  EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
  return ParseFixture(r.out);
}

// The three completion scripts, by their installed path under a prefix.
const std::array<std::pair<const char*, const char*>, 3> kCompletions{{
    {"share/bash-completion/completions/vmer", "# bash completion for vmer\n"},
    {"share/zsh/vendor-completions/_vmer", "#compdef vmer\n"},
    {"share/fish/vendor_completions.d/vmer.fish", "# fish completion for vmer\n"},
}};

void ExpectCompletionsUnder(const std::string& prefix) {
  for (const auto& [path, start] : kCompletions) {
    std::string script = ReadFile(prefix + "/" + path);
    EXPECT_TRUE(script.starts_with(start)) << path << "\n" << script.substr(0, 80);
    EXPECT_NE(script.find("publish"), std::string::npos) << path;
  }
}

// The manual page, the copyright file and the changelog under a prefix: the
// page reads as a manual page of this version, the copyright file carries the
// license, the changelog starts with this release.
void ExpectDocumentsUnder(const std::string& prefix) {
  Shell page = RunShell("gzip -dc " + Quoted(prefix + "/share/man/man1/vmer.1.gz"));
  ASSERT_EQ(page.code, 0);
  EXPECT_TRUE(page.out.starts_with(".TH VMER 1 \"\" \"vmer " + std::string(core::kVersion)))
      << page.out.substr(0, 80);
  for (const char* section : {".SH COMMANDS", ".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES"}) {
    EXPECT_NE(page.out.find(section), std::string::npos) << section;
  }
  EXPECT_NE(page.out.find("vmer publish"), std::string::npos);
  std::string copyright = ReadFile(prefix + "/share/doc/vmer/copyright");
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
  EXPECT_NE(copyright.find(" Permission is hereby granted"), std::string::npos);
  Shell changelog = RunShell("gzip -dc " + Quoted(prefix + "/share/doc/vmer/changelog.Debian.gz"));
  ASSERT_EQ(changelog.code, 0);
  EXPECT_TRUE(changelog.out.starts_with("vmer (" + std::string(core::kVersion) + "-1) unstable;"))
      << changelog.out.substr(0, 80);
}

TEST(Install, InstalledProjectFolderIsFoundFromAnUnrelatedFolder) {
  TempDir prefix;
  TempDir elsewhere;
  TempHome home;  // an API key for doctor
  Shell install =
      RunShell(std::string(VMER_CMAKE_COMMAND) + " --install " + Quoted(VMER_BUILD_DIR) +
               " --prefix " + Quoted(prefix.path()) + " > /dev/null");
  ASSERT_EQ(install.code, 0);
  std::string share = prefix / "share/vmer";
  for (const char* path :
       {"bin/vmer", "share/vmer/schemas/publish.schema.json",
        "share/vmer/schemas/platforms/douyin.video.schema.json",
        "share/vmer/workflows/publish-video.md", "share/vmer/skills/mivora/SKILL.md",
        "share/vmer/examples/douyin-video.json"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix / path)) << path;
  }

  ExpectCompletionsUnder(prefix.path());
  ExpectDocumentsUnder(prefix.path());

  auto run = [&](const std::string& args) {
    return RunInstalled(prefix / "bin/vmer", elsewhere.path(), "MIVORA_CONFIG=" + home.ConfigPath(),
                        args);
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

// The package of `cpack -G DEB`, unpacked into a temporary root, runs the main
// job on its own example from an unrelated folder with an empty home, and its
// control data names what the binary needs.
TEST(Install, DebianPackageRunsFromAnUnrelatedFolder) {
  TempDir out;
  TempDir root;
  TempDir elsewhere;
  TempDir home;
  Shell arch = RunShell("dpkg --print-architecture");
  ASSERT_EQ(arch.code, 0);
  std::string deb = out / ("vmer_" + std::string(core::kVersion) + "-1_" +
                           std::string(core::TrimSpace(arch.out)) + ".deb");
  Shell pack = RunShell("cd " + Quoted(VMER_BUILD_DIR) + " && " + VMER_CPACK_COMMAND +
                        " -G DEB -B " + Quoted(out.path()) + " 2>&1");
  ASSERT_EQ(pack.code, 0) << pack.out;
  ASSERT_TRUE(std::filesystem::exists(deb)) << pack.out;
  ASSERT_EQ(RunShell("dpkg-deb -x " + Quoted(deb) + " " + Quoted(root.path())).code, 0);

  std::string share = root / "usr/share/vmer";
  for (const char* path :
       {"usr/bin/vmer", "usr/share/vmer/schemas/platforms/douyin.video.schema.json",
        "usr/share/vmer/workflows/publish-video.md"}) {
    EXPECT_TRUE(std::filesystem::exists(root / path)) << path;
  }
  ExpectCompletionsUnder(root / "usr");
  ExpectDocumentsUnder(root / "usr");

  // Debian's checks: no error and no warning (notes are allowed).
  Shell lintian = RunShell("lintian --no-tag-display-limit " + Quoted(deb) + " 2>&1");
  EXPECT_EQ(lintian.code, 0) << lintian.out;
  std::istringstream lintLines(lintian.out);
  for (std::string line; std::getline(lintLines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
  // Every line of the description fits Debian's 80 columns.
  Shell description = RunShell("dpkg-deb -f " + Quoted(deb) + " Description");
  ASSERT_EQ(description.code, 0);
  std::istringstream descriptionLines(description.out);
  int lines = 0;
  for (std::string line; std::getline(descriptionLines, line); ++lines) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_GE(lines, 2);

  std::string vmer = root / "usr/bin/vmer";
  std::string env = "HOME=" + Quoted(home.path());
  std::string example = Quoted(share + "/examples/douyin-video.json");
  Json valid = RunInstalled(vmer, elsewhere.path(), env, "validate douyin video " + example);
  EXPECT_EQ(valid["data"]["valid"], true);
  Json dry =
      RunInstalled(vmer, elsewhere.path(), env, "publish video douyin " + example + " --dry-run");
  EXPECT_EQ(dry["action"], "publish.dry-run");
  EXPECT_EQ(dry["data"]["dryRun"], true);
  EXPECT_TRUE(dry["data"]["request"].is_object());
  Json check = RunInstalled(vmer, elsewhere.path(), env, "skill check");
  EXPECT_EQ(check["data"]["valid"], true);
  EXPECT_EQ(check["data"]["skillDir"], share + "/skills/mivora");

  Shell depends = RunShell("dpkg-deb -f " + Quoted(deb) + " Depends");
  ASSERT_EQ(depends.code, 0);
  // The package names of Depends, without their version conditions.
  std::set<std::string> dependsOn;
  std::istringstream items(depends.out);
  for (std::string item; std::getline(items, item, ',');) {
    std::istringstream words(item);
    std::string name;
    if (words >> name) dependsOn.insert(name);
  }
  Shell recommends = RunShell("dpkg-deb -f " + Quoted(deb) + " Recommends");
  EXPECT_EQ(core::TrimSpace(recommends.out), "ffmpeg");
  // libcurl and the publish journal's libsqlite3 and libpq are opened at
  // run time, so the binary must not link them and the package must name
  // them.
  for (const char* package : {"libcurl4", "libsqlite3-0", "libpq5"}) {
    EXPECT_TRUE(dependsOn.contains(package)) << package << ": " << depends.out;
  }
  // Every library the binary links comes from a package that Depends names.
  Shell needed = RunShell("objdump -p " + Quoted(vmer) + " | awk '$1 == \"NEEDED\" {print $2}'");
  ASSERT_EQ(needed.code, 0);
  for (const char* library : {"libcurl", "libsqlite3", "libpq"}) {
    EXPECT_EQ(needed.out.find(library), std::string::npos) << needed.out;
  }
  Shell multiarch = RunShell("dpkg-architecture -qDEB_HOST_MULTIARCH");
  ASSERT_EQ(multiarch.code, 0);
  std::string libDir = core::TrimSpace(multiarch.out);
  std::istringstream libs(needed.out);
  int count = 0;
  for (std::string lib; libs >> lib; ++count) {
    Shell owner =
        RunShell("dpkg -S " + Quoted("*/" + libDir + "/" + lib) + " | head -n 1 | cut -d: -f1");
    std::string package = core::TrimSpace(owner.out);
    ASSERT_FALSE(package.empty()) << lib;
    EXPECT_TRUE(dependsOn.contains(package)) << lib << " from " << package << "\n" << depends.out;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace vmer::testing
