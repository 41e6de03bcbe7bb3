/*
 * Exercises the file helpers against real files, folders, links, fifos, devices, threads and
 * processes. The reading tests check size limits, file kinds and error texts, and that a stamp
 * taken by path agrees with that of an open reader. The writing tests follow a temporary file from
 * creation to commit or removal, and look at folder listings and modes to prove that nothing stray
 * or too open remains. The lock tests need a second holder, first a thread and then a forked
 * process that gets killed. Expected messages have the operation first, then the path, then the
 * reason.
 */
#include "core/file.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vmer::core {
namespace {

namespace fs = std::filesystem;
using vmer::testing::FileMode;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// Sorted because directory iteration has no fixed order. Dot files are listed too, so a forgotten
// temporary file makes an exact comparison fail.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(File, ReadFileErrorsNameTheOperationAndThePath) {
  TempDir dir;
  WriteFile(dir / "ok", "content");
  // Nothing ever writes to this fifo. A plain blocking open for reading would hang here, so the
  // case also shows that the file kind is found out without waiting.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  WriteFile(dir / "big", std::string(11, 'x'));

  // In the expected texts / binds tighter than +, so the path is joined first and the words are
  // added round it.
  struct Case {
    std::string path;
    std::string error;  // empty: read succeeds
  } cases[] = {
      {dir / "ok", ""},
      {dir / "missing", "open " + dir / "missing" + ": no such file or directory"},
      {dir / "fifo", "read " + dir / "fifo" + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {dir / "folder", "read " + dir / "folder" + ": is a directory"},
      {dir / "big", "read " + dir / "big" + ": file is larger than 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // With a limit of 10, the 7 bytes of "content" pass and the 11 bytes of "big" are one too
    // many.
    auto content = ReadFile(c.path, 10);
    if (c.error.empty()) {
      ASSERT_TRUE(content.ok()) << content.error().message;
      EXPECT_EQ(*content, "content");
    } else {
      ASSERT_FALSE(content.ok());
      EXPECT_EQ(content.error().message, c.error);
      // These are plain errors, unlike the structured and retryable one a lock timeout gives
      // further down.
      EXPECT_FALSE(content.error().IsStructured());
    }
  }
  // The same missing path that is an error for ReadFile is a success without a value here.
  auto missing = ReadFileIfExists(dir / "missing", 10);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The limit is inclusive: 11 bytes pass a limit of 11.
  EXPECT_EQ(ReadFile(dir / "big", 11).value(), std::string(11, 'x'));
}

TEST(File, AStampChangesWithEveryWriteAndMatchesTheOpenFile) {
  TempDir dir;
  const std::string path = dir / "journal";
  auto none = StampFile(path);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  WriteFile(path, "one\n");
  // Opened before the changes below, so this reader keeps the first inode whatever later happens
  // to the path.
  auto reader = FileReader::OpenIfExists(path, 100);
  ASSERT_TRUE(reader.ok() && reader->has_value());
  const FileStamp first = (*reader)->Stamp();
  EXPECT_EQ(first.size, 4u);
  auto same = StampFile(path);
  ASSERT_TRUE(same.ok() && same->has_value());
  EXPECT_EQ(**same, first);

  // Appending works in place: the size goes from 4 to 8 while the inode stays, so the stamp must
  // differ through more than the inode.
  ASSERT_TRUE(AppendFile(path, "two\n").ok());
  auto grown = StampFile(path);
  ASSERT_TRUE(grown.ok() && grown->has_value());
  EXPECT_NE(**grown, first);
  EXPECT_EQ((*grown)->inode, first.inode);
  EXPECT_EQ((*grown)->size, 8u);

  // Replaced by bytes of the same size: another inode, as the open file
  // still holds the old one.
  ASSERT_TRUE(ReplaceFile(path, "ONE\nTWO\n").ok());
  // Both contents are 8 bytes long, so a stamp that relied on size would miss the swap.
  auto replaced = StampFile(path);
  ASSERT_TRUE(replaced.ok() && replaced->has_value());
  EXPECT_EQ((*replaced)->size, (*grown)->size);
  EXPECT_NE((*replaced)->inode, first.inode);
  std::string old;
  auto collect = [&](std::string_view piece) -> Status {
    old += piece;
    return std::nullopt;
  };
  // The old inode holds "one\ntwo\n" by now, because the append reached it before the replacement.
  // The reader still hands over 4 bytes: it reads up to the size it had when opened, which keeps
  // the content in step with its stamp.
  ASSERT_TRUE((*reader)->ReadAll(collect).ok());
  EXPECT_EQ(old, "one\n");

  // Only a missing path is nothing; any other failure is an error.
  auto beneathAFile = StampFile(path + "/x");
  // The path runs through a regular file, so the system answers "not a directory" instead of "no
  // such file". That must not be taken for a missing file.
  ASSERT_FALSE(beneathAFile.ok());
  EXPECT_EQ(beneathAFile.error().message, "stat " + path + "/x: not a directory");
}

TEST(File, AFileReaderHandsOverTheBytesInPiecesWithTheChecksOfReading) {
  TempDir dir;
  std::string big;
  // Counting lines up to at least two pieces and ten bytes forces three or more deliveries. The
  // numbers keep rising, so a lost, repeated or swapped piece changes the text.
  for (int i = 0; big.size() < 2 * kFilePieceBytes + 10; ++i) big += std::to_string(i) + "\n";
  WriteFile(dir / "big", big);
  WriteFile(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  for (const char* name : {"big", "empty"}) {
    SCOPED_TRACE(name);
    // The limit equals the exact size of "big", which must still be accepted.
    auto reader = FileReader::OpenIfExists(dir / name, big.size());
    ASSERT_TRUE(reader.ok() && reader->has_value());
    std::string read;
    std::size_t pieces = 0;
    auto err = (*reader)->ReadAll([&](std::string_view piece) -> Status {
      EXPECT_LE(piece.size(), kFilePieceBytes);
      read += piece;
      ++pieces;
      return std::nullopt;
    });
    ASSERT_TRUE(err.ok());
    // An empty file is read without error and adds no bytes, whether or not the callback runs.
    EXPECT_EQ(read, std::string(name) == "big" ? big : "");
    EXPECT_EQ((*reader)->Stamp().size, read.size());
    auto stamp = StampFile(dir / name);
    ASSERT_TRUE(stamp.ok() && stamp->has_value());
    EXPECT_EQ(**stamp, (*reader)->Stamp());
  }

  // The reader's own error stops the read.
  auto reader = FileReader::OpenIfExists(dir / "big", big.size());
  ASSERT_TRUE(reader.ok() && reader->has_value());
  std::size_t calls = 0;
  // The content needs at least three pieces, so a single call proves that the error ended the read
  // early and came back unchanged.
  auto stopped = (*reader)->ReadAll([&](std::string_view) -> Status {
    ++calls;
    return Error::Plain("enough");
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "enough");
  EXPECT_EQ(calls, 1u);

  auto missing = FileReader::OpenIfExists(dir / "missing", 100);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The limit is checked when the file is opened, before a byte is handed over.
  auto tooBig = FileReader::OpenIfExists(dir / "big", 5);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().message, "read " + (dir / "big") + ": file is larger than 5 bytes");
  EXPECT_EQ(FileReader::OpenIfExists(dir / "fifo", 100).error().message,
            "read " + (dir / "fifo") + ": not a regular file");
  EXPECT_FALSE(FileReader::OpenIfExists(dir / "folder", 100).ok());
}

TEST(File, LastBytesFollowTheChecksOfReading) {
  TempDir dir;
  WriteFile(dir / "text", "line one\nline two\n");
  WriteFile(dir / "empty", "");
  WriteFile(dir / "open", "no break");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::optional<char> last;
  };
  // An empty and a missing file give the same answer, success without a value, so a caller cannot
  // tell them apart by this function.
  const Case cases[] = {
      {"text", '\n'}, {"open", 'k'}, {"empty", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto last = ReadLastByte(dir / c.name);
    ASSERT_TRUE(last.ok()) << last.error().message;
    EXPECT_EQ(*last, c.last);
  }
  // Having no last byte is not the same as being unreadable: a fifo or a folder is an error, not
  // an empty value.
  EXPECT_FALSE(ReadLastByte(dir / "fifo").ok());
  EXPECT_FALSE(ReadLastByte(dir / "folder").ok());
}

TEST(File, RestrictModeOnlyTouchesTheUsersOwnRegularFilesWithoutLinks) {
  TempDir dir;
  WriteFile(dir / "own", "x");
  WriteFile(dir / "target", "x");
  fs::permissions(dir / "own", fs::perms(0644));
  fs::permissions(dir / "target", fs::perms(0644));
  fs::create_symlink(dir / "target", dir / "link");
  // The function's outcome is judged by the modes afterwards. A link is left alone along with its
  // target, which keeps 0644.
  RestrictMode(dir / "own", 0600);
  RestrictMode(dir / "link", 0600);
  RestrictMode("/dev/null", 0600);
  EXPECT_EQ(FileMode(dir / "own"), 0600);
  EXPECT_EQ(FileMode(dir / "target"), 0644);
  // Run as root, a chmod of the device would succeed and shut other users out of it, so the file's
  // kind has to stop it, not the lack of permission.
  EXPECT_NE(FileMode("/dev/null"), 0600);
}

TEST(File, MakeDirsGivesNewFoldersTheMode) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "a/b/c", 0700).ok());
  // The folders made on the way get the mode as well, not just the last one.
  EXPECT_EQ(FileMode(dir / "a"), 0700);
  EXPECT_EQ(FileMode(dir / "a/b/c"), 0700);
  EXPECT_TRUE(MakeDirs(dir / "a/b", 0700).ok()) << "an existing folder is fine";
  WriteFile(dir / "file", "x");
  auto err = MakeDirs(dir / "file/sub", 0700);
  ASSERT_FALSE(err.ok());
  // The message names the component that stood in the way, "file", and not the full path that was
  // asked for.
  EXPECT_EQ(err.error().message, "mkdir " + dir / "file" + ": not a directory");
}

TEST(File, TemporaryFilesArePrivateAndRemovedOnEveryPath) {
  TempDir dir;
  // Declared outside the block because the path is looked up again after its owners are gone.
  std::string path;
  {
    auto tmp = TempFile::Create(dir.path(), "data.json");
    ASSERT_TRUE(tmp.ok());
    path = tmp->Path();
    // rfind with position 0 can match at the start alone, so this tests a prefix: a dot, the
    // target's name, then ".tmp-".
    EXPECT_EQ(fs::path(path).filename().string().rfind(".data.json.tmp-", 0), 0u);
    EXPECT_EQ(FileMode(path), 0600);
    ASSERT_TRUE(tmp->Write("secret", "x").ok());
    // Moving hands the file over; only the last owner removes it.
    TempFile moved = std::move(*tmp);
    // At the closing brace moved is destroyed first and the emptied tmp after it; neither may
    // disturb the other's outcome.
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path)) << "dropped without Commit: removed";
  EXPECT_TRUE(Names(dir.path()).empty());

  auto tmp = TempFile::Create(dir.path(), "data.json");
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp->Write("done", "x").ok());
  ASSERT_TRUE(tmp->Commit(dir / "data.json", "x").ok());
  EXPECT_EQ(vmer::testing::ReadFile(dir / "data.json"), "done");
  // After Commit the temporary name is gone and the target is the one entry left, so the
  // destructor has nothing more to remove.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.json"});

  auto failed = TempFile::Create(dir / "missing", "data.json");
  ASSERT_FALSE(failed.ok());
  // The folder is named rather than the target, since creating the temporary file there is the
  // step that fails.
  EXPECT_EQ(failed.error().message,
            "create temporary file in " + dir / "missing" + ": no such file or directory");
}

TEST(File, ReplaceFileSwapsTheWholeContent) {
  TempDir dir;
  WriteFile(dir / "f", "old");
  fs::permissions(dir / "f", fs::perms(0644));
  ASSERT_TRUE(ReplaceFile(dir / "f", "new content").ok());
  EXPECT_EQ(vmer::testing::ReadFile(dir / "f"), "new content");
  // The old file had 0644. The new content arrives as a private file under the same name, so the
  // old mode is not carried over.
  EXPECT_EQ(FileMode(dir / "f"), 0600);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
  // Replacing starts with a temporary file beside the target, hence an error about creating that
  // file and not about opening "f".
  auto err = ReplaceFile(dir / "none/f", "x");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message,
            "create temporary file in " + dir / "none" + ": no such file or directory");
}

TEST(File, AppendFileAddsToRegularFilesOnly) {
  TempDir dir;
  ASSERT_TRUE(AppendFile(dir / "log", "one\n").ok());
  // The first append creates the file, and with a private mode.
  EXPECT_EQ(FileMode(dir / "log"), 0600);
  ASSERT_TRUE(AppendFile(dir / "log", "two\n").ok());
  EXPECT_EQ(vmer::testing::ReadFile(dir / "log"), "one\ntwo\n");
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(AppendFile(dir / "folder", "x").ok());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a fifo for writing normally blocks until a reader turns up; here there is none and the
  // call must still return.
  auto fifo = AppendFile(dir / "fifo", "x");
  ASSERT_FALSE(fifo.ok());
  // Refused without waiting for a reader.
  EXPECT_EQ(fifo.error().message.rfind("append " + dir / "fifo" + ": ", 0), 0u);
  auto missing = AppendFile(dir / "none/log", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "append " + dir / "none/log" + ": no such file or directory");
}

TEST(File, StaleTemporaryFilesOfTheTargetAreRemoved) {
  TempDir dir;
  // The random part is exactly six letters or digits: abc123 and XYZ789 fit, abc12 is too short,
  // abc1234 too long and ab_123 has an underscore. The file beginning with .g belongs to another
  // target.
  for (const char* name : {".f.tmp-abc123", ".f.tmp-XYZ789", ".f.tmp-abc12", ".f.tmp-abc1234",
                           ".f.tmp-ab_123", ".g.tmp-abc123", "f"}) {
    WriteFile(dir / name, "x");
  }
  RemoveStaleTempFiles(dir / "f");
  // The order is by byte value: the dot sorts before letters, and "_" before "c", which puts
  // ab_123 ahead of abc12.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".f.tmp-ab_123", ".f.tmp-abc12",
                                                         ".f.tmp-abc1234", ".g.tmp-abc123", "f"}));
}

// What a run killed outright left behind goes once it is a day old; younger
// files may belong to a run in progress.
TEST(File, OldTemporaryFilesOfAPrefixAreRemoved) {
  TempDir dir;
  TempDir outside;
  // Taken once, so that the ages of the files are measured from the same moment.
  const auto now = fs::file_time_type::clock::now();
  auto age = [&](const std::string& path, std::chrono::hours hours) {
    fs::last_write_time(path, now - hours);
  };
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool removed;
  };
  // The form is the prefix, six letters or digits and perhaps an extension. With a limit of 24
  // hours, a file of 25 hours goes and one of 23 stays.
  const std::vector<Case> cases = {
      {"vmer-upload-Ab12Cd.mp4", std::chrono::hours(25), true},
      {"vmer-upload-Ab12Ce", std::chrono::hours(24 * 30), true},
      {"vmer-upload-Ab12Cf.mp4", std::chrono::hours(23), false},
      {"vmer-upload-Ab12Cg.mp4", std::chrono::hours(0), false},
      {"vmer-upload-Ab_2Cd.mp4", std::chrono::hours(25), false},  // not the random form
      {"vmer-upload-Ab12", std::chrono::hours(25), false},
      {"other-Ab12Cd.mp4", std::chrono::hours(25), false},
  };
  for (const auto& c : cases) {
    WriteFile(dir / c.name, "x");
    age(dir / c.name, c.age);
  }
  // Old links and folders of the form are left, and so is what a link names.
  WriteFile(outside / "target", "x");
  // The target is aged so that a check following the link would see an old regular file under a
  // fitting name. "Link12" and "Dir123" both have the six characters, which leaves the kind of
  // entry as what spares them.
  age(outside / "target", std::chrono::hours(48));
  fs::create_symlink(outside / "target", dir / "vmer-upload-Link12.mp4");
  fs::create_directory(dir / "vmer-upload-Dir123");
  age(dir / "vmer-upload-Dir123", std::chrono::hours(48));

  RemoveOldTempFiles(dir.path(), "vmer-upload-", std::chrono::hours(24));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "vmer-upload-Link12.mp4"));
  EXPECT_TRUE(fs::exists(outside / "target"));
  EXPECT_TRUE(fs::is_directory(dir / "vmer-upload-Dir123"));
}

TEST(File, LockKeepsASecondHolderWaitingAndLeavesNoFile) {
  TempDir dir;
  const std::string lockPath = dir / "f.lock";
  std::atomic<bool> secondHolds{false};
  // Declared outside the block because the join has to come after the first lock is released;
  // joining inside would wait forever on a thread that waits for this one.
  std::thread second;
  {
    auto first = FileLock::Acquire(lockPath);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(FileMode(lockPath), 0600);
    second = std::thread([&] {
      auto lock = FileLock::Acquire(lockPath);
      ASSERT_TRUE(lock.ok());
      secondHolds = true;
    });
    // If the second thread starts late, the check below still holds. A slow machine can hide a
    // broken lock here but cannot fail a working one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondHolds) << "the second holder waits while the first holds the lock";
  }
  second.join();
  EXPECT_TRUE(secondHolds);
  EXPECT_TRUE(Names(dir.path()).empty());

  // A lock file is never followed through a link.
  fs::create_symlink(dir / "elsewhere", lockPath);
  // The link dangles on purpose: an open that created files through links would bring "elsewhere"
  // into being.
  auto linked = FileLock::Acquire(lockPath);
  ASSERT_FALSE(linked.ok());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Empty, yet it must be installed: by default SIGUSR1 ends the process, and an ignored signal
// would not interrupt a write.
void NoteSignal(int) {}

TEST(File, WriteAllDeliversEveryByteThroughShortAndInterruptedWrites) {
  // A handler without SA_RESTART: a signal makes a blocked write return
  // early (a short write, or EINTR before anything was taken).
  struct sigaction note {
  }, old{};
  // The empty braces above leave sa_flags zero, and so SA_RESTART unset.
  note.sa_handler = NoteSignal;
  sigemptyset(&note.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &note, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // At 4 MiB the data is far larger than a pipe's usual buffer, so the writer blocks again and
  // again while signals arrive.
  std::string data(4 << 20, '\0');
  // The first term repeats after 256 bytes; the second shifts the pattern by one every 4096. Byte
  // 0 is 0 and byte 4096 is 1, so a lost or repeated block of that size shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);

  std::atomic<bool> writing{true};
  // A plain bool is enough: it is read after the writer has been joined, and the join orders the
  // two accesses.
  bool ok = false;
  std::thread writer([&] {
    // Closing the write end right after this is what lets the reading loop below see the end of
    // the data.
    ok = WriteAll(fds[1], data);
    ::close(fds[1]);
    writing = false;
  });
  std::thread interrupter([&, target = writer.native_handle()] {
    while (writing) {
      ::pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string got;
  char buf[8192];
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the pipe fill
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  interrupter.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), data.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
  EXPECT_TRUE(got == data) << "bytes lost, repeated or out of order";
}

TEST(File, WriteAllReportsTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "f", "");
  // Opened for reading, so a write to it fails with EBADF, even for root.
  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Cleared first, so the value checked below must have been set by WriteAll and left in place for
  // the caller.
  errno = 0;
  EXPECT_FALSE(WriteAll(fd, "x"));
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
}

TEST(File, TempDirectoryIsAnAbsoluteTMPDIROrTmp) {
  struct Case {
    std::optional<std::string> tmpdir;
    const char* want;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"/var/scratch", "/var/scratch"},
      {"relative/dir", "/tmp"},
      {"", "/tmp"},
  };
  // An empty or relative value counts as none; a relative one would change its meaning with the
  // working directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempDirectory(), c.want);
  }
}

TEST(File, PathExistsFollowsLinksAndAcceptsAnyKind) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "to-file");
  // The entry itself exists but its target does not, and the answer is about the target.
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"file", true}, {"folder", true}, {"to-file", true}, {"dangling", false}, {"absent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathExists(dir / c.name), c.exists);
  }
}

// Another process holds the lock: the wait ends at the limit with an error
// that names the lock file. Once that process is gone (killed, so it never
// removed anything), the lock is free at once.
TEST(FileLockTest, WaitIsBoundedAndAGoneHolderNeverBlocks) {
  TempDir dir;
  const std::string lockPath = dir / "config.json.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A process and not a thread, because only a process can be killed without running its
  // destructors.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child reports over the pipe, as a failed assertion in it would not reach the parent's
  // results. It then pauses with the lock in scope until it is killed.
  if (holder == 0) {
    auto lock = FileLock::Acquire(lockPath);
    char c = lock.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  // This read blocks until the child has tried for the lock, so the timing below starts with the
  // lock held.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto start = std::chrono::steady_clock::now();
  auto waited = FileLock::Acquire(lockPath, std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().IsStructured());
  EXPECT_EQ(waited.error().type, kInternalError);
  EXPECT_TRUE(waited.error().retryable);
  EXPECT_NE(waited.error().message.find(lockPath), std::string::npos) << waited.error().message;
  EXPECT_NE(waited.error().message.find("300 ms"), std::string::npos) << waited.error().message;
  // The lower bound shows that the whole limit was waited out; the upper one leaves room for a
  // busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));

  ::kill(holder, SIGKILL);
  int status = 0;
  // Sending the signal does not mean the process is gone. Once waitpid returns it has ended and
  // its descriptors are closed, which the zero wait below depends on.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(fs::exists(lockPath)) << "a killed holder leaves its lock file behind";
  start = std::chrono::steady_clock::now();
  // With a limit of 0 ms the first attempt must succeed, so a leftover file alone cannot count as
  // a held lock.
  auto after = FileLock::Acquire(lockPath, std::chrono::milliseconds(0));
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace vmer::core
