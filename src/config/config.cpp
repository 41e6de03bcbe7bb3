#include "config/config.hpp"

#include "core/build.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::config {
namespace fs = std::filesystem;

namespace {

using core::AbsPath;
using core::IsDir;
using core::JoinPath;
using core::ParentDir;

constexpr const char* kConfigEnv = "MIVORA_CONFIG";
constexpr const char* kProjectDirEnv = "MIVORA_PROJECT_DIR";
// The configuration holds two short values; anything near this size is not one.
constexpr std::uint64_t kMaxConfigSize = 1 << 20;
// The lock file beside the configuration that writers hold.
constexpr const char* kLockSuffix = ".lock";

// The two values kept in the configuration file.
struct FileConfig {
  std::string apiKey;
  std::string localPublishClientId;
  std::string journalUrl;  // written only when set

  core::OrderedJson ToJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["apiKey"] = apiKey;
    j["localPublishClientId"] = localPublishClientId;
    if (!journalUrl.empty()) j["journalUrl"] = journalUrl;
    return j;
  }
};

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsProjectDir(const std::string& dir) {
  return IsDir(JoinPath(dir, "schemas")) && FindWorkflowDocs(dir, WorkflowDocsMatch::Folder).found;
}

// The first folder from start upward that qualifies as a project folder.
std::optional<std::string> FindProjectDirFrom(const std::string& start) {
  auto abs = AbsPath(start);
  if (!abs.ok()) return std::nullopt;
  std::string dir = *abs;
  while (true) {
    if (IsProjectDir(dir)) return dir;
    std::string parent = ParentDir(dir);
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

core::Result<std::string> ResolveConfigPath() {
  std::string fromEnv = core::TrimSpace(Getenv(kConfigEnv));
  if (!fromEnv.empty()) return fromEnv;
  std::string home = Getenv("HOME");
  if (home.empty()) return core::Error::Plain("$HOME is not defined");
  return JoinPath(home, ".vmer/config.json");
}

// A JSON syntax error without the text the reader last read: that text is
// file content and may hold the API key.
std::string SafeSyntaxError(std::string text) {
  auto lastRead = text.find("; last read:");
  if (lastRead != std::string::npos) text.erase(lastRead);
  if (text.rfind("[json.exception.", 0) == 0) {
    auto space = text.find("] ");
    if (space != std::string::npos) text.erase(0, space + 2);
  }
  return text;
}

core::Result<FileConfig> ParseFileConfig(const std::string& text, const std::string& path) {
  auto parsed = core::ParseJSON(text);
  if (!parsed.ok()) {
    return core::Error::Plain("parse " + path + ": " + SafeSyntaxError(parsed.error().message));
  }
  FileConfig cfg;
  const core::Json& doc = *parsed;
  if (doc.is_null()) return cfg;
  if (!doc.is_object()) {
    return core::Error::Plain("parse " + path + ": configuration must be a JSON object, found " +
                              std::string(doc.type_name()));
  }
  auto field = [&](const char* key, std::string& target) -> core::Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      return core::Error::Plain("parse " + path + ": \"" + key + "\" must be a string, found " +
                                std::string(it->type_name()));
    }
    target = it->get<std::string>();
    return std::nullopt;
  };
  if (auto err = field("apiKey", cfg.apiKey); !err.ok()) return std::move(err).error();
  if (auto err = field("localPublishClientId", cfg.localPublishClientId); !err.ok())
    return std::move(err).error();
  if (auto err = field("journalUrl", cfg.journalUrl); !err.ok()) return std::move(err).error();
  return cfg;
}

// Reads the configuration file; a file that does not exist reads as empty.
// Only a regular file is read, and at most kMaxConfigSize bytes of it. A file
// that was read is restricted to its owner before it is parsed (it may hold
// the key even when it does not parse), when it is the user's own and not
// reached through a link.
core::Result<FileConfig> LoadFileConfig(const std::string& path) {
  auto text = core::ReadFileIfExists(path, kMaxConfigSize);
  if (!text.ok()) return std::move(text).error();
  if (!*text) return FileConfig{};
  core::RestrictMode(path, 0600);
  return ParseFileConfig(**text, path);
}

// Reads the stored configuration, lets change update it and writes it back,
// holding the lock file beside it the whole time so that two writers at
// once both keep their change. Temporary files a killed writer left behind
// (they may hold the API key) are removed first.
template <class Change>
core::Result<std::string> UpdateFileConfig(Change change) {
  auto path = ResolveConfigPath();
  if (!path.ok()) return path.error();
  if (auto err = core::MakeDirs(core::ParentDir(*path), 0700); !err.ok())
    return std::move(err).error();
  auto lock = core::FileLock::Acquire(*path + kLockSuffix);
  if (!lock.ok()) return std::move(lock).error();
  core::RemoveStaleTempFiles(*path);
  auto stored = LoadFileConfig(*path);
  if (!stored.ok()) return stored.error();
  FileConfig cfg = *stored;
  change(cfg);
  auto text = core::WriteJSON(cfg.ToJson(), {.indent = 2, .escapeHTML = true});
  if (!text.ok()) return text.error();
  if (auto err = core::ReplaceFile(*path, *text + "\n"); !err.ok()) return std::move(err).error();
  return *path;
}

}  // namespace

WorkflowDocs FindWorkflowDocs(const std::string& projectDir, WorkflowDocsMatch match) {
  WorkflowDocs docs;
  for (const char* name : {"workflows", "references/workflows"}) {
    docs.path = JoinPath(projectDir, name);
    docs.found =
        match == WorkflowDocsMatch::Folder ? IsDir(docs.path) : core::PathExists(docs.path);
    if (docs.found) break;
  }
  return docs;
}

std::string InstalledDataDir(const std::string& exeDir) {
  return JoinPath(ParentDir(exeDir), "share/vmer");
}

core::Result<std::string> ResolveProjectDir(const std::string& workDir,
                                            const std::optional<std::string>& exeDir) {
  std::string fromEnv = core::TrimSpace(Getenv(kProjectDirEnv));
  if (!fromEnv.empty()) {
    auto abs = AbsPath(fromEnv);
    if (!abs.ok()) return abs.error();
    if (IsProjectDir(*abs)) return *abs;
    return core::Error::Usage("project directory not found", core::Json(*abs))
        .WithHint(
            "请确认 MIVORA_PROJECT_DIR 指向项目根目录，且 schemas 与 workflows 或 references/workflows 目录存在。");
  }
  if (auto found = FindProjectDirFrom(workDir)) return *found;
  if (exeDir) {
    if (auto found = FindProjectDirFrom(*exeDir)) return *found;
    // Last place: the project folder that an install puts beside bin/.
    std::string installed = InstalledDataDir(*exeDir);
    if (IsProjectDir(installed)) return installed;
  }
  return AbsPath(workDir);
}

core::Status Config::RequireAPIKey() const {
  if (!apiKey.empty()) return std::nullopt;
  return core::Error::Auth("Missing apiKey configuration")
      .WithHint("请先执行 vmer config set-api-key <apiKey> 完成 CLI 初始化。")
      .WithNextCommand(std::string(core::next::kSetAPIKey));
}

core::Result<Config> Load() {
  auto workDir = core::WorkingDir();
  if (!workDir.ok()) return workDir.error();
  std::optional<std::string> exeDir = core::ExecutableDir();
  auto projectDir = ResolveProjectDir(*workDir, exeDir);
  if (!projectDir.ok()) return projectDir.error();
  auto configPath = ResolveConfigPath();
  if (!configPath.ok()) return configPath.error();
  auto stored = LoadFileConfig(*configPath);
  if (!stored.ok()) return stored.error();

  Config cfg;
  cfg.apiKey = core::TrimSpace(stored->apiKey);
  if (!cfg.apiKey.empty()) cfg.apiKeySource = APIKeySource::ConfigFile;
  if (std::string fromEnv = core::TrimSpace(Getenv(kAPIKeyEnv)); !fromEnv.empty()) {
    cfg.apiKey = std::move(fromEnv);
    cfg.apiKeySource = APIKeySource::Environment;
  }
  cfg.apiUrl = core::kDefaultAPIURL;
  cfg.projectDir = *projectDir;
  cfg.schemaDir = JoinPath(*projectDir, "schemas");
  cfg.workDir = *workDir;
  cfg.configPath = *configPath;
  cfg.localClientId = core::TrimSpace(stored->localPublishClientId);
  cfg.journalUrl = core::TrimSpace(stored->journalUrl);
  if (auto err = CheckClientIdLength(cfg.localClientId, *configPath); !err.ok()) {
    // Stored so by hand or by another program: saving a valid one mends it.
    return std::move(err).error().WithNextCommand(std::string(core::next::kSetLocalClientId));
  }
  return cfg;
}

const char* APIKeySourceName(APIKeySource source) {
  switch (source) {
    case APIKeySource::Environment: return kAPIKeyEnv;
    case APIKeySource::ConfigFile: return "configFile";
    case APIKeySource::None: break;
  }
  return "none";
}

core::Status CheckClientIdLength(const std::string& clientId, const std::string& where) {
  std::string trimmed = core::TrimSpace(clientId);
  std::size_t characters = core::RuneCount(trimmed);
  if (characters <= kMaxClientIdLength) return std::nullopt;
  return core::Error::Usage("clientId is too long", core::Json{{"source", where},
                                                               {"length", characters},
                                                               {"maxLength", kMaxClientIdLength}})
      .WithHint("本机发布 clientId 最长 " + std::to_string(kMaxClientIdLength) +
                " 个字符；请确认传入的是Mivora客户端显示的 clientId。");
}

core::Result<std::string> SaveAPIKey(const std::string& apiKey) {
  return UpdateFileConfig([&](FileConfig& cfg) { cfg.apiKey = core::TrimSpace(apiKey); });
}

core::Result<std::string> SaveLocalClientId(const std::string& clientId) {
  return UpdateFileConfig(
      [&](FileConfig& cfg) { cfg.localPublishClientId = core::TrimSpace(clientId); });
}

core::Result<std::string> SaveJournalURL(const std::string& url) {
  return UpdateFileConfig([&](FileConfig& cfg) { cfg.journalUrl = core::TrimSpace(url); });
}

core::Result<std::string> PreviewConfigPath() { return ResolveConfigPath(); }

}  // namespace vmer::config
