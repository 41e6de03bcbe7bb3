// The agent skill package folder: where it is and which version it carries.
#pragma once

#include "core/error.hpp"

#include <optional>
#include <string>

namespace vmer::skills {

// The package folder below a project, and the name the package installs as.
inline constexpr const char* kSkillSubdir = "skills/mivora";
inline constexpr const char* kSkillName = "mivora";
inline constexpr const char* kSkillFile = "SKILL.md";

// Largest package document read; a bigger one fails to read rather than
// filling memory.
inline constexpr std::size_t kMaxDocumentBytes = 32u << 20;

// The skill folder: MIVORA_SKILL_DIR when set (not tested), else the first
// "skills/mivora" holding a SKILL.md upward from the working directory, then
// from the executable's folder, then the installed package in
// <exeDir>/../share/vmer/skills/mivora; fails with the skill_not_found error.
core::Result<std::string> DetectSkillDir();

// The first "skills/mivora" folder upward from start whose SKILL.md exists
// and is not a folder.
std::optional<std::string> FindSkillDirFrom(const std::string& start);
bool IsSkillDir(const std::string& dir);

// The version in the frontmatter of the folder's SKILL.md: the first
// "version:" line before the closing "---", quotes and white space removed.
// An unreadable file is a plain error; no version is "skill version not
// found".
core::Result<std::string> SkillVersion(const std::string& skillDir);

// The version found in the text of a SKILL.md, or nothing.
std::optional<std::string> VersionFromText(std::string_view text);

// Every CR LF pair becomes LF.
std::string NormalizeMarkdown(std::string_view raw);

// Reads a whole document (at most kMaxDocumentBytes); failures are plain
// errors reading "op path: reason", with the system's error number stored
// in errorNumber when one is given.
core::Result<std::string> ReadDocument(const std::string& path, int* errorNumber = nullptr);

}  // namespace vmer::skills
