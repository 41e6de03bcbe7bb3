#include "media/private_state.hpp"

#include "config/config.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "media/names.hpp"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

namespace vmer::media {
namespace {

// The real path of path; empty when it cannot be resolved (it does not
// exist, or a folder on the way cannot be read).
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

bool Inside(std::string_view path, std::string_view dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

bool SameFile(const struct stat& a, const std::string& other) {
  struct stat b {};
  return ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

core::Status RefusePrivateState(int fd, const std::string& path) {
  auto configPath = config::PreviewConfigPath();
  if (!configPath.ok()) return std::nullopt;  // no configuration to protect
  auto absConfig = core::AbsPath(*configPath);
  if (!absConfig.ok()) return std::nullopt;
  const std::string folder = core::ParentDir(*absConfig);
  const std::string name = BaseName(*absConfig);
  const std::string stamp = core::JoinPath(folder, "skills.stamp");
  // ~/.vmer belongs to the program whole. A file named by MIVORA_CONFIG may
  // sit among the user's own files: there only the program's files are
  // kept back (the file, its lock, the temporary copies of a save, the
  // stamp).
  const char* home = std::getenv("HOME");
  const bool ownFolder =
      home != nullptr && *absConfig == core::CleanPath(std::string(home) + "/.vmer/config.json");

  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return core::SystemError("stat", path, errno);
  const std::string real = RealPath(path);
  const std::string realFolder = RealPath(folder);
  bool refused = SameFile(opened, *absConfig) || SameFile(opened, stamp) ||
                 SameFile(opened, *absConfig + ".lock");
  if (!refused && !real.empty() && !realFolder.empty()) {
    if (ownFolder) {
      refused = Inside(real, realFolder);
    } else if (core::ParentDir(real) == realFolder) {
      refused = BaseName(real).starts_with("." + name + ".tmp-");
    }
  }
  if (!refused) return std::nullopt;
  return core::Error::Usage("refusing to upload the program's own configuration or state",
                            core::Json{{"path", path}, {"configDir", folder}})
      .WithHint("配置目录中的文件（包括保存 apiKey 的配置文件和技能版本记录）不能上传；请选择其他文件。");
}

}  // namespace vmer::media
