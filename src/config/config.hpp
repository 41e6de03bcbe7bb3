// The user's configuration file, the project folder and the Config record.
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace vmer::config {

// The environment variable whose API key, when set, is used instead of
// the stored one for that run.
inline constexpr const char* kAPIKeyEnv = "MIVORA_API_KEY";

// Where the API key in use came from.
enum class APIKeySource { None, Environment, ConfigFile };
// "MIVORA_API_KEY", "configFile" or "none", as doctor reports it.
const char* APIKeySourceName(APIKeySource source);

// Client identifiers longer than this are refused, from the configuration
// as from the command line: every stored text is bounded.
inline constexpr std::size_t kMaxClientIdLength = 256;

struct Config {
  std::string apiKey;  // sent to the service; empty when unset
  APIKeySource apiKeySource = APIKeySource::None;
  std::string apiUrl;         // base URL of the service (build setting)
  std::string projectDir;     // absolute project folder
  std::string schemaDir;      // projectDir + "/schemas"
  std::string workDir;        // working directory at load time
  std::string configPath;     // configuration file path
  std::string localClientId;  // default client for local publishing
  std::string journalUrl;     // PostgreSQL publish journal; empty: the local SQLite file

  // Fails with the auth error when no API key is configured.
  core::Status RequireAPIKey() const;
};

// Assembles the Config for this run.
core::Result<Config> Load();

// The validation error for a client identifier (trimmed) longer than
// kMaxClientIdLength characters; where names the flag or file it came from.
core::Status CheckClientIdLength(const std::string& clientId, const std::string& where);

// Stores the API key (keeping the stored local client id); returns the path.
core::Result<std::string> SaveAPIKey(const std::string& apiKey);
// Stores the local client id (keeping the stored API key); returns the path.
core::Result<std::string> SaveLocalClientId(const std::string& clientId);
// Stores the publish journal's database URL (empty: the local file),
// keeping the other values; returns the path.
core::Result<std::string> SaveJournalURL(const std::string& url);
// The path a save would use, without touching the disk.
core::Result<std::string> PreviewConfigPath();

// A project folder's publish workflows live in "workflows" or, failing that,
// in "references/workflows". Finding the project folder accepts only a
// folder there; doctor reports anything found at either path.
enum class WorkflowDocsMatch { Folder, AnyEntry };
struct WorkflowDocs {
  std::string path;  // the first path that matches; the last one looked at when none does
  bool found = false;
};
WorkflowDocs FindWorkflowDocs(const std::string& projectDir, WorkflowDocsMatch match);

// Where an install puts the project folder (schemas, workflows and the skill
// package): <exeDir>/../share/vmer.
std::string InstalledDataDir(const std::string& exeDir);

// The project folder for the given working directory and executable folder
// (std::nullopt when unknown): MIVORA_PROJECT_DIR when set, else the first
// qualifying folder upward from either start, else the installed project
// folder beside the executable, else the working directory.
core::Result<std::string> ResolveProjectDir(const std::string& workDir,
                                            const std::optional<std::string>& exeDir);

}  // namespace vmer::config
