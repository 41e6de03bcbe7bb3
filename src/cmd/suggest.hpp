// Turns the command parser's plain failures (unknown commands, wrong
// argument counts, bad flags) into validation errors that say what to run.
#pragma once

#include "cli/command.hpp"
#include "core/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::cmd {

// Turns a parser failure (failure set) into a validation error: an unknown
// command with suggestions, or a usage error pointing at the help. Any
// other error is returned unchanged.
core::Error StructuredCommandError(cli::Command* command, const core::Error& error,
                                   const std::optional<cli::ParseFailure>& failure);
// The usage error for the parser's text raw.
core::Error CommandUsageError(cli::Command* command, const std::string& raw);
// True for the failures a look at the command's help fixes: argument
// counts, unknown, missing, invalid and required flags.
bool IsCommandUsageError(const cli::ParseFailure& failure);
std::vector<std::string> CommandSuggestions(const std::string& input,
                                            const std::vector<std::string>& available);
int CommandSuggestionScore(const std::string& input, const std::string& candidate);
std::vector<std::string> QualifySubcommands(const std::string& commandPath,
                                            const std::vector<std::string>& names);
int LevenshteinDistance(const std::string& a, const std::string& b);

}  // namespace vmer::cmd
