#include "core/signals.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace vmer::core {
namespace {

// Everything the handler touches is a fixed array of lock-free atomics and
// plain characters, prepared outside it; the handler itself only calls
// unlink, kill, waitpid, nanosleep, sigaction and raise.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMaxFiles = 64;
constexpr int kMaxChildren = 16;
constexpr std::size_t kMaxPath = 4096;
// How long a child has to end after the signal is passed on before its
// group is killed, and how long the handler waits for a registration that
// another thread is half-way through; both in steps of kStep.
constexpr long kStepNanos = 10'000'000;  // 10 ms
constexpr int kChildGraceSteps = 200;    // 2 s
constexpr int kClaimWaitSteps = 100;     // 1 s

enum SlotState : int { kFree = 0, kClaimed = 1, kReady = 2 };

struct FileSlot {
  std::atomic<int> state{kFree};
  char path[kMaxPath]{};
};

struct ChildSlot {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> pid{0};
};

// Zero-initialised before any code runs, so usable from any static
// initialiser and from the handler at any time.
FileSlot gFiles[kMaxFiles];
ChildSlot gChildren[kMaxChildren];
std::atomic<bool> gStopping{false};

void Nap() {
  timespec step{0, kStepNanos};
  ::nanosleep(&step, nullptr);
}

// Waits a bounded time for a registration in progress on another thread.
template <typename Slot>
int SettledState(const Slot& slot) {
  int state = slot.state.load(std::memory_order_acquire);
  for (int i = 0; state == kClaimed && i < kClaimWaitSteps; ++i) {
    Nap();
    state = slot.state.load(std::memory_order_acquire);
  }
  return state;
}

template <typename Slot, int N>
int Claim(Slot (&slots)[N]) {
  if (gStopping.load(std::memory_order_acquire)) return -1;
  for (int i = 0; i < N; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      return i;
    }
  }
  return -1;
}

void RemoveFiles() {
  for (auto& slot : gFiles) {
    if (SettledState(slot) == kReady) ::unlink(slot.path);
  }
}

// Passes sig on to each child's process group and waits a grace period for
// the children to end, reaping them; then kills what is left of each group
// (a child that would not end, or something it started that ignores sig).
void StopChildren(int sig) {
  pid_t pids[kMaxChildren];
  bool reaped[kMaxChildren];
  bool elsewhere[kMaxChildren];  // reaped by the thread that started it
  int count = 0;
  for (auto& slot : gChildren) {
    if (SettledState(slot) != kReady) continue;
    pid_t pid = slot.pid.load(std::memory_order_acquire);
    if (pid <= 0) continue;
    ::kill(-pid, sig);
    pids[count] = pid;
    reaped[count] = elsewhere[count] = false;
    ++count;
  }
  for (int step = 0; step <= kChildGraceSteps; ++step) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
      if (reaped[i]) continue;
      int status = 0;
      pid_t got = ::waitpid(pids[i], &status, WNOHANG);
      if (got == pids[i]) {
        reaped[i] = true;
      } else if (got < 0 && errno == ECHILD) {
        reaped[i] = elsewhere[i] = true;
      } else {
        all = false;
      }
    }
    if (all) break;
    if (step < kChildGraceSteps) Nap();
  }
  for (int i = 0; i < count; ++i) {
    if (elsewhere[i]) continue;
    ::kill(-pids[i], SIGKILL);
    if (reaped[i]) continue;
    int status = 0;
    while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
    }
  }
}

extern "C" void OnStopSignal(int sig) {
  // A second stop signal on another thread waits for the first to end the
  // program.
  if (gStopping.exchange(true)) {
    while (true) ::pause();
  }
  RemoveFiles();
  StopChildren(sig);
  // End as the signal asks: the default action, delivered as soon as the
  // handler returns and the signal is no longer blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) {
      struct sigaction old {};
      // A signal the program was started to ignore (nohup, a background
      // job) stays ignored.
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : kStopSignals) sigaddset(&stop, sig);
  ::pthread_sigmask(SIG_BLOCK, &stop, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

int RegisterTempFile(const std::string& path) {
  InstallHandler();
  if (path.empty() || path.size() >= kMaxPath || path.find('\0') != std::string::npos) return -1;
  int handle = Claim(gFiles);
  if (handle < 0) return -1;
  std::memcpy(gFiles[handle].path, path.c_str(), path.size() + 1);
  gFiles[handle].state.store(kReady, std::memory_order_release);
  return handle;
}

void UnregisterTempFile(int handle) {
  if (handle < 0 || handle >= kMaxFiles) return;
  gFiles[handle].state.store(kFree, std::memory_order_release);
}

int ClaimChildSlot() {
  InstallHandler();
  return Claim(gChildren);
}

void SetChildProcess(int handle, pid_t pid) {
  if (handle < 0 || handle >= kMaxChildren) return;
  gChildren[handle].pid.store(pid, std::memory_order_release);
  gChildren[handle].state.store(kReady, std::memory_order_release);
}

void ReleaseChildSlot(int handle) {
  if (handle < 0 || handle >= kMaxChildren) return;
  gChildren[handle].pid.store(0, std::memory_order_release);
  gChildren[handle].state.store(kFree, std::memory_order_release);
}

}  // namespace vmer::core
