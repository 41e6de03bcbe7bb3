// Running a command line against a command tree with the built-in commands
// added: "help" (cli/command) and "completion" (cli/completion).
#pragma once

#include "cli/command.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace vmer::cli {

// Parses args against the tree under root and runs the chosen command.
// Adds the built-in "help" and "completion" commands to root the first time.
ExecuteResult Execute(Command& root, const std::vector<std::string>& args, const Call& call);
// The same, printing the answer on out.
ExecuteResult Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err);

}  // namespace vmer::cli
