/*
 * Checks a skill package folder in three passes: the frontmatter and headings of its main file,
 * the presence and content of the required documents, and the targets of local Markdown links.
 * Each pass fills a report and, when it finds issues, also sets an error carrying that report as
 * JSON, so a caller gets both. CheckSkillPackage runs all three passes even after one has failed
 * and combines their reports. The small text helpers between them work on bytes and touch no
 * files; only the passes and the link walk read the disk.
 */
#include "skills/check.hpp"

#include "core/file.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "skills/package.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace vmer::skills {
namespace {

// HasFrontmatterField handles the two dotted names with patterns of their own. A new nested field
// needs its own branch there, because other names are looked for literally at the start of a line.
const std::vector<std::string> kRequiredSkillFields = {
    "name", "version", "description", "metadata", "metadata.requires.bins", "metadata.cliHelp",
};

const std::vector<std::string> kRequiredSkillSections = {"能力索引", "意图分流", "命令探索",
                                                         "全局规则"};

const std::vector<std::string> kRequiredSkillPaths = {
    "SKILL.md",
    "QUICKSTART.md",
    "references/mivora-shared.md",
    "references/domains/publish.md",
    "references/domains/accounts-and-env.md",
    "references/domains/draft-and-material.md",
    "references/domains/troubleshooting.md",
    "references/domains/install-and-sync.md",
};

// Takes the last five required paths, so domain documents must stay at the end of that list and
// the 5 must change with their number. It must also stay below the list, since globals in one
// source file are initialised from top to bottom.
const std::vector<std::string> kRequiredDomainDocs(kRequiredSkillPaths.end() - 5,
                                                   kRequiredSkillPaths.end());

enum class Counter { InvalidDomainDocs, MissingIntentRoutes };

// A document meets a rule when it contains at least one of the anyOf texts anywhere. The counter
// says which total in the structure report a failure adds to.
struct DomainRule {
  const char* rule;
  std::vector<std::string_view> anyOf;
  const char* message;
  Counter counter;
};

// The intent rule has to stay last, because HasIntentMapping takes its phrases from the final
// element.
const std::vector<DomainRule>& DomainRules() {
  static const std::vector<DomainRule> rules = {
      {"domain.read-order",
       {"## 读取顺序", "## 优先读取"},
       "domain doc must define a read-order section",
       Counter::InvalidDomainDocs},
      {"domain.commands",
       {"## 常用命令"},
       "domain doc must define a common commands section",
       Counter::InvalidDomainDocs},
      {"domain.rules",
       {"## 决策规则", "## 规则", "## 排查规则", "## 强制门禁", "## 决策提示"},
       "domain doc must define a rules, gate, or decision section",
       Counter::InvalidDomainDocs},
      {"domain.intent-routing",
       {"用户只说", "用户明确说", "适用范围"},
       "domain doc should include user intent routing cues such as 用户只说/用户明确说/适用范围",
       Counter::MissingIntentRoutes},
  };
  return rules;
}

// Expressions work on bytes: every byte is one character, so text that is
// not valid UTF-8 is matched as it is, and the ASCII-only classes (\s, the
// brackets) behave the same as on decoded text.
std::unique_ptr<RE2> Compile(const std::string& pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  // Allows 64 MiB per expression in place of RE2's smaller default, leaving more room for matching
  // large documents.
  options.set_max_mem(64 << 20);
  return std::make_unique<RE2>(pattern, options);
}

const RE2& LinkPattern() {
  // Matches images as well as links. Group 1 is the target up to the first closing parenthesis:
  // "![logo](img/a.png)" gives "img/a.png". Being a function static, the expression is compiled
  // once, on first use.
  static const auto re = Compile(R"(!?\[[^\]]*\]\(([^)]+)\))");
  return *re;
}
const RE2& FrontmatterPattern() {
  // Without the m flag, ^ matches only at the very start, so the block must open the document. The
  // s flag lets the dot cross lines, and the lazy group stops at the first closing marker. Line
  // ends must be plain \n, so the text is normalised before it gets here.
  static const auto re = Compile(R"((?s)^---\n(.*?)\n---(?:\n|$))");
  return *re;
}
const RE2& HeadingPattern() {
  // Only second-level headings match: "###" fails because whitespace must follow the two hashes.
  // Trailing spaces stay outside the group.
  static const auto re = Compile(R"((?m)^##\s+(.+?)\s*$)");
  return *re;
}

// Looks for the pattern anywhere in the text, so patterns that must begin a line need their own
// anchor. The expression is compiled again on every call.
bool Matches(std::string_view text, const char* pattern) {
  auto re = Compile(pattern);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

// Calls each(group 1) for every non-overlapping match of re in text.
template <class Each>
void ForEachMatch(const RE2& re, std::string_view text, Each each) {
  // The expression must have a capturing group. The view passed on points into text, so a callback
  // that keeps it must copy it.
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  // The full text is passed along with a start position, not a shortened view, so ^ still sees the
  // preceding character and cannot match in the middle of a line.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    each(std::string_view(groups[1].data(), groups[1].size()));
    std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    // Always moves forward. An empty match at position 4 would end at 4 and repeat forever, so the
    // search goes on from 5.
    pos = end > pos ? end : pos + 1;
  }
}

core::Error CheckError(const char* message) {
  return core::Error::Usage(message).WithCategory("skill_validation");
}

// The depth-first walk of the link check, entries of a folder in byte order
// of their names, links to folders not followed.
class LinkWalk {
 public:
  // Writes into the caller's report as it goes, so whatever was found before an error is kept.
  LinkWalk(LinkCheckReport& report, std::string root) : report_(report), root_(std::move(root)) {}

  core::Status Run() {
    struct stat st {};
    // Follows links, unlike the test for deeper entries, so a package folder that is itself a link
    // is still walked. A root that is a file is checked on its own.
    if (::stat(root_.c_str(), &st) != 0) return core::SystemError("lstat", root_, errno);
    if (!S_ISDIR(st.st_mode)) return VisitFile(root_);
    std::vector<std::string> pending = {root_};
    // Lets the root skip IsRealDir, which would turn it away if it were a link to a folder.
    bool first = true;
    while (!pending.empty()) {
      std::string path = std::move(pending.back());
      pending.pop_back();
      if (first || IsRealDir(path)) {
        first = false;
        auto names = ReadDir(path);
        if (!names) return std::move(names).error();
        // Names are pushed in reverse because the stack is read from its end: for "a" and "b", "b"
        // goes in first, so "a" and everything below it are visited before "b".
        for (auto it = names->rbegin(); it != names->rend(); ++it) {
          // A root of "/" already ends in a slash and must not get a second one.
          pending.push_back(path.back() == '/' ? path + *it : path + "/" + *it);
        }
        continue;
      }
      if (auto err = VisitFile(path); !err.ok()) return err;
    }
    return std::nullopt;
  }

 private:
  // Uses lstat so that a link to a folder is not entered, which keeps a link pointing back up the
  // tree from making the walk endless. An entry that cannot be examined counts as not being a
  // folder.
  static bool IsRealDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  static core::Result<std::vector<std::string>> ReadDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return core::SystemError("open", path, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared first.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) return core::SystemError("readdirent", path, err);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every entry that is not a folder and is named ".md" is read, a link
  // included: the check only reads (a capped read of a regular file).
  core::Status VisitFile(const std::string& path) {
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as
    // the name.
    std::string name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    // The extension is compared without regard to ASCII case, so "NOTES.MD" is read and "README"
    // is skipped.
    if (dot == std::string::npos || core::AsciiLower(name.substr(dot)) != ".md") {
      return std::nullopt;
    }
    report_.filesScanned++;
    auto text = ReadDocument(path);
    // A document that cannot be read ends the whole walk, whereas a broken link is only recorded
    // and the walk goes on. The file has already been counted as scanned.
    if (!text) return std::move(text).error();
    for (const auto& link : FindLinks(*text)) {
      if (!ShouldCheckLocalLink(link)) continue;
      // Counts occurrences: a target linked twice in a document is counted twice and, when broken,
      // reported twice.
      report_.linksChecked++;
      std::string resolved = ResolveLocalLink(path, link);
      if (auto problem = TargetProblem(resolved)) {
        report_.issues.push_back(
            {RelativeTo(root_, path), link, RelativeTo(root_, resolved), *problem});
      }
    }
    return std::nullopt;
  }

  // Why a link's target is not accepted; nothing when it exists, inside the
  // folder or not (a link may name a shared document beside the package).
  static std::optional<std::string> TargetProblem(const std::string& resolved) {
    // c_str() would end at the embedded null, and stat would then test a different, shorter path.
    if (resolved.find('\0') != std::string::npos) {
      return core::SystemError("stat", resolved, EINVAL).message;
    }
    struct stat st {};
    // Follows links, so a link whose own target is gone is a problem. A folder is accepted as a
    // target just like a file.
    if (::stat(resolved.c_str(), &st) != 0)
      return core::SystemError("stat", resolved, errno).message;
    return std::nullopt;
  }

  LinkCheckReport& report_;
  std::string root_;
};

}  // namespace

core::OrderedJson ToJson(const ValidationIssue& issue) {
  core::OrderedJson j = core::OrderedJson::object();
  j["file"] = issue.file;
  j["rule"] = issue.rule;
  j["message"] = issue.message;
  return j;
}

core::OrderedJson ToJson(const LinkIssue& issue) {
  core::OrderedJson j = core::OrderedJson::object();
  j["file"] = issue.file;
  j["link"] = issue.link;
  j["target"] = issue.target;
  j["error"] = issue.error;
  return j;
}

namespace {
template <class Issue>
void PutIssues(core::OrderedJson& j, const std::vector<Issue>& issues) {
  // With no issues the key is left out altogether instead of being written as an empty array.
  if (issues.empty()) return;
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& issue : issues) list.push_back(ToJson(issue));
  j["issues"] = std::move(list);
}
}  // namespace

core::OrderedJson ToJson(const FormatCheckReport& report) {
  core::OrderedJson j = core::OrderedJson::object();
  j["skillDir"] = report.skillDir;
  j["checkedFile"] = report.checkedFile;
  j["requiredFields"] = report.requiredFields;
  j["requiredSections"] = report.requiredSections;
  j["invalidFields"] = report.invalidFields;
  j["missingSections"] = report.missingSections;
  PutIssues(j, report.issues);
  return j;
}

core::OrderedJson ToJson(const StructureCheckReport& report) {
  core::OrderedJson j = core::OrderedJson::object();
  j["skillDir"] = report.skillDir;
  j["requiredPaths"] = report.requiredPaths;
  j["requiredDomainDocs"] = report.requiredDomainDocs;
  j["checkedDomainDocs"] = report.checkedDomainDocs;
  j["missingPaths"] = report.missingPaths;
  j["invalidDomainDocs"] = report.invalidDomainDocs;
  j["missingIntentRoutes"] = report.missingIntentRoutes;
  PutIssues(j, report.issues);
  return j;
}

core::OrderedJson ToJson(const LinkCheckReport& report) {
  core::OrderedJson j = core::OrderedJson::object();
  j["skillDir"] = report.skillDir;
  j["filesScanned"] = report.filesScanned;
  j["linksChecked"] = report.linksChecked;
  j["invalidLinks"] = report.invalidLinks;
  PutIssues(j, report.issues);
  return j;
}

core::OrderedJson ToJson(const PackageCheckReport& report) {
  core::OrderedJson j = core::OrderedJson::object();
  j["skillDir"] = report.skillDir;
  j["valid"] = report.valid;
  j["invalidChecks"] = report.invalidChecks;
  j["format"] = ToJson(report.format);
  j["structure"] = ToJson(report.structure);
  j["links"] = ToJson(report.links);
  return j;
}

std::optional<Frontmatter> ExtractFrontmatter(std::string_view content) {
  re2::StringPiece groups[2];
  if (!FrontmatterPattern().Match(re2::StringPiece(content.data(), content.size()), 0,
                                  content.size(), RE2::UNANCHORED, groups, 2)) {
    return std::nullopt;
  }
  // The offset just past the closing marker. For "---\nname: a\n---\n## X" the match covers 4 + 7
  // + 5 = 16 bytes, so the frontmatter is "name: a" and the body starts at "## X".
  std::size_t end = static_cast<std::size_t>(groups[0].data() - content.data()) + groups[0].size();
  return Frontmatter{std::string(groups[1].data(), groups[1].size()),
                     core::TrimSpace(content.substr(end))};
}

bool HasFrontmatterField(std::string_view frontmatter, std::string_view field) {
  constexpr const char* kMetadata = R"((?m)^metadata:\s*$)";
  if (field == "metadata.requires.bins") {
    // These are line patterns, not a YAML parse. The list must be inline and not empty: "bins:
    // [tool]" matches and "bins: []" does not.
    return Matches(frontmatter, kMetadata) && Matches(frontmatter, R"((?m)^[ \t]+requires:\s*$)") &&
           Matches(frontmatter, R"((?m)^[ \t]+bins:\s*\[[^\]]+\])");
  }
  if (field == "metadata.cliHelp") {
    return Matches(frontmatter, kMetadata) && Matches(frontmatter, R"((?m)^[ \t]+cliHelp:\s*.+$)");
  }
  // Quoted so that a dot or other special character in a field name matches only itself.
  std::string quoted = RE2::QuoteMeta(field);
  // The two alternatives accept the key with or without a value, so this tests presence only. The
  // key must begin its line; an indented one does not count.
  std::string pattern = "(?m)^" + quoted + R"(:\s*.+?$|^)" + quoted + R"(:\s*$)";
  return Matches(frontmatter, pattern.c_str());
}

// Returns a set, so repeated headings collapse and their order in the document is lost.
std::set<std::string> CollectHeadings(std::string_view body) {
  std::set<std::string> headings;
  ForEachMatch(HeadingPattern(), body,
               [&](std::string_view heading) { headings.insert(core::TrimSpace(heading)); });
  return headings;
}

std::vector<std::string> FindLinks(std::string_view text) {
  std::vector<std::string> links;
  ForEachMatch(LinkPattern(), text,
               [&](std::string_view link) { links.push_back(core::TrimSpace(link)); });
  return links;
}

bool ShouldCheckLocalLink(std::string_view link) {
  if (link.empty() || link.front() == '#') return false;
  // Schemes are compared in lower case, so "MAILTO:" is recognised too. Absolute paths are not
  // excluded and are checked like relative ones.
  std::string lower = core::ToLower(link);
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (lower.starts_with(scheme)) return false;
  }
  return true;
}

std::string ResolveLocalLink(const std::string& baseFile, std::string_view link) {
  std::string target = core::TrimSpace(link);
  // Undoes Markdown's angle-bracket form before cutting the fragment: "<../shared.md#setup>"
  // becomes "../shared.md#setup", then "../shared.md", which is joined to the folder of baseFile.
  if (target.starts_with('<')) target.erase(0, 1);
  auto first = target.find_first_not_of('>');
  target = first == std::string::npos
               ? std::string()
               : target.substr(first, target.find_last_not_of('>') - first + 1);
  // Without a '#', find gives npos and the whole target is kept.
  target = target.substr(0, target.find('#'));
  if (target.starts_with('/')) return core::CleanPath(target);
  return core::JoinPath(core::ParentDir(baseFile), target);
}

// Compares path parts as text, without touching the disk. From root "/a/b" to "/a/c/d.md" one part
// is shared, so one ".." replaces "b" and the result is "../c/d.md"; equal paths give ".". When
// one path is absolute and the other is not, or either is empty, path is returned unchanged.
std::string RelativeTo(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty() || (root.front() == '/') != (path.front() == '/')) return path;
  auto split = [](const std::string& p) {
    std::vector<std::string_view> parts;
    std::string_view rest = p;
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      // Dropping empty and "." parts makes "/a//./b" equal to "/a/b". A ".." is kept as an
      // ordinary part.
      if (!part.empty() && part != ".") parts.push_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return parts;
  };
  auto base = split(root);
  auto target = split(path);
  std::size_t common = 0;
  while (common < base.size() && common < target.size() && base[common] == target[common]) ++common;
  // A root holding ".." above the common part has no relative form.
  for (std::size_t i = common; i < base.size(); ++i) {
    if (base[i] == "..") return path;
  }
  std::string out;
  for (std::size_t i = common; i < base.size(); ++i) out += out.empty() ? ".." : "/..";
  for (std::size_t i = common; i < target.size(); ++i) {
    if (!out.empty()) out += '/';
    out += target[i];
  }
  return out.empty() ? "." : out;
}

bool ContainsAny(std::string_view content, const std::vector<std::string_view>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](std::string_view v) { return content.find(v) != std::string_view::npos; });
}

bool HasIntentMapping(std::string_view content) {
  return ContainsAny(content, DomainRules().back().anyOf);
}

Checked<FormatCheckReport> CheckSkillFormat(const std::string& skillDir) {
  Checked<FormatCheckReport> out;
  FormatCheckReport& report = out.report;
  report.skillDir = skillDir;
  report.checkedFile = kSkillFile;
  report.requiredFields = kRequiredSkillFields;
  report.requiredSections = kRequiredSkillSections;
  // Takes a snapshot of the report for the error details, so the counters must be set before it is
  // called.
  auto fail = [&]() {
    out.error = CheckError("skill format check failed").WithRecordDetails(ToJson(report));
    return out;
  };

  auto raw = ReadDocument(core::JoinPath(skillDir, kSkillFile));
  if (!raw) {
    report.issues.push_back({kSkillFile, "skill.file.exists", raw.error().message});
    // Set by hand because this path returns before the subtraction near the end of the function;
    // the frontmatter failure does the same. Neither leaves anything further to examine.
    report.invalidFields = 1;
    return fail();
  }
  std::string content = NormalizeMarkdown(*raw);
  auto parts = ExtractFrontmatter(content);
  if (!parts) {
    report.issues.push_back(
        {kSkillFile, "frontmatter", "SKILL.md must start with valid YAML frontmatter"});
    report.invalidFields = 1;
    return fail();
  }
  for (const auto& field : kRequiredSkillFields) {
    if (!HasFrontmatterField(parts->frontmatter, field)) {
      report.issues.push_back({kSkillFile, field, "missing required frontmatter field"});
    }
  }
  auto headings = CollectHeadings(parts->body);
  for (const auto& section : kRequiredSkillSections) {
    if (headings.count(section) == 0) {
      report.issues.push_back(
          {kSkillFile, "section:" + section, "missing required section heading"});
      report.missingSections++;
    }
  }
  // Field and section failures share one issue list, so fields are what remains: 3 issues with 1
  // missing section give 2 invalid fields.
  report.invalidFields = static_cast<int>(report.issues.size()) - report.missingSections;
  if (!report.issues.empty()) return fail();
  return out;
}

Checked<StructureCheckReport> CheckSkillStructure(const std::string& skillDir) {
  Checked<StructureCheckReport> out;
  StructureCheckReport& report = out.report;
  report.skillDir = skillDir;
  report.requiredPaths = kRequiredSkillPaths;
  report.requiredDomainDocs = kRequiredDomainDocs;

  for (const auto& path : kRequiredSkillPaths) {
    std::string full = core::JoinPath(skillDir, path);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) {
      report.issues.push_back(
          {path, "path.exists", core::SystemError("stat", full, errno).message});
      report.missingPaths++;
    } else if (S_ISDIR(st.st_mode)) {
      // Something exists at the path, but a folder cannot stand in for the document, so it counts
      // as missing.
      report.issues.push_back({path, "path.exists", "missing required file"});
      report.missingPaths++;
    }
  }
  for (const auto& doc : kRequiredDomainDocs) {
    auto raw = ReadDocument(core::JoinPath(skillDir, doc));
    // An absent document was already reported by the loop above, so it gets no rule failures as
    // well. This is why checkedDomainDocs can be lower than the number of required documents.
    if (!raw) continue;
    report.checkedDomainDocs++;
    std::string content = NormalizeMarkdown(*raw);
    for (const auto& rule : DomainRules()) {
      if (ContainsAny(content, rule.anyOf)) continue;
      // Adds one issue per failed rule, not per document. A document without a commands section
      // and without a rules section adds 2 to invalidDomainDocs.
      report.issues.push_back({doc, rule.rule, rule.message});
      (rule.counter == Counter::InvalidDomainDocs ? report.invalidDomainDocs
                                                  : report.missingIntentRoutes)++;
    }
  }
  if (!report.issues.empty()) {
    out.error = CheckError("skill structure check failed").WithRecordDetails(ToJson(report));
  }
  return out;
}

Checked<LinkCheckReport> CheckSkillLinks(const std::string& skillDir) {
  Checked<LinkCheckReport> out;
  LinkCheckReport& report = out.report;
  report.skillDir = skillDir;
  // The walk uses the absolute path, while the report keeps the folder as the caller gave it.
  auto root = core::AbsPath(skillDir);
  if (!root) {
    out.error = std::move(root).error();
    return out;
  }
  core::Status walkError = LinkWalk(report, *root).Run();
  // Runs even when the walk stopped early, so a partial report is ordered too. Stable sorting
  // keeps repeated links in the order they were found.
  std::stable_sort(report.issues.begin(), report.issues.end(),
                   [](const LinkIssue& a, const LinkIssue& b) {
                     return a.file != b.file ? a.file < b.file : a.link < b.link;
                   });
  report.invalidLinks = static_cast<int>(report.issues.size());
  // A failed walk takes precedence over broken links, since the list of issues may then be
  // incomplete.
  if (!walkError.ok()) {
    out.error = std::move(walkError);
  } else if (!report.issues.empty()) {
    out.error = CheckError("skill link check found invalid links")
                    .WithRecordDetails(ToJson(report))
                    .WithHint("修复报告中的 Markdown 本地链接目标，确保引用文件存在。");
  }
  return out;
}

Checked<PackageCheckReport> CheckSkillPackage(const std::string& skillDir) {
  Checked<PackageCheckReport> out;
  PackageCheckReport& report = out.report;
  report.skillDir = skillDir;
  // Only ever clears valid, so it relies on the report starting out as valid.
  auto count = [&](const core::Status& error) {
    if (error.ok()) return;
    report.valid = false;
    report.invalidChecks++;
  };
  // Only the report of each pass is kept; its error merely decides whether the pass counts as
  // failed. The combined error below carries all three reports.
  auto format = CheckSkillFormat(skillDir);
  report.format = std::move(format.report);
  count(format.error);
  auto structure = CheckSkillStructure(skillDir);
  report.structure = std::move(structure.report);
  count(structure.error);
  auto links = CheckSkillLinks(skillDir);
  report.links = std::move(links.report);
  count(links.error);
  if (!report.valid) {
    out.error =
        CheckError("skill package check failed")
            .WithRecordDetails(ToJson(report))
            .WithHint("根据 report 中的 format、structure、links 结果修复 skill 包后再重试。")
            .WithNextCommand(std::string(core::next::kSkillCheck));
  }
  return out;
}

}  // namespace vmer::skills
