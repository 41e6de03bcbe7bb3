// The project's documents for agents: the workflow of each publish type and
// the skill package (entry, quick start, shared and domain references, the
// platform documents), by their paths relative to the project folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vmer::skills {

struct Document {
  std::string path;  // relative to the project folder: "skills/mivora/SKILL.md"
  std::string file;  // the file itself
};

// The Markdown files under workflows/ and skills/mivora/ of the project
// folder, sorted by path. Symbolic links and other non-regular files are
// left out; a folder that cannot be read gives no documents.
std::vector<Document> ListDocuments(const std::string& projectDir);

// The documents for a platform (its canonical key) and publish type, in
// reading order: the workflow, the type's platform index, the platform's
// own document.
std::vector<std::string> GuidePaths(const std::string& platformKey, const std::string& type);

// The topics a guide can be asked for, with their documents.
const std::vector<std::pair<std::string, std::string>>& GuideTopics();

}  // namespace vmer::skills
