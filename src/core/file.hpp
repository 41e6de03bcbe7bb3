// Files: whole-file reads with a size cap, folders with a mode, atomic
// replacement, private temporary files and advisory locks. Failures are
// plain errors in the form "<op> <path>: <reason>", the reason being the
// system's text starting in lower case ("open /x: no such file or
// directory").
#pragma once

#include "core/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vmer::core {

// Reads a whole regular file of at most maxBytes bytes. A FIFO, device or
// folder is refused without reading from it ("read <path>: not a regular
// file"); a longer file fails with "read <path>: file is larger than
// <maxBytes> bytes" after reading no more than maxBytes + 1 bytes. Symbolic
// links are followed. errorNumber, when given, receives the error number of
// a failure: the system's, EINVAL for a file that is not a regular one,
// EFBIG for one over the cap.
Result<std::string> ReadFile(const std::string& path, std::uint64_t maxBytes,
                             int* errorNumber = nullptr);
// The same, but a path that does not exist reads as no content.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                    std::uint64_t maxBytes);

// What tells one state of a file from another without reading it: its
// inode, size and modification and change times (nanoseconds). A file this
// program only appends to or replaces whole keeps its bytes while its stamp
// stays the same, as long as the inode cannot be reused meanwhile (an open
// descriptor of the file keeps it).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path, following symbolic links; nothing when the
// path does not exist.
Result<std::optional<FileStamp>> StampFile(const std::string& path);

// A regular file of at most maxBytes bytes open for reading in pieces
// through a small buffer, for reading a large file whole in flat memory.
// It opens with the checks and errors of ReadFile and reads up to the size
// the file had then; while the object lives the file stays open, so no
// other file can take its inode.
inline constexpr std::size_t kFilePieceBytes = 64 << 10;

class FileReader {
 public:
  // Nothing when the path does not exist.
  static Result<std::optional<FileReader>> OpenIfExists(const std::string& path,
                                                        std::uint64_t maxBytes);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The stamp of the file as it was opened.
  const FileStamp& Stamp() const { return stamp_; }
  // Hands the bytes to take in order, at most kFilePieceBytes at a time;
  // stops at the first error, take's or the read's ("read <path>: ...").
  Status ReadAll(const std::function<Status(std::string_view)>& take) const;

 private:
  FileReader(std::string path, int fd, const FileStamp& stamp)
      : path_(std::move(path)), fd_(fd), stamp_(stamp) {}
  std::string path_;
  int fd_ = -1;
  FileStamp stamp_;
};

// The last byte of a regular file: nothing when the path does not exist or
// the file is empty.
Result<std::optional<char>> ReadLastByte(const std::string& path);

// Sets mode on path when it is a regular file owned by this user, reached
// without a symbolic link; does nothing otherwise, and ignores failures.
void RestrictMode(const std::string& path, mode_t mode);

// Creates dir and its missing parents; every folder it creates gets mode.
// An existing path that is not a folder fails with "mkdir <dir>: not a
// directory".
Status MakeDirs(const std::string& dir, mode_t mode);

// Whether path names a folder, following symbolic links.
bool IsDir(const std::string& path);
// Whether anything can be inspected at path (a file, a folder, a device...),
// following symbolic links.
bool PathExists(const std::string& path);

// Lexical path helpers: repeated and trailing separators, "." and ".."
// elements removed ("." for an empty result); the folder part ("." for a
// bare name, "/" at the root); a clean join.
std::string CleanPath(const std::string& path);
std::string ParentDir(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// The working directory, in the form the user's shell shows ($PWD) when it
// names the same folder.
Result<std::string> WorkingDir();
// path made absolute against the working directory and cleaned.
Result<std::string> AbsPath(const std::string& path);
// The folder of the running executable, or the one the current call's
// settings give for it (core/call); nothing when it cannot be learnt.
std::optional<std::string> ExecutableDir();

// Writes all of data to fd, writing the rest again after a short write or a
// signal that interrupted the call. False when a write fails, with errno
// telling why (EIO for a write that took nothing without an error).
[[nodiscard]] bool WriteAll(int fd, std::string_view data) noexcept;

// The system temporary folder: TMPDIR when set to an absolute path, else /tmp.
std::string TempDirectory();

// A private temporary file (mode 0600, created exclusively, never through
// a link), open for reading and writing, removed when the object goes away
// unless Commit renamed it into place, and also when a stop signal ends the
// program (core/signals).
class TempFile {
 public:
  TempFile() = default;  // owns nothing
  // Creates "<dir>/.<name>.tmp-XXXXXX", the form RemoveStaleTempFiles
  // knows.
  static Result<TempFile> Create(const std::string& dir, const std::string& name);
  // Creates "<dir>/<prefix>XXXXXX<suffix>". Both fail with "create temporary
  // file in <dir>: <reason>".
  static Result<TempFile> CreateNamed(const std::string& dir, const std::string& prefix,
                                      const std::string& suffix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // Appends data; errors name reportPath ("write <reportPath>: ...").
  Status Write(std::string_view data, const std::string& reportPath);
  // Gives the file mode, flushes it to disk, closes and renames it to
  // target; afterwards the object owns nothing.
  Status Commit(const std::string& target, const std::string& reportPath, mode_t mode = 0600);

 private:
  TempFile(std::string path, int fd, int stopHandle)
      : path_(std::move(path)), fd_(fd), stopHandle_(stopHandle) {}
  void Discard();
  std::string path_;
  int fd_ = -1;
  int stopHandle_ = -1;  // its entry among the files removed on a stop signal
};

// Removes the files that TempFile::CreateNamed(dir, prefix, ...) makes
// (prefix, six letters or digits, any suffix) that were last modified more
// than maxAge ago: files left by a run killed outright, which could remove
// nothing. Only regular files of this user are removed, never through a
// link; younger ones may belong to a run in progress and are kept.
void RemoveOldTempFiles(const std::string& dir, const std::string& prefix,
                        std::chrono::seconds maxAge);

// Replaces the file at path with data: the content goes to a new private
// temporary file in the same folder, is flushed to disk and renamed over
// the target, and the folder is flushed, so the old content stays whole
// until the new one is complete. A symbolic link of the user's own is
// followed to the file it names (even one not created yet); any other link
// is replaced. The new file gets mode (owner-only while it is written).
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// Appends data to the regular file at path (created with mode when it does
// not exist) in one write and flushes it to disk before returning; a new
// file's folder is flushed too. Anything but a regular file is refused
// ("append <path>: not a regular file").
Status AppendFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// Removes the temporary files ReplaceFile leaves behind for path when a
// writer is killed half-way (".<name>.tmp-XXXXXX" beside the target, regular
// files of this user). Only call it while holding a lock that keeps every
// other writer of path out.
void RemoveStaleTempFiles(const std::string& path);

// An exclusive advisory lock (flock) on a lock file, created with mode 0600
// and never followed through a symbolic link. Acquire waits for the lock at
// most maxWait, then fails with a retryable internal error naming the lock
// file. The kernel lets go of a lock when its holder ends, so a lock left by
// a process that is gone never keeps anyone waiting. When the object goes
// away the lock file is removed and the lock released.
inline constexpr std::chrono::milliseconds kLockWait{10000};

class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& lockPath,
                                  std::chrono::milliseconds maxWait = kLockWait);

  FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

}  // namespace vmer::core
