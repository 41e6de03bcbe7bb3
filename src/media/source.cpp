/*
 * Turns a path or URL into an open descriptor with a name and a size, and later checks that the
 * path still leads to the same file. Open either downloads into a temporary file or opens and vets
 * a local one. Who closes fd_ depends on temp_: with an empty temporary path this object does,
 * otherwise temp_ does. The destructor and both moves rest on that rule.
 */
#include "media/source.hpp"

#include "media/names.hpp"
#include "media/private_state.hpp"
#include "media/transfer.hpp"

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
  // Path separators are dropped and the result is cut at 16 characters, so ".m/p4" becomes ".mp4".
  std::string out;
  for (char c : suffix) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') out += c;
    if (out.size() >= 16) break;
  }
  return out;
}

}  // namespace

core::Result<core::TempFile> CreateTempFile(const std::string& suffix) {
  return core::TempFile::CreateNamed(core::TempDirectory(), kTempPrefix, SafeSuffix(suffix));
}

OpenedSource::~OpenedSource() {
  if (temp_.Path().empty()) CloseFd(fd_);
}

// Taking fd_ out of other leaves -1 there, so its destructor closes nothing, whatever its temp_
// then holds.
OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : path_(std::move(other.path_)),
      fileName_(std::move(other.fileName_)),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)) {}

OpenedSource& OpenedSource::operator=(OpenedSource&& other) noexcept {
  if (this != &other) {
    // This has to come before temp_ is replaced, since the old temp_ tells whether the old
    // descriptor is ours to close.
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
  core::RemoveOldTempFiles(core::TempDirectory(), kTempPrefix, kAbandonedTempAge);
  OpenedSource src;
  if (IsRemoteSource(pathOrURL)) {
    src.fileName_ = RemoteFileName(pathOrURL);
    auto temp = CreateTempFile(Extension(src.fileName_));
    if (!temp) return std::move(temp).error();
    auto size = Download(pathOrURL, temp->Fd());
    if (!size) return std::move(size).error();  // the temporary file goes with temp
    // Path and descriptor are read from src.temp_ after the move, once it is the owner.
    src.temp_ = std::move(*temp);
    src.path_ = src.temp_.Path();
    src.fd_ = src.temp_.Fd();
    src.size_ = *size;
    return src;
  }

  auto abs = core::AbsPath(pathOrURL);
  if (!abs) return std::move(abs).error();
  // Non-blocking, so that opening a named pipe does not hang; only regular
  // files are read.
  int fd = ::open(abs->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::SystemError("open", *abs, errno);
  // Stored before the checks below, so that each early return closes the descriptor through src's
  // destructor.
  src.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::SystemError("stat", *abs, errno);
  if (S_ISDIR(st.st_mode)) return core::Error::Plain("read " + *abs + ": is a directory");
  if (!S_ISREG(st.st_mode)) return core::Error::Plain("read " + *abs + ": not a regular file");
  if (auto refused = RefusePrivateState(fd, *abs); !refused.ok()) return refused.error();
  src.path_ = *abs;
  src.fileName_ = BaseName(*abs);
  src.size_ = st.st_size;
  return src;
}

core::Status OpenedSource::CheckUnchanged() const {
  struct stat opened {
  }, st{};
  if (::fstat(fd_, &opened) != 0 || ::stat(path_.c_str(), &st) != 0) {
    return core::SystemError("stat", path_, errno);
  }
  // Device and inode together identify a file. A program that saves by renaming a new file over
  // the old one changes the inode, and the upload is refused even if the size is equal.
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
