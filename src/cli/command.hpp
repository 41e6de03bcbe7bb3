// A small command tree: nested commands, argument rules, persistent and
// local flags, help and version handling. Parser failures are plain errors
// whose texts follow the usual forms ("unknown flag: --x", "accepts 1
// arg(s), received 2", "unknown command \"x\" for \"vmer\"", ...).
#pragma once

#include "cli/flags.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vmer::core {
class Reply;
}  // namespace vmer::core

namespace vmer::cli {

class Command;

// Rule for the number of positional arguments.
struct Args {
  enum class Kind { None, Exact, AtMost, Between, Any, Unchecked };
  Kind kind = Kind::Unchecked;
  int min = 0;
  int max = 0;

  static Args NoArgs() { return {Kind::None, 0, 0}; }
  static Args Exact(int n) { return {Kind::Exact, n, n}; }
  static Args AtMost(int n) { return {Kind::AtMost, 0, n}; }
  static Args Between(int a, int b) { return {Kind::Between, a, b}; }
  static Args Any() { return {Kind::Any, 0, 0}; }
  // Any number, not checked; the handler ignores them.
  static Args Unchecked() { return {Kind::Unchecked, 0, 0}; }
};

// What a handler receives.
struct Context {
  Command& cmd;
  std::vector<std::string> args;
  std::ostream& out;  // text other than the answer document; reply.Text()
  std::ostream& err;
  core::Reply& reply;  // the answer document
  // A payload handed in by the caller: the command takes it instead of
  // reading its payload file.
  const core::Json* payload = nullptr;
};

// How agent hosts are offered a command as a tool (the mcp command). A
// command without a group is not offered.
struct ToolSpec {
  enum class Effect { Read, Write, Delete };
  std::string group;  // "publish", "query", "media", "admin", "check"
  Effect effect = Effect::Read;
  bool idempotent = true;  // false: running it again creates or sends again
  bool remote = false;     // talks to the service
  // The payload file argument may also be given as the JSON object itself.
  bool inlinePayload = false;
  // Its work may outlast a host's request timeout (transfers, publishes):
  // an MCP host may run it as a task.
  bool longRunning = false;
  // Closed sets of positional argument values, by the argument's name in the
  // use line ("type").
  std::map<std::string, std::vector<std::string>> argChoices = {};
  // Positional arguments the command takes repeated, by their name in the
  // use line: the tool's array property that lists them (beside the
  // property of one) and its most items.
  struct Repeated {
    std::string property;
    std::size_t maxItems = 0;
  };
  std::map<std::string, Repeated> repeatedArgs = {};
  // What a host shows and reads: a short title, and what the command does,
  // what it returns and when in the workflow to call it (empty: the short
  // description).
  std::string title = {};
  std::string about = {};
  // Descriptions of the tool's inputs by property name: positional
  // arguments, and flags whose usage text does not say which earlier answer
  // the value comes from or what its values mean.
  std::map<std::string, std::string> inputs = {};
  // Flags the tool does not offer, a second way to give a value: each with
  // the tool's property that takes that value (a command line that uses the
  // flag becomes a call that sets the property).
  std::map<std::string, std::string> omitFlags = {};
  // Properties named differently for the tool, by their command-line name.
  std::map<std::string, std::string> renamed = {};
  // Properties the tool requires (by their tool name), and string flags it
  // takes as integers.
  std::vector<std::string> requiredInputs = {};
  std::vector<std::string> integerFlags = {};
  // A flag the command line gets when the call leaves a property unset: the
  // property's default as a host sees it differs from the CLI's.
  std::map<std::string, std::string> whenUnset = {};
};

using Handler = std::function<core::Status(Context&)>;
using HelpFunc = std::function<core::Status(Command&, core::Reply&)>;

class Command {
 public:
  Command(std::string use, std::string shortDesc, Args args = Args::Unchecked(),
          Handler run = nullptr);

  std::string use;
  std::string shortDesc;
  std::string longDesc;
  std::vector<std::string> aliases;
  Args args;
  // A boolean flag that takes the place of the positional arguments: when
  // it is set, the command accepts none.
  std::string argsFlag;
  Handler run;  // empty: running the command prints its help
  bool hidden = false;
  bool disableFlagsInUseLine = false;  // use line without " [flags]"
  std::string version;                 // root only: enables --version / -v
  std::string versionTemplate;         // "{{.Version}}" is replaced by version
  ToolSpec tool;
  // Root only: the values an argument may take, by the name it goes by in
  // use lines ("platform-key" in "<中文平台名|platform-key>") or by the name
  // of a flag that takes one ("platform"). Completion scripts offer them,
  // beside the closed sets of tool.argChoices.
  std::map<std::string, std::vector<std::string>> valueSets;

  // Adds a subcommand and returns it.
  Command& Add(std::unique_ptr<Command> child);
  Command& Add(std::string use, std::string shortDesc, Args args = Args::Unchecked(),
               Handler run = nullptr);

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistentFlags_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }
  // Marks a local flag as required: the run fails when it is not given. A
  // name that was never declared throws std::logic_error.
  void MarkFlagRequired(const std::string& name);

  // Storage owned by the command for the variables its flags are bound to:
  //   auto& o = cmd.Own<Options>();
  //   cmd.Flags().String("name", "", "usage", &o.name);
  //   cmd.run = [&o](cli::Context& ctx) { return Run(ctx, o); };
  template <class T>
  T& Own() {
    auto storage = std::make_shared<T>();
    T& ref = *storage;
    owned_.push_back(std::move(storage));
    return ref;
  }

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  bool HasAlias(const std::string& name) const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool IsAvailable() const;
  // The declaration of a flag by long name, on this command or inherited
  // from an ancestor; null when there is none. For checks of the tree
  // itself: handlers read the variables their flags are bound to.
  const Flag* FindFlag(const std::string& name) const;
  // Visible flag names: local first, then inherited, without repeats, sorted.
  std::vector<std::string> VisibleFlagNames() const;
  // The declarations of those flags, in the same order.
  std::vector<const Flag*> VisibleFlags() const;
  // Names of available subcommands, sorted, without help and completion.
  std::vector<std::string> AvailableSubcommandNames() const;

  // Help printing; commands inherit the root's function.
  void SetHelpFunc(HelpFunc f) { helpFunc_ = std::move(f); }
  core::Status Help(core::Reply& reply);

 private:
  friend struct Execution;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  HelpFunc helpFunc_;
  std::vector<std::shared_ptr<void>> owned_;
};

// Why the parser rejected a command line. The message is the parser's text
// as printed; word is what it stumbled on.
struct ParseFailure {
  enum class Kind {
    UnknownCommand,    // word: the unknown command word as typed
    ArgumentCount,     // word: empty
    UnknownFlag,       // word: the flag as typed, "--name" or "-x"
    MissingFlagValue,  // word: the flag as typed
    InvalidFlagValue,  // word: the flag's long name
    RequiredFlag,      // word: the first missing flag's long name
    BadFlagSyntax,     // word: the token, such as "---x"
  };
  Kind kind;
  std::string word;
  std::string message;
};

struct ExecuteResult {
  Command* command = nullptr;  // the command found, or the deepest one reached
  core::Status error;          // a parser failure is a plain error with its message
  std::optional<ParseFailure> parseFailure = std::nullopt;  // set when the parser failed
};

// Where a run's answer goes and what its caller hands it.
struct Call {
  core::Reply& reply;  // the answer document; its Text() takes any other text
  std::ostream& err;
  const core::Json* payload = nullptr;  // see Context::payload
};

// Adds the built-in "help" command to root (and --version, when root has a
// version); false when root has it already.
bool AddHelpCommand(Command& root);

// Parses args against the tree under root and runs the chosen command, with
// the commands the tree has: Execute (cli/execute.hpp) adds the built-in
// ones first.
ExecuteResult Dispatch(Command& root, const std::vector<std::string>& args, const Call& call);

}  // namespace vmer::cli
