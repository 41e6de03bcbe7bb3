// The user's configuration file, the project folder and the Config record.
#pragma once

#include "core/error.hpp"

#include <optional>
#include <sys/types.h>
#include <string>

namespace vmer::config {

struct Config {
  std::string apiKey;         // sent to the service; empty when unset
  std::string apiUrl;         // base URL of the service (build setting)
  std::string projectDir;     // absolute project folder
  std::string schemaDir;      // projectDir + "/schemas"
  std::string workDir;        // working directory at load time
  std::string configPath;     // configuration file path
  std::string localClientId;  // default client for local publishing

  // Fails with the auth error when no API key is configured.
  core::Status RequireAPIKey() const;
};

// Assembles the Config for this run.
core::Result<Config> Load();

// Stores the API key (keeping the stored local client id); returns the path.
core::Result<std::string> SaveAPIKey(const std::string& apiKey);
// Stores the local client id (keeping the stored API key); returns the path.
core::Result<std::string> SaveLocalClientID(const std::string& clientId);
// The path a save would use, without touching the disk.
core::Result<std::string> PreviewConfigPath();

// Where an install puts the project folder (schemas, workflows and the skill
// package): <exeDir>/../share/vmer.
std::string InstalledDataDir(const std::string& exeDir);

// Replaces the file at path with data: the content goes to a new file in
// the same folder (owner-only while it is written, then given mode), is
// flushed to disk and renamed over the target, so the old content stays
// whole until the new one is complete. The temporary file is removed on
// failure. A symbolic link of the user's own at path is followed.
core::Status ReplaceFile(const std::string& path, const std::string& data, mode_t mode);

// The project folder for the given working directory and executable folder
// (std::nullopt when unknown): MIVORA_PROJECT_DIR when set, else the first
// qualifying folder upward from either start, else the installed project
// folder beside the executable, else the working directory.
core::Result<std::string> ResolveProjectDir(const std::string& workDir,
                                            const std::optional<std::string>& exeDir);

// Writes data to path atomically as an owner-only file, creating missing
// folders owner-only; the old content stays whole until the new is complete.
core::Status WritePrivateFile(const std::string& path, const std::string& data);

// Path helpers used with the folders found here.
// Lexical clean-up: repeated and trailing separators, "." and ".." removed.
std::string CleanPath(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// The folder of a path ("." for a bare name, "/" for the root).
std::string ParentDir(const std::string& path);
// The working directory, in the form the user's shell shows when it names
// the same folder.
core::Result<std::string> WorkingDir();
// path made absolute against the working directory and cleaned.
core::Result<std::string> AbsPath(const std::string& path);
// The folder of the running executable; nothing when it cannot be learnt.
std::optional<std::string> ExecutableDir();
// Process-wide stand-in for the executable's folder, used by tests only: the
// test binary lives in a build folder inside the checkout, which is itself a
// project folder. No command sets it; an empty value restores the real one.
void SetExecutableDirOverride(std::string dir);

}  // namespace vmer::config
