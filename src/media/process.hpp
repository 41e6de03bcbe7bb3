// Outside programs run from an argument list (never through a shell), with
// their standard output captured up to a limit and a time limit.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vmer::media {

struct RunLimits {
  std::size_t outputLimit = 16 << 20;        // bytes of standard output kept
  std::chrono::milliseconds timeout{120000};  // the program is killed after this
};

// Runs program (a path) with args; standard input is empty and standard
// error discarded. Returns the captured standard output on a zero exit
// status; otherwise a plain error whose text says what happened ("exit
// status 1", "signal: killed", "timed out after 2s", the start failure).
// On a time-out or an output over the limit the program's whole process
// group is killed.
core::Result<std::string> RunCaptured(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const RunLimits& limits = {});

// The path of an executable found in a directory of PATH. Empty and
// relative PATH entries are skipped, so nothing runs from the working
// directory by accident.
core::Result<std::string> LookPath(const std::string& name);

}  // namespace vmer::media
