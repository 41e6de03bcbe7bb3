// The root command and the process entry.
#pragma once

#include "cli/command.hpp"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vmer::cmd {

// The whole command tree. Building it throws std::logic_error on a
// programming error in a declaration (a flag declared twice, a required
// flag that does not exist).
std::unique_ptr<cli::Command> NewRootCommand();

// Runs one command line (without the program name) and returns the exit code.
int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs the process arguments against standard output and standard error.
int Execute(int argc, char** argv);

}  // namespace vmer::cmd
