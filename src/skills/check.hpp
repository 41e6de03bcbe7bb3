// Checks of a skill package folder: the entry document's format, the
// required files and domain document sections, and local Markdown links.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::skills {

struct ValidationIssue {
  std::string file;
  std::string rule;
  std::string message;
};

struct LinkIssue {
  std::string file;    // Markdown file, relative to the skill folder
  std::string link;    // link target as written, trimmed
  std::string target;  // resolved path, relative to the skill folder
  std::string error;   // why the target was not accepted
};

struct FormatCheckReport {
  std::string skillDir;
  std::string checkedFile;
  std::vector<std::string> requiredFields;
  std::vector<std::string> requiredSections;
  int invalidFields = 0;
  int missingSections = 0;
  std::vector<ValidationIssue> issues;
};

struct StructureCheckReport {
  std::string skillDir;
  std::vector<std::string> requiredPaths;
  std::vector<std::string> requiredDomainDocs;
  int checkedDomainDocs = 0;
  int missingPaths = 0;
  int invalidDomainDocs = 0;
  int missingIntentRoutes = 0;
  std::vector<ValidationIssue> issues;
};

struct LinkCheckReport {
  std::string skillDir;
  int filesScanned = 0;
  int linksChecked = 0;
  int invalidLinks = 0;
  std::vector<LinkIssue> issues;
};

struct PackageCheckReport {
  std::string skillDir;
  bool valid = true;
  int invalidChecks = 0;
  FormatCheckReport format;
  StructureCheckReport structure;
  LinkCheckReport links;
};

core::OrderedJson ToJson(const ValidationIssue& issue);
core::OrderedJson ToJson(const LinkIssue& issue);
core::OrderedJson ToJson(const FormatCheckReport& report);
core::OrderedJson ToJson(const StructureCheckReport& report);
core::OrderedJson ToJson(const LinkCheckReport& report);
core::OrderedJson ToJson(const PackageCheckReport& report);

// A check's report and its failure (none when the check passed).
template <class Report>
struct Checked {
  Report report;
  core::Status error;
};

Checked<FormatCheckReport> CheckSkillFormat(const std::string& skillDir);
Checked<StructureCheckReport> CheckSkillStructure(const std::string& skillDir);
Checked<LinkCheckReport> CheckSkillLinks(const std::string& skillDir);
// All three checks; fails with "skill package check failed" whose details
// are the whole report.
Checked<PackageCheckReport> CheckSkillPackage(const std::string& skillDir);

// The readers the checks are built from.

struct Frontmatter {
  std::string frontmatter;  // between the opening and closing "---" lines
  std::string body;         // the rest, trimmed
};
// Frontmatter at the very start of content; nothing when there is none.
std::optional<Frontmatter> ExtractFrontmatter(std::string_view content);
bool HasFrontmatterField(std::string_view frontmatter, std::string_view field);
// Texts of the level-2 headings of a Markdown body.
std::set<std::string> CollectHeadings(std::string_view body);
// Targets of the Markdown links and images in a text, each trimmed.
std::vector<std::string> FindLinks(std::string_view text);
bool ShouldCheckLocalLink(std::string_view link);
// The path a local link in baseFile points to (fragment dropped, cleaned).
std::string ResolveLocalLink(const std::string& baseFile, std::string_view link);
// path relative to root (both absolute); may begin with "..".
std::string RelativeTo(const std::string& root, const std::string& path);
bool ContainsAny(std::string_view content, const std::vector<std::string_view>& values);
bool HasIntentMapping(std::string_view content);

}  // namespace vmer::skills
