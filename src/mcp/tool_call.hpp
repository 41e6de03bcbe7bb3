// Command lines in answers as tool calls: wherever an answer names a
// "vmer ..." command line for the next step, a host without a shell gets the
// same step as {"name": <tool>, "arguments": {...}} beside it. A command
// that no tool offers (configuration, skill sync, update) becomes a step for
// the person: {"forPerson": true, "commandLine": <the line to give them>}.
#pragma once

#include "core/json.hpp"
#include "mcp/tools.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::mcp {

// The tool call of one command line ("vmer query music <account_id>
// [--query 关键词] --json"), through the tools built from the command tree:
// the words name the command (aliases included), flags and positional
// arguments fill the properties they set, placeholders in angle brackets
// stay as string values, optional parts in square brackets and the global
// flags are left out. Nothing when the line is not one of this program's
// commands.
std::optional<core::OrderedJson> ToToolCall(const std::vector<Tool>& tools,
                                            const cli::Command& root, const std::string& line);

// Adds the tool calls beside every command line of an answer's envelope:
// error.nextCommand -> error.nextTool, error.hint -> error.hintTools,
// data.nextCommand -> data.nextTool, data.nextStep -> data.nextStepTool, data.next ->
// data.nextTools, data.queryCommands -> data.queryTools, _notice.skills.command ->
// _notice.skills.commandTool; and data.nextTool for the answers
// that name files a host cannot open (prepare: the guide to read; schema
// catalog: the schema fields to ask for).
void AddToolCalls(core::OrderedJson& envelope, const std::vector<Tool>& tools,
                  const cli::Command& root);

}  // namespace vmer::mcp
