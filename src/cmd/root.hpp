// The root command and the process entry.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vmer::cmd {

// Runs one command line (without the program name) and returns the exit code.
int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs the process arguments against standard output and standard error.
int Execute(int argc, char** argv);

}  // namespace vmer::cmd
