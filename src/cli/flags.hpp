// Typed command-line flags: booleans, strings, integers and string lists.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

  // Current value (set from the default, then from the command line).
  bool boolValue = false;
  std::string stringValue;
  std::int64_t intValue = 0;
  std::vector<std::string> listValue;
  bool changed = false;  // given on the command line

  std::string defaultText;  // default value as text, for completion and help

  // Parses one value given on the command line; returns the parser error
  // text on failure.
  std::optional<std::string> Set(const std::string& value);
  bool NoValueNeeded() const { return kind == FlagKind::Bool; }
  // "--name" or "-s, --name" as parser messages name the flag.
  std::string DisplayName() const;
};

// A set of flags owned by one command, kept in definition order.
class FlagSet {
 public:
  Flag& Bool(const std::string& name, bool def, const std::string& usage,
             const std::string& shorthand = "");
  Flag& String(const std::string& name, const std::string& def, const std::string& usage,
               const std::string& shorthand = "");
  Flag& Int(const std::string& name, std::int64_t def, const std::string& usage,
            const std::string& shorthand = "");
  Flag& StringList(const std::string& name, const std::vector<std::string>& def,
                   const std::string& usage, const std::string& shorthand = "");

  Flag* Lookup(const std::string& name);
  const Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char c);
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace vmer::cli
