/*
 * Builds throwaway skill packages on disk, damages them in chosen ways and compares the issues
 * that the format, structure and link checks report. The package check runs all three and combines
 * them into one report and one error, so it is tested both case by case and in its exact JSON
 * form. Further tests cover symbolic links, walk failures and large input, and the last group
 * feeds strings straight to the readers of frontmatter, headings, links and paths. Expected issues
 * and counts are relative to the valid package that WriteSkillPackage creates, so a change there
 * shifts them.
 */
#include "skills/check.hpp"

#include "support/skill_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace vmer::skills {
namespace {

namespace fs = std::filesystem;
using core::Json;
using vmer::testing::ReadFile;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// "file|rule" of each issue.
std::vector<std::string> IssueKeys(const std::vector<ValidationIssue>& issues) {
  std::vector<std::string> keys;
  for (const auto& i : issues) keys.push_back(i.file + "|" + i.rule);
  return keys;
}

// "file|link|target" of each link issue.
std::vector<std::string> LinkKeys(const std::vector<LinkIssue>& issues) {
  std::vector<std::string> keys;
  for (const auto& i : issues) keys.push_back(i.file + "|" + i.link + "|" + i.target);
  return keys;
}

// Changes the first occurrence only. When the text is absent, the assertion records a failure and
// leaves this helper with the file untouched, so a case can't pass quietly after the fixture's
// wording has changed.
void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteFile(path, text);
}

TEST(SkillCheck, PackagesAndTheirReports) {
  const std::string kDomain = "references/domains/publish.md";
  // change edits a fresh valid package; the three lists then hold exactly what each check must
  // report, in report order. An empty list means that the check must pass.
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> change;
    std::vector<std::string> format;     // file|rule
    std::vector<std::string> structure;  // file|rule
    std::vector<std::string> links;      // file|link|target
  } cases[] = {
      {"valid", [](const std::string&) {}, {}, {}, {}},
      {"crlf line ends",
       [](const std::string& d) {
         std::string text = ReadFile(d + "/SKILL.md"), crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         WriteFile(d + "/SKILL.md", crlf);
       },
       {},
       {},
       {}},
      {"byte-order mark",
       [](const std::string& d) {
         // The three bytes of the mark stand before ---, which is then no longer the start of the
         // file. The unreadable frontmatter is the only issue: fields and sections aren't reported
         // on top of it.
         WriteFile(d + "/SKILL.md", "\xEF\xBB\xBF" + vmer::testing::SkillDoc());
       },
       {"SKILL.md|frontmatter"},
       {},
       {}},
      {"blank line first",
       [](const std::string& d) { WriteFile(d + "/SKILL.md", "\n" + vmer::testing::SkillDoc()); },
       {"SKILL.md|frontmatter"},
       {},
       {}},
      {"closing line of four dashes",
       [](const std::string& d) { Replace(d + "/SKILL.md", "\n---\n\n#", "\n----\n\n#"); },
       {"SKILL.md|frontmatter"},
       {},
       {}},
      {"frontmatter closed at the end of the file",
       [](const std::string& d) { WriteFile(d + "/SKILL.md", "---\nname: x\n---"); },
       {"SKILL.md|version", "SKILL.md|description", "SKILL.md|metadata",
        "SKILL.md|metadata.requires.bins", "SKILL.md|metadata.cliHelp", "SKILL.md|section:能力索引",
        "SKILL.md|section:意图分流", "SKILL.md|section:命令探索", "SKILL.md|section:全局规则"},
       {},
       {}},
      {"empty bins list and no cliHelp value",
       [](const std::string& d) {
         // These nested entries need a value as well as a key, so [] and a bare cliHelp: each
         // count as missing.
         Replace(d + "/SKILL.md", "bins: [vmer]", "bins: []");
         Replace(d + "/SKILL.md", "cliHelp: vmer --help", "cliHelp:");
       },
       {"SKILL.md|metadata.requires.bins", "SKILL.md|metadata.cliHelp"},
       {},
       {}},
      {"metadata with a value",
       [](const std::string& d) { Replace(d + "/SKILL.md", "metadata:\n", "metadata: {}\n"); },
       {"SKILL.md|metadata.requires.bins", "SKILL.md|metadata.cliHelp"},
       {},
       {}},
      {"headings of the wrong level or with extra spaces",
       [](const std::string& d) {
         // Three hash signs make another level and ##命令探索 lacks the space after the signs, so both
         // fail. The heading with extra spaces passes because its text is trimmed before it is
         // compared.
         Replace(d + "/SKILL.md", "## 能力索引", "### 能力索引");
         Replace(d + "/SKILL.md", "## 全局规则", "##   全局规则   ");
         Replace(d + "/SKILL.md", "## 命令探索", "##命令探索");
       },
       {"SKILL.md|section:能力索引", "SKILL.md|section:命令探索"},
       {},
       {}},
      {"invalid UTF-8 and a missing field",
       [](const std::string& d) { Replace(d + "/SKILL.md", "name: mivora", "nam\xff: \xfe"); },
       {"SKILL.md|name"},
       {},
       {}},
      {"no SKILL.md",
       [](const std::string& d) { fs::remove(d + "/SKILL.md"); },
       {"SKILL.md|skill.file.exists"},
       {"SKILL.md|path.exists"},
       {"QUICKSTART.md|./SKILL.md#能力索引|SKILL.md"}},
      {"SKILL.md is a folder",
       [](const std::string& d) {
         // A folder fails as a skill file, yet the link from QUICKSTART.md to it is not reported
         // as in the case above: a link target only has to exist, whatever its kind.
         fs::remove(d + "/SKILL.md");
         fs::create_directories(d + "/SKILL.md");
       },
       {"SKILL.md|skill.file.exists"},
       {"SKILL.md|path.exists"},
       {}},
      {"domain document failing every rule",
       [&](const std::string& d) { WriteFile(d + "/" + kDomain, "# nothing\n"); },
       {},
       {kDomain + "|domain.read-order", kDomain + "|domain.commands", kDomain + "|domain.rules",
        kDomain + "|domain.intent-routing"},
       {}},
      {"lower-level rules heading passes",
       [&](const std::string& d) { Replace(d + "/" + kDomain, "## 决策规则", "### 规则"); },
       {},
       {},
       {}},
      {"missing domain document",
       [&](const std::string& d) { fs::remove(d + "/" + kDomain); },
       {},
       {kDomain + "|path.exists"},
       {}},
      {"links of every kind",
       [](const std::string& d) {
         // The name has a space so that the links below can show which spellings reach it: angle
         // brackets do, with #sec dropped, while %20, ?x=1 and a quoted title stay part of the
         // file name and miss.
         WriteFile(d + "/a b.md", "x");
         // Web, mail, tel and # targets are skipped, even with capitals, but ftp counts as a local
         // path and links inside a code fence are checked too. From docs, ../../outside.md climbs
         // two levels and is reported as ../outside.md. Issues come sorted by link text, not by
         // position: the broken image is the first failure in the text but fifth in the list.
         WriteFile(d + "/docs/guide.md",
                   "[web](HTTPS://EXAMPLE.COM) [top](#top) [mail](MailTo:x@y) [tel](tel:1)\n"
                   "[sp](<../a b.md#sec>) ![img](./missing.png) [title](../a b.md \"t\")\n"
                   "[pct](../a%20b.md) [ftp](ftp://host/x) [up](../../outside.md)\n"
                   "[abs](/etc/passwd) [empty]( ) [here](./) [q](../a b.md?x=1)\n"
                   "```\n[in code](nothing.md)\n```\n");
       },
       {},
       {},
       {"docs/guide.md|../../outside.md|../outside.md",
        "docs/guide.md|../a b.md \"t\"|a b.md \"t\"", "docs/guide.md|../a b.md?x=1|a b.md?x=1",
        "docs/guide.md|../a%20b.md|a%20b.md", "docs/guide.md|./missing.png|docs/missing.png",
        "docs/guide.md|ftp://host/x|docs/ftp:/host/x", "docs/guide.md|nothing.md|docs/nothing.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    vmer::testing::WriteSkillPackage(dir.path());
    c.change(dir.path());
    auto checked = CheckSkillPackage(dir.path());
    const PackageCheckReport& r = checked.report;
    EXPECT_EQ(IssueKeys(r.format.issues), c.format);
    EXPECT_EQ(IssueKeys(r.structure.issues), c.structure);
    // "/etc/passwd" exists: a target outside the folder is only looked up.
    EXPECT_EQ(LinkKeys(r.links.issues), c.links);
    // Each non-empty list adds one, so the count is of failed checks and not of issues: without
    // SKILL.md it is 3, while the domain document that breaks four rules gives 1.
    int failed = !c.format.empty() + !c.structure.empty() + !c.links.empty();
    EXPECT_EQ(r.invalidChecks, failed);
    EXPECT_EQ(r.valid, failed == 0);
    EXPECT_EQ(!checked.error.ok(), failed != 0);
    EXPECT_EQ(r.links.invalidLinks, static_cast<int>(c.links.size()));
  }
}

TEST(SkillCheck, CountersAndTexts) {
  TempDir dir;
  vmer::testing::WriteSkillPackage(dir.path());
  WriteFile(dir / "SKILL.md", "---\nname: x\nversion: 1\n---\n## 能力索引\n");
  // This document breaks four rules but adds just one to invalidDomainDocs and one to
  // missingIntentRoutes.
  WriteFile(dir / "references/domains/publish.md", "# nothing\n");
  // All three headings are present and only the intent phrase is missing, so this adds one to each
  // of the same two counters.
  WriteFile(dir / "references/domains/troubleshooting.md", "## 常用命令\n## 规则\n## 优先读取\n");
  // A missing document is not checked, which leaves 5 - 1 = 4, but it still counts as invalid:
  // publish, troubleshooting and this one make 3.
  fs::remove(dir / "references/domains/install-and-sync.md");
  WriteFile(dir / "docs/x.md", "[a](missing.md)");

  auto checked = CheckSkillPackage(dir.path());
  const auto& r = checked.report;
  EXPECT_EQ(r.format.invalidFields, 4);  // description and the three metadata fields
  EXPECT_EQ(r.format.missingSections, 3);
  EXPECT_EQ(r.structure.checkedDomainDocs, 4);
  EXPECT_EQ(r.structure.missingPaths, 1);
  EXPECT_EQ(r.structure.invalidDomainDocs, 3);
  EXPECT_EQ(r.structure.missingIntentRoutes, 2);
  EXPECT_EQ(
      r.structure.issues.front().message,
      "stat " + (dir / "references/domains/install-and-sync.md") + ": no such file or directory");
  ASSERT_EQ(r.links.issues.size(), 1u);
  EXPECT_EQ(r.links.issues[0].error,
            "stat " + (dir / "docs/missing.md") + ": no such file or directory");

  ASSERT_FALSE(checked.error.ok());
  const core::Error& e = checked.error.error();
  EXPECT_EQ(e.message, "skill package check failed");
  EXPECT_EQ(e.category, "skill_validation");
  EXPECT_EQ(e.hint, "根据 report 中的 format、structure、links 结果修复 skill 包后再重试。");
  EXPECT_EQ(e.nextCommand, "vmer skill check");
  EXPECT_TRUE(e.retryable);
  ASSERT_TRUE(e.recordDetails.has_value());
  EXPECT_EQ(*e.recordDetails, ToJson(r));

  // Run alone, each check puts its own message in the error instead of the package wording. The
  // folder is still the damaged one, so all three fail.
  auto format = CheckSkillFormat(dir.path());
  EXPECT_EQ(format.error.error().message, "skill format check failed");
  EXPECT_EQ(format.error.error().hint, "");
  auto structure = CheckSkillStructure(dir.path());
  EXPECT_EQ(structure.error.error().message, "skill structure check failed");
  auto links = CheckSkillLinks(dir.path());
  EXPECT_EQ(links.error.error().message, "skill link check found invalid links");
  EXPECT_EQ(links.error.error().hint, "修复报告中的 Markdown 本地链接目标，确保引用文件存在。");
  EXPECT_EQ(links.error.error().category, "skill_validation");
}

TEST(SkillCheck, ReportKeysInFieldOrderAndIssuesLeftOutWhenEmpty) {
  TempDir dir;
  vmer::testing::WriteSkillPackage(dir.path());
  auto checked = CheckSkillPackage(dir.path());
  ASSERT_TRUE(checked.error.ok());
  auto text = core::WriteJSON(ToJson(checked.report));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("\"issues\""), std::string::npos);
  std::vector<std::string> keys;
  // The report is held in a variable because both iterators must refer to one living object;
  // separate ToJson calls would give two.
  core::OrderedJson report = ToJson(checked.report);
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"skillDir", "valid", "invalidChecks", "format",
                                            "structure", "links"}));
  // The comparison is byte-exact: two-space indent, fixed key order and no newline at the end. The
  // 8 files scanned are the eight required paths, and the 7 links are those of the untouched
  // fixture.
  EXPECT_EQ(*text, "{\n  \"skillDir\": \"" + dir.path() +
                       "\",\n  \"valid\": true,\n  \"invalidChecks\": 0,\n  \"format\": {\n"
                       "    \"skillDir\": \"" +
                       dir.path() +
                       "\",\n    \"checkedFile\": \"SKILL.md\",\n    \"requiredFields\": [\n"
                       "      \"name\",\n      \"version\",\n      \"description\",\n"
                       "      \"metadata\",\n      \"metadata.requires.bins\",\n"
                       "      \"metadata.cliHelp\"\n    ],\n    \"requiredSections\": [\n"
                       "      \"能力索引\",\n      \"意图分流\",\n      \"命令探索\",\n"
                       "      \"全局规则\"\n    ],\n    \"invalidFields\": 0,\n"
                       "    \"missingSections\": 0\n  },\n  \"structure\": {\n"
                       "    \"skillDir\": \"" +
                       dir.path() +
                       "\",\n    \"requiredPaths\": [\n      \"SKILL.md\",\n"
                       "      \"QUICKSTART.md\",\n      \"references/mivora-shared.md\",\n"
                       "      \"references/domains/publish.md\",\n"
                       "      \"references/domains/accounts-and-env.md\",\n"
                       "      \"references/domains/draft-and-material.md\",\n"
                       "      \"references/domains/troubleshooting.md\",\n"
                       "      \"references/domains/install-and-sync.md\"\n    ],\n"
                       "    \"requiredDomainDocs\": [\n      \"references/domains/publish.md\",\n"
                       "      \"references/domains/accounts-and-env.md\",\n"
                       "      \"references/domains/draft-and-material.md\",\n"
                       "      \"references/domains/troubleshooting.md\",\n"
                       "      \"references/domains/install-and-sync.md\"\n    ],\n"
                       "    \"checkedDomainDocs\": 5,\n    \"missingPaths\": 0,\n"
                       "    \"invalidDomainDocs\": 0,\n    \"missingIntentRoutes\": 0\n  },\n"
                       "  \"links\": {\n    \"skillDir\": \"" +
                       dir.path() +
                       "\",\n    \"filesScanned\": 8,\n    \"linksChecked\": 7,\n"
                       "    \"invalidLinks\": 0\n  }\n}");
}

TEST(SkillCheck, LinkedDocumentsAreReadAndTargetsOutsideTheFolderOnlyNeedToExist) {
  TempDir outside;
  WriteFile(outside / "secret.md", "[x](nowhere.md)");
  // The links below climb from docs to the parent of dir and down again by this name, which works
  // only while both temporary folders share a parent.
  const std::string shared = fs::path(outside.path()).filename().string();
  TempDir dir;
  vmer::testing::WriteSkillPackage(dir.path());
  fs::create_symlink(outside / "secret.md", dir / "linked.md");
  fs::create_symlink(outside.path(), dir / "outdir");
  fs::create_symlink(dir / "QUICKSTART.md", dir / "inside.md");
  WriteFile(dir / "docs/a.md",
            "[l](../outdir/secret.md) [m](../inside.md) [n](../linked.md) "
            "[s](../../" +
                shared + "/secret.md) [g](../../" + shared + "/gone.md)");

  auto links = CheckSkillLinks(dir.path());
  // linked.md and inside.md are read (their links resolve beside the link);
  // outdir is not walked.
  EXPECT_EQ(links.report.filesScanned, 11);
  EXPECT_EQ(
      LinkKeys(links.report.issues),
      (std::vector<std::string>{"docs/a.md|../../" + shared + "/gone.md|../" + shared + "/gone.md",
                                "linked.md|nowhere.md|nowhere.md"}));
  for (const auto& issue : links.report.issues) {
    EXPECT_TRUE(issue.error.starts_with("stat ")) << issue.error;
    EXPECT_TRUE(issue.error.ends_with(": no such file or directory")) << issue.error;
  }

  // A link to a folder is not a folder of the walk: named ".md", it is read
  // and the read fails.
  fs::create_symlink(outside.path(), dir / "folder.md");
  auto folder = CheckSkillLinks(dir.path());
  // A failed read ends the check with an error of its own, whereas a broken link becomes an issue
  // in the report.
  ASSERT_FALSE(folder.error.ok());
  EXPECT_EQ(folder.error.error().message, "read " + (dir / "folder.md") + ": is a directory");
}

TEST(SkillCheck, WalkErrorsEndTheLinkCheck) {
  TempDir dir;
  auto missing = CheckSkillLinks(dir / "nope");
  ASSERT_FALSE(missing.error.ok());
  // The walk failure arrives as a plain message, unlike the categorized skill_validation error
  // that broken links produce.
  EXPECT_FALSE(missing.error.error().IsStructured());
  EXPECT_EQ(missing.error.error().message,
            "lstat " + (dir / "nope") + ": no such file or directory");

  // Inside the package check the failure is one failed check.
  auto package = CheckSkillPackage(dir / "nope");
  EXPECT_EQ(package.report.invalidChecks, 3);
  EXPECT_EQ(package.report.links.filesScanned, 0);
}

TEST(SkillCheck, LargeInputsStayQuick) {
  TempDir dir;
  vmer::testing::WriteSkillPackage(dir.path());
  // A 10 MB SKILL.md whose frontmatter never closes, and 200 documents with
  // 50 links each (half of them broken).
  WriteFile(dir / "SKILL.md", "---\nname: x\n" + std::string(10 << 20, 'y'));
  std::string many;
  // Odd i links to QUICKSTART.md one level up from bulk, which exists; even i links to
  // bulk/gone.md, which doesn't. That gives 25 broken links in each document.
  for (int i = 0; i < 50; ++i)
    many += "[l](" + std::string(i % 2 ? "../QUICKSTART.md" : "gone.md") + ")\n";
  for (int i = 0; i < 200; ++i) WriteFile(dir / ("bulk/f" + std::to_string(i) + ".md"), many);
  auto started = std::chrono::steady_clock::now();
  auto checked = CheckSkillPackage(dir.path());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(IssueKeys(checked.report.format.issues),
            std::vector<std::string>{"SKILL.md|frontmatter"});
  // The overwritten SKILL.md has no links, so the fixture's 7 drop to 6, and 200 * 50 = 10,000 are
  // added.
  EXPECT_EQ(checked.report.links.linksChecked, 6 + 200 * 50);
  EXPECT_EQ(checked.report.links.invalidLinks, 200 * 25);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(SkillReaders, Frontmatter) {
  auto parts = ExtractFrontmatter("---\na: 1\n---\n\n  body \n");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->frontmatter, "a: 1");
  EXPECT_EQ(parts->body, "body");
  // A blank line is enough content, and the closing --- may end the input without a line break.
  parts = ExtractFrontmatter("---\n\n---");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->frontmatter, "");
  EXPECT_FALSE(ExtractFrontmatter("---\n---\n"));  // needs a line between
  EXPECT_FALSE(ExtractFrontmatter("---\na\n---x\n"));
  EXPECT_FALSE(ExtractFrontmatter("x---\na\n---\n"));
  // A line that merely begins with --- is taken as content, and the search goes on to the next
  // real closing line.
  parts = ExtractFrontmatter("---\na\n---x\n---\nrest");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->frontmatter, "a\n---x");
  EXPECT_EQ(parts->body, "rest");
}

TEST(SkillReaders, FrontmatterFields) {
  // A top-level field needs only its key at the start of a line, so name: is present. The dotted
  // metadata entries also need a value, and each parent must be a bare key with the child indented
  // deeper: bins level with requires is absent. For other names the dot is literal, so a.b matches
  // the key a.b but not axb.
  struct Case {
    std::string frontmatter;
    std::string field;
    bool present;
  } cases[] = {
      {"name: x", "name", true},
      {"name:", "name", true},
      {"name:\n  x", "name", true},
      {" name: x", "name", false},
      {"names: x", "name", false},
      {"metadata: {}", "metadata", true},
      {"metadata:\n  requires:\n    bins: [a]", "metadata.requires.bins", true},
      {"metadata:\n  requires: x\n    bins: [a]", "metadata.requires.bins", false},
      {"metadata:\nrequires:\n    bins: [a]", "metadata.requires.bins", false},
      {"metadata:\n  requires:\n  bins: []", "metadata.requires.bins", false},
      {"metadata:  \n  cliHelp: x", "metadata.cliHelp", true},
      {"metadata:\n  cliHelp:", "metadata.cliHelp", false},
      {"metadata: x\n  cliHelp: y", "metadata.cliHelp", false},
      {"a.b: 1", "a.b", true},
      {"axb: 1", "a.b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frontmatter + " / " + c.field);
    EXPECT_EQ(HasFrontmatterField(c.frontmatter, c.field), c.present);
  }
}

TEST(SkillReaders, Headings) {
  // Only level two with white space after the signs counts. The text is trimmed at the ends, so D
  // loses its spaces, while the space inside the last heading stays.
  EXPECT_EQ(CollectHeadings("## A\n### B\n##C\n##  D  \n# E\n## 中 文 \t\n"),
            (std::set<std::string>{"A", "D", "中 文"}));
  // White space after "##" may span lines.
  EXPECT_EQ(CollectHeadings("##\n\nF\n"), (std::set<std::string>{"F"}));
  EXPECT_EQ(CollectHeadings("## \xff\xfe\n"), (std::set<std::string>{"\xff\xfe"}));
}

TEST(SkillReaders, LinksAndTheirTargets) {
  // Images count as links, empty link text is fine and a target may span lines, but an empty
  // target or a nested bracket yields nothing. In [b](c)(d) only c is taken.
  EXPECT_EQ(FindLinks("[a]( x.md ) ![i](y.png) [b](c)(d) [](e) [f]() [g](h\nj) [[k]](l)"),
            (std::vector<std::string>{"x.md", "y.png", "c", "e", "h\nj"}));
  // Both functions run on every row, so resolved also has a value for links that aren't checked,
  // such as #top, which leaves just the folder of the file.
  struct Case {
    std::string link;
    bool local;
    std::string resolved;  // from /r/docs/f.md
  } cases[] = {
      {"a.md", true, "/r/docs/a.md"},
      {"<./a b.md#sec>", true, "/r/docs/a b.md"},
      {"<<a.md>>", true, "/r/docs/<a.md"},
      {"../../../../x", true, "/x"},
      {"/abs//p/../q", true, "/abs/q"},
      {"#top", false, "/r/docs"},
      {"?q#x", true, "/r/docs/?q"},
      {"HTTP://x", false, "/r/docs/HTTP:/x"},
      {"Https://x", false, "/r/docs/Https:/x"},
      {"mailto:a", false, "/r/docs/mailto:a"},
      {"TEL:1", false, "/r/docs/TEL:1"},
      {"ftp://x", true, "/r/docs/ftp:/x"},
      {"%2e%2e/x", true, "/r/docs/%2e%2e/x"},
      {"", false, "/r/docs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ShouldCheckLocalLink(c.link), c.local);
    // Fragments are cut, repeated slashes and .. are folded, and .. stops at the root, so four
    // steps up from /r/docs give /x. Escapes such as %2e are not decoded.
    EXPECT_EQ(ResolveLocalLink("/r/docs/f.md", c.link), c.resolved);
  }
  // Paths are relative to the first argument: from /r/s to /r/t/u takes one step up, giving
  // ../t/u. A target that is already relative comes back unchanged.
  EXPECT_EQ(RelativeTo("/r", "/r/a/b"), "a/b");
  EXPECT_EQ(RelativeTo("/r", "/r"), ".");
  EXPECT_EQ(RelativeTo("/r/s", "/r/t/u"), "../t/u");
  EXPECT_EQ(RelativeTo("/", "/a"), "a");
  EXPECT_EQ(RelativeTo("/r", "rel"), "rel");
  EXPECT_TRUE(HasIntentMapping("……用户明确说……"));
  EXPECT_FALSE(HasIntentMapping("用户"));
}

}  // namespace
}  // namespace vmer::skills
