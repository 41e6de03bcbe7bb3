// Child processes run from an argument list (never through a shell), with
// their output captured or passed through and an optional time limit.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::core {

struct ProcessOptions {
  // Zero: no limit. When the limit passes, the child and every process it
  // started in its process group are killed.
  std::chrono::milliseconds timeout{0};
  // Pass-through: what the child writes to its standard output or error is
  // copied to these streams as it arrives. A stream left null is captured.
  std::ostream* passOut = nullptr;
  std::ostream* passErr = nullptr;
  // Captured output keeps at most this many bytes per stream; the rest is
  // read and dropped so the child never blocks on a full pipe.
  std::size_t captureLimit = 1 << 20;
  // When captured standard output passes captureLimit, kill the child and
  // its process group at once instead (outTruncated tells).
  bool killOnOutputOverflow = false;
};

struct ProcessResult {
  bool timedOut = false;
  int exitCode = -1;  // the exit status when the child exited by itself
  int signal = 0;     // the signal that ended it otherwise
  std::string out;    // captured standard output
  std::string err;    // captured standard error
  bool outTruncated = false;
  bool errTruncated = false;

  bool Success() const { return !timedOut && signal == 0 && exitCode == 0; }
  // How the child ended, as a run failure reads: "exit status 1",
  // "signal: killed", "signal: CPU time limit exceeded".
  std::string StatusText() const;
};

// A time limit as messages give it: "2m", "30s", "250ms".
std::string DurationText(std::chrono::milliseconds duration);

// The path of an executable named name in one of the absolute folders of
// PATH; nothing when there is none. Relative PATH entries (the working
// directory among them) are never searched.
std::optional<std::string> FindExecutable(std::string_view name);

// Runs the program at path with args (argv[0] is path itself) in a process
// group of its own, its standard input reading from /dev/null and no
// other descriptor of this program open beyond the three standard ones,
// and waits for it. Fails (plain error) only when the child cannot be started; how it
// ended is in the result. While it runs, a stop signal to this program is
// passed on to the child's group (core/signals).
Result<ProcessResult> RunProcess(const std::string& path, const std::vector<std::string>& args,
                                 const ProcessOptions& options);

}  // namespace vmer::core
