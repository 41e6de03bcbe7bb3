#include "media/progress.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vmer::media {
namespace {

TEST(MediaProgress, LineText) {
  EXPECT_EQ(ProgressLine::Format("upload a.mp4", 0, 100 << 20, 0), "upload a.mp4: 0 B / 100.0 MiB");
  // The last argument is elapsed seconds: 25 MiB in 5 s is 5.0 MiB/s, and the remaining 75 MiB
  // take 15 s at that rate.
  EXPECT_EQ(ProgressLine::Format("upload a.mp4", 25 << 20, 100 << 20, 5),
            "upload a.mp4: 25.0 MiB / 100.0 MiB, 5.0 MiB/s, 15 s left");
  // A total of 0 means unknown, so neither the total nor a time left appears.
  EXPECT_EQ(ProgressLine::Format("download x", 1536, 0, 2), "download x: 1.5 KiB, 768 B/s");
  EXPECT_EQ(ProgressLine::Format("download x", 10, 10, 2), "download x: 10 B / 10 B, 5 B/s");
}

TEST(MediaProgress, NothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ProgressLine line("upload a", fds[1]);
    EXPECT_FALSE(line.Shown());
    EXPECT_FALSE(line.UploadCallback());
    EXPECT_FALSE(line.DownloadCallback());
    line.Update(1, 2);
  }
  ::close(fds[1]);
  char c;
  // The write end has to be closed first: on an empty pipe that still has a writer this read would
  // block instead of returning 0.
  EXPECT_EQ(::read(fds[0], &c, 1), 0);  // nothing was written
  ::close(fds[0]);
}

// What a progress line writes to a pseudo-terminal while use runs;
// nullopt when the system has none.
std::optional<std::string> OnATerminal(const std::string& label,
                                       const std::function<void(ProgressLine&)>& use) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return std::nullopt;
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  {
    // The block destroys the line before reading starts, so the clearing sequence it leaves behind
    // is captured too.
    ProgressLine line(label, slave);
    use(line);
  }
  std::string seen;
  char buf[256];
  pollfd p{master, POLLIN, 0};
  // With the slave still open no end of file arrives; 200 ms of silence ends the loop.
  while (::poll(&p, 1, 200) > 0) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(slave);
  ::close(master);
  return seen;
}

TEST(MediaProgress, DrawnAndClearedOnATerminal) {
  auto seen = OnATerminal("upload a.bin", [](ProgressLine& line) {
    ASSERT_TRUE(line.Shown());
    auto callback = line.UploadCallback();
    ASSERT_TRUE(callback);
    callback(512, 1024, 0, 0);
  });
  if (!seen) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(*seen, "\r\033[Kupload a.bin: 512 B / 1.0 KiB\r\033[K");
}

// Names come from URLs and file names: their control characters must not
// reach the terminal, where they could set the title or clear the screen.
// (The rule itself is core::PrintableLine's.)
TEST(MediaProgress, ControlCharactersInNamesAreReplaced) {
  auto seen = OnATerminal("download \x1b]0;title\x07\x1b[2J.png", [](ProgressLine& line) {
    auto callback = line.DownloadCallback();
    ASSERT_TRUE(callback);
    callback(0, 0, 512, 1024);
  });
  if (!seen) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(*seen, "\r\033[Kdownload ?]0;title??[2J.png: 512 B / 1.0 KiB\r\033[K");
}

}  // namespace
}  // namespace vmer::media
