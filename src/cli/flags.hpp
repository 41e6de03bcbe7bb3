// Typed command-line flags: booleans, strings, integers and string lists.
// Each flag is bound to a variable when it is declared; the parser writes
// the default and then the value given on the command line into it, so a
// handler reads its own variables and never looks a flag up by name.
// Declaring a flag twice, or a shorthand already taken, is a programming
// error: the declaration throws std::logic_error, which a test building the
// command tree catches.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vmer::cli {

enum class FlagKind { Bool, String, Int, StringList };

struct Flag {
  std::string name;       // long name, without dashes
  std::string shorthand;  // one character or empty
  std::string usage;
  FlagKind kind = FlagKind::Bool;
  bool hidden = false;
  bool required = false;
  // Added by the parser itself (help, version): these are only known once
  // the command runs, so the command lookup treats them as unknown flags.
  bool builtin = false;

  // The bound variable; set from the default, then from the command line.
  std::variant<bool*, std::string*, std::int64_t*, std::vector<std::string>*> target;
  bool changed = false;  // given on the command line

  std::string defaultText;               // default value as text, for completion and help
  std::vector<std::string> defaultList;  // a string list's default values
  // The long name of the flag this one is another name for (--keyword for
  // --query); empty for a flag of its own.
  std::string aliasOf;
  // The values a string flag accepts when they form a closed set (shown to
  // agent hosts as the flag's enum); empty when any text goes.
  std::vector<std::string> choices;

  // Parses one value given on the command line; returns the parser error
  // text on failure.
  std::optional<std::string> Set(const std::string& value);
  bool NoValueNeeded() const { return kind == FlagKind::Bool; }
  // The value of a boolean flag (the parser reads its own help and version
  // flags this way).
  bool BoolValue() const;
  // Storage of a flag declared without a variable of its own.
  std::shared_ptr<void> owned;
  // "--name" or "-s, --name" as parser messages name the flag.
  std::string DisplayName() const;
  // The default as a JSON value of the flag's type.
  core::Json DefaultValue() const;
};

// The JSON type of a flag's value: "boolean", "integer", "string", "array".
const char* JsonTypeName(FlagKind kind);

// A set of flags owned by one command, kept in definition order.
// A null target declares a flag that is accepted and whose value nothing
// reads (global flags kept for compatibility, the parser's own flags).
class FlagSet {
 public:
  Flag& Bool(const std::string& name, bool def, const std::string& usage, bool* target,
             const std::string& shorthand = "");
  Flag& String(const std::string& name, const std::string& def, const std::string& usage,
               std::string* target, const std::string& shorthand = "");
  Flag& Int(const std::string& name, std::int64_t def, const std::string& usage,
            std::int64_t* target, const std::string& shorthand = "");
  Flag& StringList(const std::string& name, const std::vector<std::string>& def,
                   const std::string& usage, std::vector<std::string>* target,
                   const std::string& shorthand = "");

  Flag* Lookup(const std::string& name);
  const Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char c);
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace vmer::cli
