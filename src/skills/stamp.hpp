// The stamp file recording the skill version last installed, the install
// status it gives against the package's current version, and the notice
// built from that status.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>

namespace vmer::skills {

inline constexpr const char* kStampFile = "skills.stamp";

// Installed version against the package version.
struct Status {
  std::string current;  // the stamp's content, "" without a stamp
  std::string target;   // the version in SKILL.md
  bool sync = false;    // "inSync"
  std::string state;    // "missing", "in_sync" or "stale"
};
core::OrderedJson ToJson(const Status& status);

// Trims white space and one leading lower-case 'v'.
std::string NormalizeVersion(std::string_view value);

// The configuration folder: that of MIVORA_CONFIG when set, else ~/.vmer.
core::Result<std::string> ResolveBaseDir();
// "skills.stamp" in the configuration folder.
core::Result<std::string> StampPath();
// The stamp's content trimmed; "" without error when there is no stamp.
core::Result<std::string> ReadStamp();
// Records version (trimmed, followed by a newline) as installed. The file is
// replaced atomically and readable by its owner only.
core::Status WriteStamp(const std::string& version);

// The status of the package version currentVersion against the stamp.
core::Result<Status> Check(const std::string& currentVersion);

// JSON null when the stamp matches currentVersion, otherwise the
// "skills_out_of_sync" notice naming the commands that resync skillDir.
core::Result<core::Json> Notice(const std::string& currentVersion, const std::string& skillDir);

// The npx command lines that install skillDir locally and globally.
std::string NpxInstallLine(const std::string& skillDir, bool globalInstall);

}  // namespace vmer::skills
