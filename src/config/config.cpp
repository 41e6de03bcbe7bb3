#include "config/config.hpp"

#include "core/json.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VMER_API_URL
#error "VMER_API_URL must name the service base URL"
#endif

namespace vmer::config {
namespace fs = std::filesystem;

namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* kConfigEnv = "MIVORA_CONFIG";
constexpr const char* kProjectDirEnv = "MIVORA_PROJECT_DIR";

// The two values kept in the configuration file.
struct FileConfig {
  std::string apiKey;
  std::string localPublishClientId;

  core::OrderedJson ToJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["apiKey"] = apiKey;
    j["localPublishClientId"] = localPublishClientId;
    return j;
  }
};

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

using core::SystemError;

bool HasWorkflowDocs(const std::string& dir) {
  return IsDir(JoinPath(dir, "workflows")) || IsDir(JoinPath(dir, "references/workflows"));
}

bool IsProjectDir(const std::string& dir) {
  return IsDir(JoinPath(dir, "schemas")) && HasWorkflowDocs(dir);
}

// The first folder from start upward that qualifies as a project folder.
std::optional<std::string> FindProjectDirFrom(const std::string& start) {
  auto abs = AbsPath(start);
  if (!abs) return std::nullopt;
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
  if (!parsed) {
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
  if (auto err = field("apiKey", cfg.apiKey)) return *err;
  if (auto err = field("localPublishClientId", cfg.localPublishClientId)) return *err;
  return cfg;
}

// Reads the configuration file; a file that does not exist reads as empty.
// A file that was read is restricted to its owner.
core::Result<FileConfig> LoadFileConfig(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return FileConfig{};
    return SystemError("open", path, errno);
  }
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return SystemError("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  (void)::fchmod(fd, 0600);
  ::close(fd);
  return ParseFileConfig(text, path);
}

// Creates dir and its missing parents, each new folder owner-only.
core::Status MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return SystemError("mkdir", dir, ENOTDIR);
  }
  std::string parent = ParentDir(dir);
  if (parent != dir) {
    if (auto err = MakeDirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && !(errno == EEXIST && IsDir(dir))) {
    return SystemError("mkdir", dir, errno);
  }
  return std::nullopt;
}

// Where the file content goes: through symbolic links of the user's own to
// the file they name, even one that does not exist yet, so a linked
// configuration stays linked. A link owned by someone else is replaced,
// never followed; so is the path itself when its links form a loop.
std::string WriteTarget(const std::string& path) {
  constexpr int kMaxLinks = 40;
  fs::path current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      if (links == 0) return path;
      // ".." in a link's text climbs from the folder it really is in.
      std::error_code ec;
      fs::path dir = fs::weakly_canonical(current.parent_path(), ec);
      return ec ? current.string() : (dir / current.filename()).string();
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec || next.empty()) return path;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

core::Status WriteFileConfig(const std::string& path, const FileConfig& cfg) {
  if (auto err = MakeDirs(ParentDir(path))) return err;
  auto text = core::WriteJSON(cfg.ToJson(), {.indent = 2, .escapeHTML = true});
  if (!text) return text.error();
  return ReplaceFile(path, *text + "\n", 0600);
}

// Reads the stored configuration, lets change update it and writes it back.
template <class Change>
core::Result<std::string> UpdateFileConfig(Change change) {
  auto path = ResolveConfigPath();
  if (!path) return path.error();
  auto stored = LoadFileConfig(*path);
  if (!stored) return stored.error();
  FileConfig cfg = *stored;
  change(cfg);
  if (auto err = WriteFileConfig(*path, cfg)) return *err;
  return *path;
}

}  // namespace

core::Status ReplaceFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string target = WriteTarget(path);
  std::string dir = ParentDir(target);
  std::string name = fs::path(target).filename().string();
  std::string tmp = JoinPath(dir, "." + name + ".tmp-XXXXXX");
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("create temporary file in", dir, errno);

  auto fail = [&](const char* op, int err) -> core::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return SystemError(op, path, err);
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (!WriteAll(fd, data)) return fail("write", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("write", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("replace", errno);

  // Make the rename itself durable; a failure here leaves a complete file.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return std::nullopt;
}

// Lexical clean-up of a path: repeated and trailing separators, "." and ".."
// elements are removed; an empty result becomes ".".
std::string CleanPath(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return CleanPath(dir + "/" + name);
}

std::string ParentDir(const std::string& path) {
  std::string clean = CleanPath(path);
  auto slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

// The working directory; the shell's $PWD is preferred when it names the same
// folder, so paths keep the form the user sees.
core::Result<std::string> WorkingDir() {
  std::string pwd = Getenv("PWD");
  if (!pwd.empty() && pwd[0] == '/') {
    struct stat a {}, b {};
    if (::stat(pwd.c_str(), &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return pwd;
    }
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return core::Error::Plain("getwd: " + ec.message());
  return cwd.string();
}

core::Result<std::string> AbsPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  auto cwd = WorkingDir();
  if (!cwd) return cwd.error();
  return JoinPath(*cwd, path);
}

namespace {
// Function-local, so a test may set it while statics are being initialised.
std::string& ExecutableDirOverride() {
  static std::string dir;
  return dir;
}
}  // namespace

void SetExecutableDirOverride(std::string dir) { ExecutableDirOverride() = std::move(dir); }

std::optional<std::string> ExecutableDir() {
  if (!ExecutableDirOverride().empty()) return ExecutableDirOverride();
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return ParentDir(exe.string());
}

std::string InstalledDataDir(const std::string& exeDir) {
  return JoinPath(ParentDir(exeDir), "share/vmer");
}

core::Result<std::string> ResolveProjectDir(const std::string& workDir,
                                            const std::optional<std::string>& exeDir) {
  std::string fromEnv = core::TrimSpace(Getenv(kProjectDirEnv));
  if (!fromEnv.empty()) {
    auto abs = AbsPath(fromEnv);
    if (!abs) return abs.error();
    if (IsProjectDir(*abs)) return *abs;
    return core::Error::Usage("project directory not found", core::Json(*abs))
        .WithHint("请确认 MIVORA_PROJECT_DIR 指向项目根目录，且 schemas 与 workflows 或 references/workflows 目录存在。");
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
      .WithNextCommand("vmer config set-api-key <apiKey>");
}

core::Result<Config> Load() {
  auto workDir = WorkingDir();
  if (!workDir) return workDir.error();
  std::optional<std::string> exeDir = ExecutableDir();
  auto projectDir = ResolveProjectDir(*workDir, exeDir);
  if (!projectDir) return projectDir.error();
  auto configPath = ResolveConfigPath();
  if (!configPath) return configPath.error();
  auto stored = LoadFileConfig(*configPath);
  if (!stored) return stored.error();

  Config cfg;
  cfg.apiKey = core::TrimSpace(stored->apiKey);
  cfg.apiUrl = VMER_API_URL;
  cfg.projectDir = *projectDir;
  cfg.schemaDir = JoinPath(*projectDir, "schemas");
  cfg.workDir = *workDir;
  cfg.configPath = *configPath;
  cfg.localClientId = core::TrimSpace(stored->localPublishClientId);
  return cfg;
}

core::Result<std::string> SaveAPIKey(const std::string& apiKey) {
  return UpdateFileConfig([&](FileConfig& cfg) { cfg.apiKey = core::TrimSpace(apiKey); });
}

core::Result<std::string> SaveLocalClientID(const std::string& clientId) {
  return UpdateFileConfig(
      [&](FileConfig& cfg) { cfg.localPublishClientId = core::TrimSpace(clientId); });
}

core::Result<std::string> PreviewConfigPath() { return ResolveConfigPath(); }

core::Status WritePrivateFile(const std::string& path, const std::string& data) {
  if (auto err = MakeDirs(ParentDir(path))) return err;
  return ReplaceFile(path, data, 0600);
}

}  // namespace vmer::config
