// Shell completion scripts generated from the command tree.
#pragma once

#include "cli/command.hpp"

#include <string>

namespace vmer::cli {

// Adds "completion" with one subcommand per supported shell under root.
void AddCompletionCommand(Command& root);

// The completion script of the tree under root for shell ("bash", "zsh",
// "fish" or "powershell"); empty for any other shell.
std::string CompletionScript(Command& root, const std::string& shell);

}  // namespace vmer::cli
