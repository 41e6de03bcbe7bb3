/*
 * Checks how the skill folder is found, how a version is taken from the front matter of SKILL.md,
 * and which documents are refused when read. The discovery tests steer DetectSkillDir through
 * MIVORA_SKILL_DIR, the working directory and PWD, so the scoped overrides must still be alive
 * when it is called. The version tests feed literal strings to the parser first, then go through a
 * file on disk. Failures are compared by their exact message, so a change of wording breaks these
 * tests.
 */
#include "skills/package.hpp"

#include "core/json.hpp"

#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vmer::skills {
namespace {

using vmer::testing::ScopedCwd;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

TEST(SkillDiscovery, EnvironmentValueIsUsedAsGivenTrimmed) {
  ScopedEnv env("MIVORA_SKILL_DIR", "  /no/such/folder \t");
  auto dir = DetectSkillDir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/no/such/folder");
  // The folder is not tested here; reading its version then fails plainly.
  auto version = SkillVersion(*dir);
  ASSERT_FALSE(version.ok());
  // A failure to open the file is a plain message, unlike the missing version below, which carries
  // a category and details.
  EXPECT_FALSE(version.error().IsStructured());
  EXPECT_EQ(version.error().message, "open /no/such/folder/SKILL.md: no such file or directory");
}

TEST(SkillDiscovery, WalksUpFromTheWorkingDirectory) {
  TempDir project;
  // A value of blanks alone counts as unset; otherwise the trimmed empty text would be taken as
  // the folder and the walk would not start.
  ScopedEnv env("MIVORA_SKILL_DIR", "   ");
  vmer::testing::WriteSkillPackage(project / "skills/mivora");
  std::filesystem::create_directories(project / "a/b/c");
  ScopedCwd cwd(project / "a/b/c");
  // PWD is moved together with the working directory so that both name the same folder, and the
  // result can be compared as text with the project path.
  ScopedEnv pwd("PWD", project / "a/b/c");
  auto dir = DetectSkillDir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, project / "skills/mivora");
}

TEST(SkillDiscovery, SkillFileThatIsAFolderDoesNotCount) {
  TempDir outer;
  // This makes SKILL.md itself a folder, so the name exists but is no file to read.
  std::filesystem::create_directories(outer / "skills/mivora/SKILL.md");
  EXPECT_FALSE(IsSkillDir(outer / "skills/mivora"));
  EXPECT_EQ(FindSkillDirFrom(outer.path()), std::nullopt);

  // Nothing found from the working directory nor (in the test) from the
  // executable's folder: the skill_not_found error.
  ScopedEnv env("MIVORA_SKILL_DIR", std::nullopt);
  // The search climbs through parent folders, so the test relies on no folder above the temporary
  // one holding a skill package.
  ScopedCwd cwd(outer.path());
  ScopedEnv pwd("PWD", outer.path());
  auto dir = DetectSkillDir();
  ASSERT_FALSE(dir.ok());
  const core::Error& e = dir.error();
  EXPECT_EQ(e.type, "validation_error");
  EXPECT_EQ(e.category, "skill_not_found");
  EXPECT_EQ(e.message, "failed to locate \"skills/mivora\"");
  EXPECT_EQ(e.hint,
            "请设置环境变量 MIVORA_SKILL_DIR，或在包含 skills/mivora 的项目目录中运行命令。");
  EXPECT_TRUE(e.retryable);
  EXPECT_FALSE(e.details.has_value());
}

// The opening "---" must be the very first line, though blanks around it are allowed; a byte order
// mark or an empty line ahead of it gives no version. Indented keys count too, and an empty value
// does not end the search: "version:" followed by a nested "version: 1.0" gives "1.0". The search
// stops at the closing line, but a missing closing line is accepted. Quotes are stripped in
// layers, so "'x'" inside double quotes gives x, and bytes that are not UTF-8 pass through
// unchanged.
TEST(SkillVersionText, Cases) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  } cases[] = {
      {"---\nversion: 3.2.2\n---\n", "3.2.2"},
      {"---\r\nname: x\r\nversion: 1.0\r\n---\r\n", "1.0"},
      {"  ---  \nversion:   \"v3.2.2\"  \n---", "v3.2.2"},
      {"---\nversion: 'v3.2.2'\n---\n", "v3.2.2"},
      {"---\nversion: \"'x'\"\n---\n", "x"},
      {"---\nversion:\nmetadata:\n  version: 1.0\n---\n", "1.0"},
      {"---\nversion: ''\n---\nversion: 2\n", std::nullopt},
      {"---\nname: x\n---\nversion: 2\n", std::nullopt},
      {"---\nname: x\n", std::nullopt},
      {"---\nversion: 4\n", "4"},
      {"\xEF\xBB\xBF---\nversion: 1\n---\n", std::nullopt},
      {"\n---\nversion: 1\n---\n", std::nullopt},
      {"", std::nullopt},
      {"---\nversion: \xff\xfe\n---\n", "\xff\xfe"},
      {"---\n  version:2.0 \n---\n", "2.0"},
      {"---\nversions: 9\n---\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VersionFromText(c.text), c.version);
  }
}

TEST(SkillVersionText, MissingVersionError) {
  TempDir dir;
  // The version line is ignored here because the first line does not open any front matter.
  WriteFile(dir / "SKILL.md", "# no frontmatter\nversion: 1\n");
  auto version = SkillVersion(dir.path());
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().message, "skill version not found");
  EXPECT_EQ(version.error().category, "skill_validation");
  EXPECT_EQ(*version.error().details, core::Json({{"skillDir", dir.path()}}));
  EXPECT_EQ(version.error().ProcessExitCode(), 2);

  // A long file without a closing line is read to its end, nothing more.
  std::string big = "---\n" + std::string(10 << 20, 'a') + "\nversion: 7\n";
  // The version sits behind a single line of 10 << 20 = 10485760 characters, so a reader that
  // stopped early would miss it.
  WriteFile(dir / "SKILL.md", big);
  auto found = SkillVersion(dir.path());
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "7");
}

TEST(SkillDocuments, ReadRefusesPipesAndHugeFiles) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  auto pipe = ReadDocument(dir / "pipe.md");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().message, "read " + (dir / "pipe.md") + ": invalid argument");

  auto folder = ReadDocument(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "read " + dir.path() + ": is a directory");

  // One byte over the limit is the smallest size that must be refused.
  WriteFile(dir / "big.md", std::string(kMaxDocumentBytes + 1, 'x'));
  auto big = ReadDocument(dir / "big.md");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "read " + (dir / "big.md") + ": file too large");
}

TEST(SkillDocuments, NormalizeMarkdownTurnsOnlyCrLfPairsIntoLf) {
  // The lone "\r" after b stays. In "\r\r\n" only the second "\r" belongs to a pair, so "\r\n"
  // remains, which shows that the output is not scanned again.
  EXPECT_EQ(NormalizeMarkdown("a\r\nb\rc\n\r\r\n"), "a\nb\rc\n\r\n");
}

}  // namespace
}  // namespace vmer::skills
