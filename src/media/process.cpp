/*
 * Runs an outside program directly, without a shell, and returns its standard output when it exits
 * with status 0. RunCaptured prepares a pipe and a SpawnSetup, starts the program, then polls and
 * reads until the output ends or a limit is reached, and finally collects the exit status. A
 * failure while reading kills the program's process group and drops the output. The program must
 * be given as a path, since RunCaptured does not search PATH; LookPath does that.
 */
#include "media/process.hpp"

#include "core/json.hpp"
#include "core/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vmer::media {
namespace {

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : "signal " + std::to_string(WTERMSIG(status));
    // Lower-cased so that a system text such as "Killed" reads "signal: killed".
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + text;
  }
  return "unknown wait status " + std::to_string(status);
}

std::string Seconds(std::chrono::milliseconds d) {
  std::ostringstream s;
  // 1500 ms gives "1.5s" and 120000 ms gives "120s".
  s << static_cast<double>(d.count()) / 1000.0 << "s";
  return s.str();
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

core::Result<std::string> RunCaptured(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const RunLimits& limits) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the started program. The copy placed on
  // descriptor 1 below does not inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return core::Error::Plain(std::string("pipe: ") + std::strerror(errno));
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own process group, so a time-out can end whatever it started too;
  // default signal handling and an empty signal mask.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so a caller that ignores SIGPIPE would otherwise
  // pass that on to the program.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // Group 0 makes the child's own pid the group id, which the kill of -pid below relies on.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  // Without its flag here, each of the attributes set above would have no effect.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // These pointers borrow from program and args, which must outlive the spawn call; the null ends
  // the list.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The write end is closed right after the start, whether or not it worked; while this process
  // held it, read would never report the end of the output.
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[1]);
  // posix_spawn returns the error number itself, so the text is made from rc, not errno.
  if (rc != 0) {
    ::close(fds[0]);
    return core::Error::Plain("fork/exec " + program + ": " + std::strerror(rc));
  }

  std::string output;
  std::string failure;
  // One deadline covers all the reading. The time left is worked out again each turn, so
  // interruptions and small reads do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = "timed out after " + Seconds(limits.timeout);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The cap keeps the wait within int. When a capped wait runs out, the loop goes round and the
    // deadline decides.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (ready == 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = std::string("read output: ") + std::strerror(errno);
      break;
    }
    // End of output means that every holder of the write end has closed it, including processes
    // the program started that inherited it.
    if (got == 0) break;
    // Tested before appending, so output never grows past the limit; exactly the limit is still
    // accepted.
    if (output.size() + static_cast<std::size_t>(got) > limits.outputLimit) {
      failure = "output exceeds " + std::to_string(limits.outputLimit) + " bytes";
      break;
    }
    output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  // Each failing break sets a text and the normal end sets none, so an empty text means success.
  if (!failure.empty()) {
    ::kill(-pid, SIGKILL);
    // Killing does not collect the child; without this wait it would remain as a zombie.
    WaitFor(pid);
    return core::Error::Plain(failure);
  }
  // Waiting comes after the output is drained, as a program blocked on a full pipe would never
  // exit.
  int status = WaitFor(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return core::Error::Plain(StatusText(status));
  return output;
}

core::Result<std::string> LookPath(const std::string& name) {
  if (auto found = core::FindExecutable(name)) return *found;
  return core::Error::Plain("exec: " + core::Quote(name) + ": executable file not found in $PATH");
}

}  // namespace vmer::media
