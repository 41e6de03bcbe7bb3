#include "skills/documents.hpp"

#include "skills/package.hpp"

#include <algorithm>
#include <filesystem>

namespace vmer::skills {
namespace {

namespace fs = std::filesystem;

const std::string kPackage = std::string(kSkillSubdir) + "/";

void CollectMarkdown(const fs::path& project, const std::string& folder,
                     std::vector<Document>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(project / folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
    if (entry.path().extension() != ".md") continue;
    out.push_back(
        {entry.path().lexically_relative(project).generic_string(), entry.path().string()});
  }
}

}  // namespace

std::vector<Document> ListDocuments(const std::string& projectDir) {
  std::vector<Document> docs;
  CollectMarkdown(projectDir, "workflows", docs);
  CollectMarkdown(projectDir, kSkillSubdir, docs);
  std::sort(docs.begin(), docs.end(),
            [](const Document& a, const Document& b) { return a.path < b.path; });
  return docs;
}

// Type "video" and key "abc" end with "skills/mivora/references/platforms/video/abc.md".
std::vector<std::string> GuidePaths(const std::string& platformKey, const std::string& type) {
  const std::string platforms = kPackage + "references/platforms/" + type + "/";
  return {"workflows/publish-" + type + ".md", platforms + "index.md",
          platforms + platformKey + ".md"};
}

const std::vector<std::pair<std::string, std::string>>& GuideTopics() {
  static const std::vector<std::pair<std::string, std::string>> topics = {
      {"skill", kPackage + kSkillFile},
      {"quickstart", kPackage + "QUICKSTART.md"},
      {"shared", kPackage + "references/mivora-shared.md"},
      {"mcp", kPackage + "references/mcp.md"},
      {"publish", kPackage + "references/domains/publish.md"},
      {"draft-and-material", kPackage + "references/domains/draft-and-material.md"},
      {"accounts-and-env", kPackage + "references/domains/accounts-and-env.md"},
      {"troubleshooting", kPackage + "references/domains/troubleshooting.md"},
      {"install-and-sync", kPackage + "references/domains/install-and-sync.md"},
  };
  return topics;
}

}  // namespace vmer::skills
