/*
 * Reads, replaces, appends to and locks files through raw descriptors. Readers check the opened
 * descriptor rather than the path, so the file that was checked is the one that is read. Replacing
 * goes through a temporary file in the target's own folder: create, write, then commit by rename;
 * what is not committed is deleted by the destructor. Temporary names follow one pattern, by which
 * the cleanup functions recognise leftovers. A lock is a file too, removed by its holder on
 * release, so taking one includes a check that the locked file still has its name.
 */
#include "core/file.hpp"

#include "core/call.hpp"
#include "core/signals.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace vmer::core {
namespace fs = std::filesystem;

namespace {

// Create builds names with this marker and IsTempName looks for it; after a change, files already
// left on disk would no longer be recognised.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempRandomChars = 6;  // the XXXXXX of mkostemp

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where the content of path goes: through symbolic links of the user's own
// to the file they name, even one that does not exist yet, so a linked file
// stays linked. A link owned by someone else is replaced, never followed;
// so is the path itself when its links form a loop.
std::string WriteTarget(const std::string& path) {
  constexpr int kMaxLinks = 40;
  fs::path current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st {};
    // The walk ends at the first thing that is not a link of this user: an ordinary file, a
    // missing name (lstat fails) or a link of someone else.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) {
      if (links == 0) return path;
      // ".." in a link's text climbs from the folder it really is in.
      std::error_code ec;
      // Only the folder is resolved. Resolving the last name too would follow the foreign link at
      // which the walk may have stopped.
      fs::path dir = fs::weakly_canonical(current.parent_path(), ec);
      return ec ? current.string() : (dir / current.filename()).string();
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec || next.empty()) return path;
    // A relative link text counts from the link's folder, not from the working directory: /a/l
    // with the text ../b/f gives /a/../b/f.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

// True when entry is prefix followed by the six characters mkostemp fills
// in and, when exact, nothing else.
bool HasTempForm(std::string_view entry, std::string_view prefix, bool exact) {
  // The length test comes first, because substr throws when its start lies past the end of entry.
  if (entry.size() < prefix.size() + kTempRandomChars || entry.substr(0, prefix.size()) != prefix) {
    return false;
  }
  if (exact && entry.size() != prefix.size() + kTempRandomChars) return false;
  for (char c : entry.substr(prefix.size(), kTempRandomChars)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// True for "." + name + ".tmp-" followed by the six characters mkostemp
// fills in.
bool IsTempName(std::string_view entry, const std::string& name) {
  // For the name "a.json" this accepts ".a.json.tmp-Ab12Cd" and refuses ".a.json.tmp-Ab12Cd.bak".
  return HasTempForm(entry, "." + name + std::string(kTempMarker), true);
}

// Calls remove(stat, dirFd, entry) for each regular file of this user in dir
// whose name passes match; links are never followed.
template <typename Match, typename Remove>
void RemoveMatching(const std::string& dir, Match match, Remove remove) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as having nothing to remove; no error reaches the
  // caller.
  if (!d) return;
  while (const dirent* entry = ::readdir(d)) {
    if (!match(std::string_view(entry->d_name))) continue;
    struct stat st {};
    // The entry is looked up relative to the open folder, and remove gets the same descriptor, so
    // a folder renamed or swapped meanwhile cannot turn the removal to another place.
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove(st, ::dirfd(d), entry->d_name);
  }
  ::closedir(d);
}

}  // namespace

namespace {

// The reader behind ReadFile and ReadFileIfExists; why receives the error
// number of a failure (EINVAL: not a regular file, EFBIG: over the cap).
Result<std::optional<std::string>> ReadCapped(const std::string& path, std::uint64_t maxBytes,
                                              bool missingIsEmpty, int& why) {
  // why keeps the 0 its callers start with on success and for a missing file that is allowed; the
  // other failing returns set it here or on their own.
  auto fail = [&](const char* op, int err) {
    why = err;
    return SystemError(op, path, err);
  };
  // Non-blocking, so opening a FIFO that has no writer does not wait.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // An absent optional means there is no file; a file of zero bytes gives a present, empty string.
  // Other open errors, such as a denied permission, still fail.
  if (file.fd < 0 && errno == ENOENT && missingIsEmpty) return std::optional<std::string>();
  if (file.fd < 0) return fail("open", errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail("stat", errno);
  // Opening a folder for reading succeeds on Linux, so it is turned down here with the error that
  // a read would give.
  if (S_ISDIR(st.st_mode)) return fail("read", EISDIR);
  if (!S_ISREG(st.st_mode)) {
    why = EINVAL;
    return Error::Plain("read " + path + ": not a regular file");
  }
  auto tooLarge = [&] {
    why = EFBIG;
    return Error::Plain("read " + path + ": file is larger than " + std::to_string(maxBytes) +
                        " bytes");
  };
  // Refuses early by the stated size, before any memory is reserved. The loop counts again, since
  // a file may grow after fstat and files under /proc state a size of 0.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();

  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  // The size may change while reading: stop one byte past the cap.
  while (true) {
    std::uint64_t room = maxBytes + 1 - content.size();
    ssize_t n =
        ::read(file.fd, buf, static_cast<size_t>(std::min<std::uint64_t>(room, sizeof buf)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    // With maxBytes 10, it is an eleventh byte that proves the file too large; exactly ten bytes
    // followed by the end of the file are accepted.
    if (content.size() > maxBytes) return tooLarge();
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::uint64_t maxBytes, int* errorNumber) {
  int why = 0;
  auto content = ReadCapped(path, maxBytes, false, why);
  // Written on success as well, with 0, so a caller need not clear it beforehand.
  if (errorNumber != nullptr) *errorNumber = why;
  if (!content.ok()) return std::move(content).error();
  // The double unwrapping holds because missingIsEmpty is false here: a missing file is a failure,
  // so a success has a string inside.
  return std::move(**content);
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                    std::uint64_t maxBytes) {
  int why = 0;
  return ReadCapped(path, maxBytes, true, why);
}

namespace {

// Each time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. Device and inode tell
// a replaced file from its predecessor, and the change time moves even when a program sets the
// modification time back.
FileStamp StampOf(const struct stat& st) {
  auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

// stat follows links, so the stamp is that of the file a link names, and a link to nothing counts
// as missing.
Result<std::optional<FileStamp>> StampFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return SystemError("stat", path, errno);
  }
  return std::optional<FileStamp>(StampOf(st));
}

namespace {

// Opens a regular file of at most maxBytes bytes for reading, with the
// checks and errors of ReadFile: -1 when the path does not exist.
Result<int> OpenRegular(const std::string& path, std::uint64_t maxBytes, struct stat& st) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0 && errno == ENOENT) return -1;
  if (file.fd < 0) return SystemError("open", path, errno);
  if (::fstat(file.fd, &st) != 0) return SystemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::Plain("read " + path + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return Error::Plain("read " + path + ": file is larger than " + std::to_string(maxBytes) +
                        " bytes");
  }
  // Takes the descriptor out of the guard, which would otherwise close it on return. From here the
  // caller owns it and must close it.
  int fd = file.fd;
  file.fd = -1;
  return fd;
}

}  // namespace

Result<std::optional<FileReader>> FileReader::OpenIfExists(const std::string& path,
                                                           std::uint64_t maxBytes) {
  struct stat st {};
  auto opened = OpenRegular(path, maxBytes, st);
  if (!opened.ok()) return std::move(opened).error();
  if (*opened < 0) return std::optional<FileReader>();
  // The stamp comes from the descriptor the reader keeps, so stamp and content belong to one file
  // even when the path is replaced later.
  return std::optional<FileReader>(FileReader(path, *opened, StampOf(st)));
}

FileReader::FileReader(FileReader&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), stamp_(other.stamp_) {
  // Without this the source's destructor would close the descriptor that now belongs to the new
  // object.
  other.fd_ = -1;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the content to take in pieces of at most kFilePieceBytes, up to the size in the stamp, so
// bytes appended after opening are left out. pread leaves the descriptor's own offset alone, so a
// second call starts from the beginning again. The view points into a buffer that the next piece
// overwrites; take must copy what it wants to keep. An error from take ends the reading and is
// returned as it is. A file that shrank ends it early with success.
Status FileReader::ReadAll(const std::function<Status(std::string_view)>& take) const {
  std::unique_ptr<char[]> buffer(new char[kFilePieceBytes]);
  std::uint64_t at = 0;
  while (at < stamp_.size) {
    auto want = static_cast<size_t>(std::min<std::uint64_t>(kFilePieceBytes, stamp_.size - at));
    ssize_t n = ::pread(fd_, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path_, errno);
    if (n == 0) break;  // shrunk meanwhile: not a file this program writes in place
    at += static_cast<std::uint64_t>(n);
    if (auto err = take(std::string_view(buffer.get(), static_cast<size_t>(n))); !err.ok()) {
      return err;
    }
  }
  return std::nullopt;
}

Result<std::optional<char>> ReadLastByte(const std::string& path) {
  struct stat st {};
  // No size limit is needed, as a single byte is read however large the file is.
  auto opened = OpenRegular(path, UINT64_MAX, st);
  if (!opened.ok()) return std::move(opened).error();
  if (*opened < 0) return std::optional<char>();
  Fd file(*opened);
  // An empty file has no last byte, and the offset below would be -1, which pread refuses.
  if (st.st_size == 0) return std::optional<char>();
  char last = 0;
  while (true) {
    ssize_t n = ::pread(file.fd, &last, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) return std::optional<char>();  // shrunk meanwhile
    return std::optional<char>(last);
  }
}

// Works by best effort: a path that cannot be opened, a link, anything but a regular file and a
// file of another user are left alone without a report. The mode is set on the checked descriptor,
// so it cannot land on a different file put at the path in between.
void RestrictMode(const std::string& path, mode_t mode) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (file.fd < 0) return;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky. A needless fchmod would move the change time, which is part of a FileStamp.
  if ((st.st_mode & 07777) != mode) (void)::fchmod(file.fd, mode);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since its meaning would shift with the working directory.
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

// False also for a link to nothing and for a path inside a folder this user may not search,
// because any stat error reads as absence.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Works on the text alone: "a/./b/../c/" becomes "a/c", and an empty path becomes ".". The file
// system is not asked, so "link/.." folds to "." even where link leads to another folder.
std::string CleanPath(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Cleaning first makes "/a" the parent of "/a/b/". A bare name has the parent ".", while "/" and
// "." are their own parents, which ends the climb in MakeDirs.
std::string ParentDir(const std::string& path) {
  std::string clean = CleanPath(path);
  auto slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

// An absolute name stays below dir, unlike with the / operator of std::filesystem: "/a" and "/b"
// give "/a/b". An empty dir acts as the root.
std::string JoinPath(const std::string& dir, const std::string& name) {
  return CleanPath(dir + "/" + name);
}

// PWD keeps the path as the user typed it, with links unresolved, but it may be stale. It is used
// only when it names the same device and inode as "."; otherwise the resolved path from the system
// is returned.
Result<std::string> WorkingDir() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat a {
    }, b{};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return std::string(pwd);
    }
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Error::Plain("getwd: " + ec.message());
  return cwd.string();
}

// With the working directory /w, "x/../y" gives "/w/y" and an empty path gives "/w". The path
// itself need not exist.
Result<std::string> AbsPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  auto cwd = WorkingDir();
  if (!cwd.ok()) return cwd.error();
  return JoinPath(*cwd, path);
}

std::optional<std::string> ExecutableDir() {
  if (const std::string& given = CurrentCallSettings().executableDir; !given.empty()) return given;
  std::error_code ec;
  // The Linux kernel keeps this link to the running file, so the answer does not depend on the
  // name or the folder the program was started with.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return ParentDir(exe.string());
}

// Climbs to the nearest existing folder and makes the missing ones on the way back: for /a/b/c
// with only /a present, b is made before c. Folders that exist keep their mode.
Status MakeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return SystemError("mkdir", dir, ENOTDIR);
  }
  std::string parent = ParentDir(dir);
  if (parent != dir) {
    if (auto err = MakeDirs(parent, mode); !err.ok()) return err;
  }
  // Another process may make the folder between the stat above and this call. That counts as
  // success, provided a folder is what appeared.
  if (::mkdir(dir.c_str(), mode) != 0 && !(errno == EEXIST && IsDir(dir))) {
    return SystemError("mkdir", dir, errno);
  }
  return std::nullopt;
}

// ---- TempFile --------------------------------------------------------------

Result<TempFile> TempFile::Create(const std::string& dir, const std::string& name) {
  // IsTempName expects exactly this form, with nothing after the random characters, so
  // RemoveStaleTempFiles can find what a killed run left behind.
  return CreateNamed(dir, "." + name + std::string(kTempMarker), "");
}

Result<TempFile> TempFile::CreateNamed(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix) {
  // The six X stand directly before the suffix, where mkostemps requires them: the prefix "p-" and
  // the suffix ".json" may give "p-a1B2c3.json".
  std::string path = JoinPath(dir, prefix + "XXXXXX" + suffix);
  // Created and registered as one step, so a stop signal never leaves it.
  StopSignalsHeld held;
  // mkostemps creates the file exclusively with mode 0600.
  int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return SystemError("create temporary file in", dir, errno);
  // Registration has to follow the call above, which wrote the final name into path.
  int handle = RegisterTempFile(path);
  return TempFile(std::move(path), fd, handle);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), stopHandle_(other.stopHandle_) {
  // The source still runs Discard in its destructor; with its path left in place it would delete
  // the file now owned here.
  other.path_.clear();
  other.fd_ = -1;
  other.stopHandle_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  // Discard deletes the file held so far, so an object assigned to itself would lose its own file
  // without this test.
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    stopHandle_ = other.stopHandle_;
    other.path_.clear();
    other.fd_ = -1;
    other.stopHandle_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { Discard(); }

// The file is deleted before it is unregistered, so a stop signal in between still finds its name
// on record. The resets make a second call harmless to the file system. Committed and moved-from
// objects come through here too, with an empty path and the handle -1.
void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  UnregisterTempFile(stopHandle_);
  stopHandle_ = -1;
  fd_ = -1;
  path_.clear();
}

// Errors name reportPath, the file the caller asked for, instead of the temporary name. Repeated
// calls continue where the last one ended, until Commit closes the descriptor.
Status TempFile::Write(std::string_view data, const std::string& reportPath) {
  if (!WriteAll(fd_, data)) return SystemError("write", reportPath, errno);
  return std::nullopt;
}

// Mode and content are settled before the rename, so whoever opens target finds either the old
// file or the complete new one. A failure on the way returns with the path still set, and the
// destructor then deletes the temporary file.
Status TempFile::Commit(const std::string& target, const std::string& reportPath, mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return SystemError("chmod", reportPath, errno);
  // Without this a crash soon after the rename could leave the new name on a file whose content
  // had not reached the disk.
  if (::fsync(fd_) != 0) return SystemError("sync", reportPath, errno);
  // Some file systems report a failed write only at close. fd_ is cleared whatever the result, so
  // Discard does not close the same number again, which may by then belong to another file.
  int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return SystemError("write", reportPath, errno);
  // rename swaps the file in one step, but only within one file system; that is why ReplaceFile
  // creates its temporary file in the target's folder.
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return SystemError("replace", reportPath, errno);
  // A stop signal in between finds nothing left under the temporary name.
  UnregisterTempFile(stopHandle_);
  stopHandle_ = -1;
  path_.clear();
  return std::nullopt;
}

// ---- Replacing files -------------------------------------------------------

Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  // Resolving links first lets the rename replace the linked file and leave the link in place. The
  // given mode is applied whatever mode the old file had.
  std::string target = WriteTarget(path);
  std::string dir = ParentDir(target);
  auto tmp = TempFile::Create(dir, fs::path(target).filename().string());
  if (!tmp.ok()) return std::move(tmp).error();
  if (auto err = tmp->Write(data, path); !err.ok()) return err;
  if (auto err = tmp->Commit(target, path, mode); !err.ok()) return err;

  // Make the rename itself durable; a failure here leaves a complete file.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) (void)::fsync(folder.fd);
  return std::nullopt;
}

// O_APPEND puts each write at the current end of the file, even when other processes append too. A
// write that fails part way may leave the beginning of data in the file, as nothing is taken back.
Status AppendFile(const std::string& path, std::string_view data, mode_t mode) {
  bool created = false;
  int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0 && errno == ENOENT) {
    // O_EXCL makes the open succeed only if this call creates the file, so created can be relied
    // on below.
    raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    created = raw >= 0;
  }
  Fd file(raw);
  if (file.fd < 0) return SystemError("append", path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return SystemError("append", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::Plain("append " + path + ": not a regular file");
  if (!WriteAll(file.fd, data)) return SystemError("append", path, errno);
  if (::fsync(file.fd) != 0) return SystemError("sync", path, errno);
  // A new file's name is an entry in its folder, which needs a sync of its own to survive a crash;
  // for an existing file the entry is already there.
  if (created) {
    Fd folder(::open(ParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0) (void)::fsync(folder.fd);
  }
  return std::nullopt;
}

// Looks in the folder ReplaceFile would use, by resolving links the same way. Age plays no part,
// so a temporary file that another process is still writing goes as well; callers must keep other
// writers of path out meanwhile.
void RemoveStaleTempFiles(const std::string& path) {
  std::string target = WriteTarget(path);
  std::string name = fs::path(target).filename().string();
  RemoveMatching(
      ParentDir(target), [&](std::string_view entry) { return IsTempName(entry, name); },
      [](const struct stat&, int dirFd, const char* entry) { (void)::unlinkat(dirFd, entry, 0); });
}

// Matches names with any ending after the random characters, so files from CreateNamed with a
// suffix are found as well. Age is what spares files still in use: with a maxAge of 3600 s, one
// last written at 10:00 goes only after 11:00.
void RemoveOldTempFiles(const std::string& dir, const std::string& prefix,
                        std::chrono::seconds maxAge) {
  const auto cutoff = std::chrono::system_clock::now() - maxAge;
  RemoveMatching(
      dir, [&](std::string_view entry) { return HasTempForm(entry, prefix, false); },
      [&](const struct stat& st, int dirFd, const char* entry) {
        auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified < cutoff) (void)::unlinkat(dirFd, entry, 0);
      });
}

// ---- Writing ---------------------------------------------------------------

bool WriteAll(int fd, std::string_view data) noexcept {
  // write may take less than it is offered: of 10 bytes it takes 4, and the next turn offers the
  // other 6. Empty data succeeds without a call. When this returns false, errno holds the reason,
  // and callers must read it before anything else changes it.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // nothing taken and no reason given: asking again would spin
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ---- FileLock --------------------------------------------------------------

namespace {

// Takes the lock on fd, polling until deadline. 0 on success, else the
// error number (EWOULDBLOCK when the time ran out).
int LockBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  // flock has no time limit of its own, so the lock is tried without blocking, with pauses of 5,
  // 10, 20, 40, 80 and then 100 ms. The last pause is cut to the time left. The first try comes
  // before the clock is read, so even a wait of zero gets one attempt.
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

// Whole seconds read as seconds: 2000 gives "2 s", while 1500 gives "1500 ms".
std::string WaitText(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& lockPath, std::chrono::milliseconds maxWait) {
  // Fixed once, so a new round after a removed lock file uses up the same wait instead of starting
  // it again.
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  while (true) {
    // The file's presence means nothing by itself; only the flock counts. The kernel drops that
    // when a process ends, so a file left by a killed holder does not block anyone.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return SystemError("lock", lockPath, errno);
    if (int err = LockBefore(fd, deadline); err != 0) {
      ::close(fd);
      if (err != EWOULDBLOCK) return SystemError("lock", lockPath, err);
      return Error::Internal("another vmer process holds the lock " + lockPath +
                                 "; gave up after waiting " + WaitText(maxWait),
                             nlohmann::json{{"lockFile", lockPath}})
          .WithRetryable(true)
          .WithHint("另一个 vmer 进程正在修改配置；请等它结束后重试。");
    }
    // The holder before us removes the file before it lets go; a lock won
    // on a removed file keeps nobody out, so try again on the new one.
    struct stat held {
    }, named{};
    // Say A holds the lock and B waits on the same file. A unlinks it and closes, and B wins a
    // file without a name, while C may already have created and locked a new one. B then sees
    // another inode, or none, under lockPath and starts over.
    if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return FileLock(lockPath, fd);
    }
    ::close(fd);
  }
}

// In the opposite order, another process could take the lock between close and unlink and have its
// file removed, after which a third could lock a fresh file at the same time.
FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Removed while still held, so the folder is left as it was found.
  ::unlink(path_.c_str());
  ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace vmer::core
