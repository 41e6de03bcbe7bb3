// The root command and the process entry.
#pragma once

#include "cli/command.hpp"
#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/json.hpp"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmer::cmd {

// The whole command tree. Building it throws std::logic_error on a
// programming error in a declaration (a flag declared twice, a required
// flag that does not exist).
std::unique_ptr<cli::Command> NewRootCommand();

// Runs one command line (without the program name) and returns the exit code.
int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What a caller running a command in process hands it.
struct CallInput {
  // The payload of a command that reads a payload file, given as the value
  // itself: the command takes it and reads no file; the file argument then
  // only names the payload in answers.
  std::optional<core::Json> payload;
  // Where the command finds the service and its installation.
  core::CallSettings settings;
};

// Runs one command line and gives its answer as a value instead of printing
// it: the document the command line would print and its exit code.
core::Outcome ExecuteForValue(const std::vector<std::string>& args, const CallInput& input = {});

// Runs the process arguments against standard output and standard error.
int Execute(int argc, char** argv);

}  // namespace vmer::cmd
