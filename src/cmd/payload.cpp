#include "cmd/payload.hpp"

#include "config/config.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vmer::cmd {
namespace {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

core::Error FileError(const char* op, const std::string& path, int err) {
  return core::Error::Plain(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// The whole regular file at path, at most limit bytes.
core::Result<std::string> ReadCapped(const std::string& path, std::size_t limit) {
  // Non-blocking open: a named pipe in place of the file must not hang the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FileError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return FileError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return core::Error::Plain("read " + path + ": not a regular file");
  auto tooLarge = [&] {
    return core::Error::Plain("read " + path + ": file is larger than " + std::to_string(limit) +
                              " bytes");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return tooLarge();
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileError("read", path, errno);
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > limit) return tooLarge();
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

core::Result<core::Json> ReadPayload(const std::string& path) {
  // Absolute against the working directory and cleaned, so "a/../p.json"
  // names the file the user sees and messages show a plain path.
  auto absolute = config::AbsPath(path);
  if (!absolute.ok()) return std::move(absolute).error();
  auto content = ReadCapped(*absolute, kMaxPayloadBytes);
  if (!content.ok()) return std::move(content).error();
  return ParsePayload(*content);
}

core::Result<core::Json> ParsePayload(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Invalid UTF-8 inside strings reads as U+FFFD, so every value read can
  // be printed again.
  auto parsed = core::IsValidUTF8(text) ? core::ParseJSON(text)
                                        : core::ParseJSON(core::ToValidUTF8(text));
  std::string cause;
  if (!parsed.ok()) {
    cause = parsed.error().message;
  } else if (!parsed->is_object()) {
    cause = std::string("payload must be a JSON object, found ") +
            (parsed->is_null() ? "null" : parsed->type_name());
  } else {
    return std::move(parsed).value();
  }
  return core::Error::Usage("Invalid JSON payload", core::Json(cause))
      .WithHint("请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
}

}  // namespace vmer::cmd
