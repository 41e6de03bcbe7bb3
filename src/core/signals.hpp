// Stop signals (SIGINT, SIGTERM, SIGHUP): before the program ends on one,
// the temporary files of this run are removed and its child programs are
// sent the same signal (to their whole process group) and reaped. Files and
// children take part by being registered here; core/file and core/process
// register theirs. The handler is installed for the whole process at the
// first registration (a signal ignored at that time stays ignored); it then
// ends the program by the signal's default action, so the exit status names
// the signal. Registration is safe from any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace vmer::core {

// Holds the stop signals back in the calling thread while it lives, so that
// creating a file or starting a child and registering it are one step; a
// stop signal that arrives meanwhile is handled when the object goes away.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// A file removed when a stop signal arrives. Returns the handle to pass to
// UnregisterTempFile, or -1 when the file could not be registered (the
// fixed registry is full or the path is longer than it holds).
int RegisterTempFile(const std::string& path);
void UnregisterTempFile(int handle);

// A child program stopped when a stop signal arrives. The handle is claimed
// before the child starts and holds its process ID (also its process group)
// once it runs; it is released when the child has been reaped or could not
// start. -1: the registry is full and the child is not stopped on a signal.
int ClaimChildSlot();
void SetChildProcess(int handle, pid_t pid);
void ReleaseChildSlot(int handle);

}  // namespace vmer::core
