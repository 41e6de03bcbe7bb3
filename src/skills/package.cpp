/*
 * Finds the skill folder, reads its documents with a size limit and extracts the version from the
 * entry document. DetectSkillDir tries its sources in order and stops at the first hit.
 * SkillVersion joins the other half: ReadDocument loads the text and VersionFromText scans its
 * frontmatter line by line, without a YAML parser.
 */
#include "skills/package.hpp"

#include "config/config.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::skills {

// The caller's errorNumber is written only on failure, so it should be initialised before the
// call.
core::Result<std::string> ReadDocument(const std::string& path, int* errorNumber) {
  int err = 0;
  auto text = core::ReadFile(path, kMaxDocumentBytes, &err);
  if (text.ok()) return text;
  if (errorNumber != nullptr) *errorNumber = err;
  // A document that is not a regular file or is too large reads as the
  // system's texts for those numbers.
  if (err == EINVAL || err == EFBIG) return core::SystemError("read", path, err);
  return text;
}

// A CR not followed by LF is kept, so "a\r\r\nb" becomes "a\r\nb".
std::string NormalizeMarkdown(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

bool IsSkillDir(const std::string& dir) {
  struct stat st {};
  return ::stat(core::JoinPath(dir, kSkillFile).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> FindSkillDirFrom(const std::string& start) {
  auto abs = core::AbsPath(start);
  if (!abs) return std::nullopt;
  std::string dir = *abs;
  while (true) {
    std::string candidate = core::JoinPath(dir, kSkillSubdir);
    if (IsSkillDir(candidate)) return candidate;
    // The root is its own parent, which is what ends the climb.
    std::string parent = core::ParentDir(dir);
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

core::Result<std::string> DetectSkillDir() {
  const char* env = std::getenv("MIVORA_SKILL_DIR");
  // A value of only white space counts as unset and falls through to the search.
  std::string fromEnv = core::TrimSpace(env != nullptr ? env : "");
  if (!fromEnv.empty()) return fromEnv;
  if (auto workDir = core::WorkingDir()) {
    if (auto found = FindSkillDirFrom(*workDir)) return *found;
  }
  if (auto exeDir = core::ExecutableDir()) {
    if (auto found = FindSkillDirFrom(*exeDir)) return *found;
    // Last place: the package that an install puts beside bin/.
    std::string installed = core::JoinPath(config::InstalledDataDir(*exeDir), kSkillSubdir);
    if (IsSkillDir(installed)) return installed;
  }
  return core::Error::Usage("failed to locate \"skills/mivora\"")
      .WithCategory("skill_not_found")
      .WithHint("请设置环境变量 MIVORA_SKILL_DIR，或在包含 skills/mivora 的项目目录中运行命令。");
}

std::optional<std::string> VersionFromText(std::string_view raw) {
  std::string text = NormalizeMarkdown(raw);
  std::string_view rest = text;
  auto nextLine = [&rest]() {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
  };
  // The opening "---" must be the very first line; even a blank line before it means no version.
  if (core::TrimSpace(nextLine()) != "---") return std::nullopt;
  constexpr std::string_view kKey = "version:";
  // Without a closing "---" the scan runs to the end of the text.
  while (!rest.empty()) {
    std::string line = core::TrimSpace(nextLine());
    if (line == "---") break;
    if (!line.starts_with(kKey)) continue;
    std::string value = core::TrimSpace(std::string_view(line).substr(kKey.size()));
    auto first = value.find_first_not_of("\"'");
    // An empty or quotes-only value is passed over, and a later "version:" line may still supply
    // one.
    if (first == std::string::npos) continue;
    auto last = value.find_last_not_of("\"'");
    // For `version: "1.2.0"` the value is `"1.2.0"` with its quotes, first is 1 and last is 5, so
    // five characters from index 1 give 1.2.0.
    return value.substr(first, last - first + 1);
  }
  return std::nullopt;
}

core::Result<std::string> SkillVersion(const std::string& skillDir) {
  auto text = ReadDocument(core::JoinPath(skillDir, kSkillFile));
  if (!text) return std::move(text).error();
  if (auto version = VersionFromText(*text)) return *version;
  return core::Error::Usage("skill version not found", core::Json{{"skillDir", skillDir}})
      .WithCategory("skill_validation");
}

}  // namespace vmer::skills
