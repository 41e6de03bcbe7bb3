// Tools for agent hosts, generated from the command tree: each command that
// declares a tool group (cli::ToolSpec) becomes one tool whose input schema
// lists its positional arguments and flags, and a call's arguments turn back
// into the command line the CLI would run.
#pragma once

#include "cli/command.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vmer::mcp {

// The tool groups, in the order they are documented.
const std::vector<std::string>& ToolGroups();

struct ToolArg {
  enum class Kind { Positional, Flag, Payload };
  Kind kind = Kind::Flag;
  std::string name;  // the property name: snake_case
  std::string flag;  // Flag: the flag's long name
  cli::FlagKind type = cli::FlagKind::String;
  std::vector<std::string> choices;
  bool required = false;
  bool payloadFile = false;  // Positional only: may be given as a payload instead
  // Positional only: a list of the values of the positional property named
  // so, each one more argument; at most maxItems of them (0: no bound).
  std::string listOf;
  std::size_t maxItems = 0;
  std::string description;
  std::string unsetFlag;  // Flag only: added to the command line when the call leaves it unset
};

struct Tool {
  std::string name;               // "query_hot_events"
  std::vector<std::string> path;  // command words after "vmer"
  std::string group;
  std::vector<ToolArg> args;  // positional arguments in use-line order, then payload and flags
  // The file argument that may be given inline: the inline argument's name
  // ("payload", "plan"; its file argument adds "_file") and the word of the
  // use line ("<payload.json>") that stands for it on the command line when
  // the value is handed to the command instead.
  std::string inlineName;
  std::string inlinePlaceholder;
  // Long work (transfers, publishing) that a host may run as a task.
  bool taskSupport = false;
  // Changes nothing (readOnlyHint): may run beside other calls.
  bool readOnly = false;
  core::OrderedJson definition;  // the entry of tools/list
};

// The tools of the commands under root that belong to one of groups (every
// group when groups is empty), in command-path order.
std::vector<Tool> BuildTools(const cli::Command& root, const std::vector<std::string>& groups);

// What stands for an inline payload on the command line: the command takes
// the payload handed to it and answers that name the file name this.
inline constexpr std::string_view kPayloadPlaceholder = "<payload.json>";

// The command line a call runs. When the payload (or plan) was given inline,
// it is handed to the command as a value and its file argument is the tool's
// inlinePlaceholder (kPayloadPlaceholder for a payload).
struct CallLine {
  std::vector<std::string> args;
  std::optional<core::Json> payload;
};

// Checks a call's arguments (an object) against the tool's input schema and
// builds its command line. A mismatch gives the parser-style text naming the
// argument ("unknown argument \"x\"", "required argument \"platform\" not
// set", ...), for the command's usage error.
std::variant<CallLine, std::string> ToCommandLine(const Tool& tool, const core::Json& arguments);

}  // namespace vmer::mcp
