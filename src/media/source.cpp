#include "media/source.hpp"

#include "media/transfer.hpp"
#include "media/names.hpp"
#include "media/probe.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::media {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The extension kept in a temporary file's name: enough for ffprobe to
// recognise the container, nothing that could change the path.
std::string SafeSuffix(const std::string& suffix) {
  std::string out;
  for (char c : suffix) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') out += c;
    if (out.size() >= 16) break;
  }
  return out;
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

TempFile::~TempFile() { Release(); }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TempFile::Release() {
  CloseFd(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

core::Result<TempFile> TempFile::Create(const std::string& suffix) {
  const std::string safe = SafeSuffix(suffix);
  std::string name = TempDirectory() + "/" + kTempPrefix + "XXXXXX" + safe;
  // mkostemps creates the file with mode 0600 and never follows a link.
  int fd = ::mkostemps(name.data(), static_cast<int>(safe.size()), O_CLOEXEC);
  if (fd < 0) {
    return core::Error::Plain("create temporary file in " + TempDirectory() + ": " +
                              ErrnoText(errno));
  }
  TempFile t;
  t.path_ = std::move(name);
  t.fd_ = fd;
  return t;
}

OpenedSource::~OpenedSource() {
  if (temp_.Path().empty()) CloseFd(fd_);
}

OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : path_(std::move(other.path_)),
      fileName_(std::move(other.fileName_)),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)) {}

OpenedSource& OpenedSource::operator=(OpenedSource&& other) noexcept {
  if (this != &other) {
    if (temp_.Path().empty()) CloseFd(fd_);
    path_ = std::move(other.path_);
    fileName_ = std::move(other.fileName_);
    size_ = other.size_;
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
  }
  return *this;
}

core::Result<OpenedSource> OpenedSource::Open(const std::string& pathOrURL) {
  OpenedSource src;
  if (IsRemoteSource(pathOrURL)) {
    src.fileName_ = RemoteFileName(pathOrURL);
    auto temp = TempFile::Create(Extension(src.fileName_));
    if (!temp) return std::move(temp).error();
    auto size = Download(pathOrURL, temp->Fd());
    if (!size) return std::move(size).error();  // the temporary file goes with temp
    src.temp_ = std::move(*temp);
    src.path_ = src.temp_.Path();
    src.fd_ = src.temp_.Fd();
    src.size_ = *size;
    return src;
  }

  auto abs = AbsolutePath(pathOrURL);
  if (!abs) return std::move(abs).error();
  // Non-blocking, so that opening a named pipe does not hang; only regular
  // files are read.
  int fd = ::open(abs->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::Error::Plain("open " + *abs + ": " + ErrnoText(errno));
  src.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::Error::Plain("stat " + *abs + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return core::Error::Plain("read " + *abs + ": is a directory");
  if (!S_ISREG(st.st_mode)) return core::Error::Plain("read " + *abs + ": not a regular file");
  src.path_ = *abs;
  src.fileName_ = BaseName(*abs);
  src.size_ = st.st_size;
  return src;
}

core::Status OpenedSource::CheckUnchanged() const {
  struct stat opened {}, st {};
  if (::fstat(fd_, &opened) != 0 || ::stat(path_.c_str(), &st) != 0) {
    return core::Error::Plain("stat " + path_ + ": " + ErrnoText(errno));
  }
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return core::Error::Plain("upload " + path_ + ": file was replaced after it was inspected");
  }
  if (st.st_size != size_) {
    return core::Error::Plain("upload " + path_ + ": file changed size from " +
                              std::to_string(size_) + " to " + std::to_string(st.st_size) +
                              " bytes after it was inspected");
  }
  return std::nullopt;
}

}  // namespace vmer::media
