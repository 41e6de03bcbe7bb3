#include "core/process.hpp"

#include "core/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vmer::core {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the child itself has ended, while
// something it started keeps the pipes open.
constexpr std::chrono::milliseconds kDrainAfterExit{1000};

// One output pipe of the child: where its bytes go.
struct Sink {
  int fd = -1;
  // When set, bytes go straight to this stream and the capture fields below are not used.
  std::ostream* pass = nullptr;
  std::string* captured = nullptr;
  bool* truncated = nullptr;
  std::size_t limit = 0;

  void Take(const char* data, std::size_t n) {
    if (pass != nullptr) {
      pass->write(data, static_cast<std::streamsize>(n));
      pass->flush();
      return;
    }
    // With a limit of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and truncated
    // is set. The rest is dropped but has been read, so the child does not block on a full pipe.
    std::size_t room = limit > captured->size() ? limit - captured->size() : 0;
    captured->append(data, std::min(room, n));
    if (n > room) *truncated = true;
  }

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what is available on each open pipe, waiting at most wait for the
// first byte. A pipe at its end is closed.
void ReadAvailable(Sink* sinks, std::size_t count, std::chrono::milliseconds wait) {
  // Room for two pipes, so count must not exceed 2.
  pollfd fds[2];
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (sinks[i].fd >= 0) fds[n++] = {sinks[i].fd, POLLIN, 0};
  }
  if (n == 0) {
    // With no pipe left, poll serves as a plain sleep and keeps the caller's loop from spinning.
    if (wait.count() > 0) ::poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  if (::poll(fds, n, static_cast<int>(wait.count())) <= 0) return;
  char buf[65536];
  for (std::size_t i = 0; i < n; ++i) {
    // A hang-up also sets revents, so a pipe whose writers are gone is read, gives 0 and is
    // closed.
    if (fds[i].revents == 0) continue;
    Sink* sink = nullptr;
    for (std::size_t j = 0; j < count; ++j) {
      if (sinks[j].fd == fds[i].fd) sink = &sinks[j];
    }
    // One read per pipe and call, so a chatty child cannot keep the caller from its deadline
    // check. EINTR and EAGAIN leave the pipe open for the next round.
    ssize_t got = ::read(sink->fd, buf, sizeof buf);
    if (got > 0) {
      sink->Take(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      sink->Close();
    }
  }
}

void Record(ProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Spawn settings released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The names run failures give signals: lower case but for the acronyms
// ("signal: CPU time limit exceeded"); nothing for a signal without one.
const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "stack fault";
#endif
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
#ifdef SIGPWR
    case SIGPWR: return "power failure";
#endif
    case SIGSYS: return "bad system call";
    default: return nullptr;
  }
}

// Waits for the child and records how it ended.
void Reap(pid_t pid, ProcessResult& result) {
  // Blocks until the child ends. An interrupted wait is repeated; on another error the result
  // stays as it was.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  Record(result, status);
}

}  // namespace

std::string ProcessResult::StatusText() const {
  if (signal != 0) {
    const char* name = SignalName(signal);
    // A signal without a name, such as 40, reads "signal: signal 40".
    return "signal: " + (name != nullptr ? std::string(name) : "signal " + std::to_string(signal));
  }
  return "exit status " + std::to_string(exitCode);
}

std::string DurationText(std::chrono::milliseconds duration) {
  // The largest unit that divides evenly is used: 120000 gives "2m", 90000 "90s", 1500 "1500ms".
  // Zero divides by everything, so it is kept out of the first two and gives "0ms".
  auto ms = duration.count();
  if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + "m";
  if (ms != 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::optional<std::string> FindExecutable(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Empty and relative entries are skipped, so nothing is looked up relative to the working
    // directory.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      // Directories pass the X_OK test too, hence the check for a regular file.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Result<ProcessResult> RunProcess(const std::string& path, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return SystemError("pipe for", path, errno);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return SystemError("pipe for", path, err);
  }

  pid_t pid = -1;
  int rc = 0;
  int slot = -1;
  {
    // Started and registered as one step, so a stop signal always finds
    // the child to pass itself on to.
    StopSignalsHeld held;
    slot = ClaimChildSlot();
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2);
    // Nothing else this program holds open reaches the child: descriptors
    // a library opened without close-on-exec (or another thread opened
    // just now) are closed before it starts.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // A group of its own, so the whole group can be stopped at the time
    // limit; default signal handling and an empty mask in the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc == 0) {
      SetChildProcess(slot, pid);
    } else {
      ReleaseChildSlot(slot);
    }
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProcessResult result;
  Sink sinks[2] = {
      {outPipe[0], options.passOut, &result.out, &result.outTruncated, options.captureLimit},
      {errPipe[0], options.passErr, &result.err, &result.errTruncated, options.captureLimit},
  };
  if (rc != 0) {
    sinks[0].Close();
    sinks[1].Close();
    return SystemError("fork/exec", path, rc);
  }
  for (auto& sink : sinks) ::fcntl(sink.fd, F_SETFL, ::fcntl(sink.fd, F_GETFL) | O_NONBLOCK);

  const bool limited = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  std::optional<Clock::time_point> exitedAt;
  // Stops the child and everything it started; reaps it unless it has
  // ended already.
  auto killGroup = [&] {
    ::kill(-pid, SIGKILL);
    if (!exitedAt) Reap(pid, result);
  };
  while (true) {
    if (!exitedAt) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) Record(result, status);
      if (done == pid || (done < 0 && errno == ECHILD)) exitedAt = Clock::now();
    }
    bool open = sinks[0].fd >= 0 || sinks[1].fd >= 0;
    if (exitedAt && (!open || Clock::now() - *exitedAt >= kDrainAfterExit)) break;

    auto wait = std::chrono::milliseconds(open ? 100 : 5);
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Out of time, also when the child has closed its output but not
        // ended.
        if (!exitedAt) result.timedOut = true;
        killGroup();
        break;
      }
      wait = std::min(wait, left);
    }
    ReadAvailable(sinks, 2, wait);
    if (options.killOnOutputOverflow && result.outTruncated) {
      killGroup();
      break;
    }
  }
  ReleaseChildSlot(slot);
  sinks[0].Close();
  sinks[1].Close();
  return result;
}

}  // namespace vmer::core
