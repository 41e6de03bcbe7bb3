// Turns the command parser's plain failures (unknown commands, wrong
// argument counts, bad flags) into validation errors that say what to run.
#pragma once

#include "cli/command.hpp"
#include "core/error.hpp"

#include <string>
#include <vector>

namespace vmer::cmd {

core::Error StructuredCommandError(cli::Command* command, const core::Error& error);
core::Error CommandUsageError(cli::Command* command, const core::Error& error);
bool IsCommandUsageError(const core::Error& error);
std::string UnknownCommandName(const std::string& message);
std::vector<std::string> CommandSuggestions(const std::string& input,
                                            const std::vector<std::string>& available);
int CommandSuggestionScore(const std::string& input, const std::string& candidate);
std::vector<std::string> QualifySubcommands(const std::string& commandPath,
                                            const std::vector<std::string>& names);
int LevenshteinDistance(const std::string& a, const std::string& b);

}  // namespace vmer::cmd
