/*
 * Keeps the installed skill version in a small stamp file beside the preview config and compares
 * it with a given version. WriteStamp and ReadStamp share the path from StampPath. Check turns the
 * stored text into a state, and Notice turns any state but a match into a message with commands to
 * run.
 */
#include "skills/stamp.hpp"

#include "config/config.hpp"
#include "core/text.hpp"
#include "skills/package.hpp"

#include <cerrno>

namespace vmer::skills {

core::OrderedJson ToJson(const Status& status) {
  core::OrderedJson j = core::OrderedJson::object();
  j["current"] = status.current;
  j["target"] = status.target;
  j["inSync"] = status.sync;
  j["state"] = status.state;
  return j;
}

// Drops one leading lower-case "v", so "v1.4.0" and "1.4.0" compare equal while "V1.4.0" stays
// different.
std::string NormalizeVersion(std::string_view value) {
  std::string trimmed = core::TrimSpace(value);
  if (!trimmed.empty() && trimmed.front() == 'v') trimmed.erase(0, 1);
  return trimmed;
}

core::Result<std::string> ResolveBaseDir() {
  auto configPath = config::PreviewConfigPath();
  if (!configPath) return std::move(configPath).error();
  return config::ParentDir(*configPath);
}

core::Result<std::string> StampPath() {
  auto dir = ResolveBaseDir();
  if (!dir) return std::move(dir).error();
  return config::JoinPath(*dir, kStampFile);
}

core::Result<std::string> ReadStamp() {
  auto path = StampPath();
  if (!path) return std::move(path).error();
  int err = 0;
  auto text = ReadDocument(*path, &err);
  if (!text) {
    // No stamp file yet is a normal state, given as an empty string; other read failures remain
    // errors.
    if (err == ENOENT) return std::string();
    return std::move(text).error();
  }
  return core::TrimSpace(*text);
}

core::Status WriteStamp(const std::string& version) {
  auto path = StampPath();
  if (!path) return std::move(path).error();
  return config::WritePrivateFile(*path, core::TrimSpace(version) + "\n");
}

core::Result<Status> Check(const std::string& currentVersion) {
  auto stamp = ReadStamp();
  if (!stamp) return std::move(stamp).error();
  Status status;
  status.current = *stamp;
  status.target = core::TrimSpace(currentVersion);
  // An empty stamp file lands here too and counts as "missing".
  if (status.current.empty()) {
    status.state = "missing";
  } else {
    // This is equality, not ordering: a stamp newer than the target is also "stale". Only the
    // comparison is normalised; current and target keep any "v".
    status.sync = NormalizeVersion(status.current) == NormalizeVersion(status.target);
    status.state = status.sync ? "in_sync" : "stale";
  }
  return status;
}

std::string NpxInstallLine(const std::string& skillDir, bool globalInstall) {
  // The quotes keep a folder with spaces as one shell argument.
  return "npx skills add \"" + skillDir + "\"" + (globalInstall ? " -g -y" : " -y");
}

core::Result<core::Json> Notice(const std::string& currentVersion, const std::string& skillDir) {
  auto status = Check(currentVersion);
  if (!status) return std::move(status).error();
  // A JSON null means there is nothing to report, as distinct from an error reading the stamp.
  if (status->sync) return core::Json(nullptr);
  return core::Json{
      {"type", "skills_out_of_sync"},
      {"current", status->current},
      {"target", status->target},
      {"state", status->state},
      {"message", "本地 AI skill 与记录的 skill 版本未同步，请重新安装技能包。"},
      {"command", "vmer skill sync"},
      {"fallbackCommands",
       core::Json::array({NpxInstallLine(skillDir, false), NpxInstallLine(skillDir, true)})},
  };
}

}  // namespace vmer::skills
