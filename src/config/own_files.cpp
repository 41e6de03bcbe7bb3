#include "config/own_files.hpp"

#include "config/config.hpp"
#include "core/file.hpp"
#include "core/json.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::config {
namespace {

// Entries of a state folder looked at for a hard link; the folder holds a
// handful of files.
constexpr int kMaxStateEntries = 4096;
// Symbolic links followed from a path about to be written, as the kernel's
// own bound.
constexpr int kMaxLinkHops = 40;

// Names the program gives its files beside the configuration: the skill
// stamp and the publish journal in each of its forms (the line journal, a
// database and the files a database keeps beside itself, their locks), and
// the temporary copies a save of any of them writes.
constexpr std::string_view kStatePrefixes[] = {"skills.stamp", ".skills.stamp.tmp-",
                                               "publish-journal", ".publish-journal"};

// A folder holding the program's state.
struct StateFolder {
  std::string real;        // its real path
  std::string configName;  // the configuration's file name; empty for ~/.vmer
  bool whole = false;      // every file in it (and below) is the program's
};

std::string RealPathOf(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Inside(std::string_view path, std::string_view dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// ~/.vmer always; the folder of a configuration file named elsewhere too.
std::vector<StateFolder> StateFolders() {
  std::vector<StateFolder> folders;
  const char* home = std::getenv("HOME");
  std::string ownConfig;
  if (home != nullptr && *home != '\0') {
    ownConfig = core::CleanPath(std::string(home) + "/.vmer/config.json");
    std::string real = RealPathOf(core::ParentDir(ownConfig));
    if (!real.empty()) folders.push_back({real, "", true});
  }
  auto configPath = PreviewConfigPath();
  if (!configPath.ok()) return folders;
  auto abs = core::AbsPath(*configPath);
  if (!abs.ok() || *abs == ownConfig) return folders;
  std::string real = RealPathOf(core::ParentDir(*abs));
  if (!real.empty()) folders.push_back({real, NameOf(*abs), false});
  return folders;
}

bool IsStateName(const StateFolder& folder, std::string_view name) {
  if (folder.whole) return true;
  const std::string& config = folder.configName;
  if (name == config || name == config + ".lock" || name.starts_with("." + config + ".tmp-")) {
    return true;
  }
  for (std::string_view prefix : kStatePrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Whether the file at real (a real path, or the real folder joined with the
// name of a file not created yet) is in a state folder by its place.
bool InStatePlace(const StateFolder& folder, const std::string& real) {
  if (folder.whole) return Inside(real, folder.real);
  return core::ParentDir(real) == folder.real && IsStateName(folder, NameOf(real));
}

// Whether the file with identity st is one of the state files of folder,
// under whatever name it is reached.
bool IsStateFile(const StateFolder& folder, const struct stat& st) {
  DIR* dir = ::opendir(folder.real.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  int seen = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (++seen > kMaxStateEntries) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !IsStateName(folder, name)) continue;
    struct stat other {};
    if (::stat((folder.real + "/" + entry->d_name).c_str(), &other) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool IsOwn(const std::vector<StateFolder>& folders, const std::string& real,
           const std::optional<struct stat>& st) {
  for (const auto& folder : folders) {
    if (!real.empty() && InStatePlace(folder, real)) return true;
    if (st && S_ISREG(st->st_mode) && IsStateFile(folder, *st)) return true;
  }
  return false;
}

}  // namespace

bool IsOwnFile(int fd, const std::string& path) {
  const auto folders = StateFolders();
  if (folders.empty()) return false;
  struct stat st {};
  std::optional<struct stat> opened;
  if (::fstat(fd, &st) == 0) opened = st;
  return IsOwn(folders, RealPathOf(path), opened);
}

bool WouldWriteOwnFile(const std::string& path) {
  const auto folders = StateFolders();
  if (folders.empty()) return false;
  auto abs = core::AbsPath(path);
  if (!abs.ok()) return false;
  std::string at = *abs;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    // Where the name lands: its folder's real path and the name itself,
    // so a file not created yet is placed too.
    std::string folder = RealPathOf(core::ParentDir(at));
    std::string real = folder.empty() ? "" : core::JoinPath(folder, NameOf(at));
    struct stat st {};
    std::optional<struct stat> existing;
    if (::stat(at.c_str(), &st) == 0) existing = st;
    if (IsOwn(folders, real, existing)) return true;
    struct stat link {};
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string next(target, static_cast<std::size_t>(n));
    at = core::CleanPath(next.front() == '/' ? next : core::JoinPath(core::ParentDir(at), next));
  }
  return true;  // a loop of links is written nowhere; refusing costs nothing
}

core::Status RefuseWritingOwnFile(const std::string& path) {
  if (!WouldWriteOwnFile(path)) return std::nullopt;
  return core::Error::Usage("refusing to write over the program's own configuration or state",
                            core::Json{{"path", path}})
      .WithHint(
          "该路径是 vmer 自己的配置或状态文件（保存 apiKey 的配置文件、发布记录、技能版本记录，或 ~/.vmer 中的任何文件），不能作为输出文件；请换一个路径。");
}

}  // namespace vmer::config
