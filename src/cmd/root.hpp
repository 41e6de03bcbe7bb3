// The root command and the process entry.
#pragma once

#include "cli/command.hpp"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vmer::cmd {

// Builds the whole command tree, as every run does before parsing.
std::unique_ptr<cli::Command> NewRootCommand();

// Runs one command line (without the program name) and returns the exit code.
int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs the process arguments against standard output and standard error.
int Execute(int argc, char** argv);

}  // namespace vmer::cmd
