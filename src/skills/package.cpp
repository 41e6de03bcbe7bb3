#include "skills/package.hpp"

#include "config/config.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::skills {

core::Result<std::string> ReadDocument(const std::string& path, int* errorNumber) {
  auto fail = [&](const char* op, int err) {
    if (errorNumber != nullptr) *errorNumber = err;
    return core::SystemError(op, path, err);
  };
  // Not blocking on open: a named pipe with that name must not stall the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail("open", errno);
  struct stat st {};
  int statErr = ::fstat(fd, &st) != 0 ? errno : 0;
  if (statErr == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) statErr = EINVAL;
  if (statErr != 0) {
    ::close(fd);
    return fail("read", statErr);
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxDocumentBytes) {
      ::close(fd);
      return fail("read", EFBIG);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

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
  return ::stat(config::JoinPath(dir, kSkillFile).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> FindSkillDirFrom(const std::string& start) {
  auto abs = config::AbsPath(start);
  if (!abs) return std::nullopt;
  std::string dir = *abs;
  while (true) {
    std::string candidate = config::JoinPath(dir, kSkillSubdir);
    if (IsSkillDir(candidate)) return candidate;
    std::string parent = config::ParentDir(dir);
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

core::Result<std::string> DetectSkillDir() {
  const char* env = std::getenv("MIVORA_SKILL_DIR");
  std::string fromEnv = core::TrimSpace(env != nullptr ? env : "");
  if (!fromEnv.empty()) return fromEnv;
  if (auto workDir = config::WorkingDir()) {
    if (auto found = FindSkillDirFrom(*workDir)) return *found;
  }
  if (auto exeDir = config::ExecutableDir()) {
    if (auto found = FindSkillDirFrom(*exeDir)) return *found;
    // Last place: the package that an install puts beside bin/.
    std::string installed = config::JoinPath(config::InstalledDataDir(*exeDir), kSkillSubdir);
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
  if (core::TrimSpace(nextLine()) != "---") return std::nullopt;
  constexpr std::string_view kKey = "version:";
  while (!rest.empty()) {
    std::string line = core::TrimSpace(nextLine());
    if (line == "---") break;
    if (!line.starts_with(kKey)) continue;
    std::string value = core::TrimSpace(std::string_view(line).substr(kKey.size()));
    auto first = value.find_first_not_of("\"'");
    if (first == std::string::npos) continue;
    auto last = value.find_last_not_of("\"'");
    return value.substr(first, last - first + 1);
  }
  return std::nullopt;
}

core::Result<std::string> SkillVersion(const std::string& skillDir) {
  auto text = ReadDocument(config::JoinPath(skillDir, kSkillFile));
  if (!text) return std::move(text).error();
  if (auto version = VersionFromText(*text)) return *version;
  return core::Error::Usage("skill version not found", core::Json{{"skillDir", skillDir}})
      .WithCategory("skill_validation");
}

}  // namespace vmer::skills
