/*
 * Holds the command tree and runs one command line through it. Commands own their children and
 * keep a raw pointer to the parent, through which paths, inherited flags and help functions are
 * found. Dispatch drives a run: Find walks the words down the tree, ParseFlags splits what remains
 * into flag values and positional words, and help or version is answered next. Only then are the
 * argument count and required flags checked and the handler called. Flag values live in the tree's
 * own Flag objects, so the checks and the handler depend on ParseFlags having run first.
 */
#include "cli/command.hpp"

#include "core/envelope.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <stdexcept>

namespace vmer::cli {

// ---- Command ---------------------------------------------------------------

Command::Command(std::string u, std::string s, Args a, Handler r)
    : use(std::move(u)), shortDesc(std::move(s)), args(a), run(std::move(r)) {
  // Every command gets its help flag here, which is why Dispatch can use the lookup of "help"
  // without a null check. The body runs after the members are initialised, so Name() reads the
  // stored `use` and not the moved-from parameter.
  flags_.Bool("help", false, "help for " + Name(), nullptr, "h").builtin = true;
}

// Takes ownership of the child, which must not be null. The returned reference stays valid while
// more children are added, because the vector moves only the pointers and not the commands.
Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Add(std::string u, std::string s, Args a, Handler r) {
  return Add(std::make_unique<Command>(std::move(u), std::move(s), a, std::move(r)));
}

// Only the command's own flags can be marked, not persistent ones, and the flag must be declared
// first; a wrong name is a programming mistake and throws. ValidateRequiredFlags reads the same
// set.
void Command::MarkFlagRequired(const std::string& name) {
  Flag* f = flags_.Lookup(name);
  if (!f) throw std::logic_error(CommandPath() + ": required flag --" + name + " is not declared");
  f->required = true;
}

// The first word of `use`: "help [command]" gives "help".
std::string Command::Name() const {
  auto space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Ancestors contribute only their names, while this command's whole `use` is kept, with its
// argument part. "[flags]" is added once at most, as `use` may already place it elsewhere in the
// line.
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (!disableFlagsInUseLine && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

bool Command::HasAlias(const std::string& name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

// A hidden command is unavailable whatever its children are. A group without a handler counts only
// when some descendant is available, so empty groups drop out of listings.
bool Command::IsAvailable() const {
  if (hidden) return false;
  if (Runnable()) return true;
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

// The command's own flags win, then persistent flags from this command up to the root, so the
// nearest declaration hides one of the same name further up. Null when no level declares it.
const Flag* Command::FindFlag(const std::string& name) const {
  if (const Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c; c = c->parent_) {
    if (const Flag* f = c->persistentFlags_.Lookup(name)) return f;
  }
  return nullptr;
}

std::vector<const Flag*> Command::VisibleFlags() const {
  std::vector<const Flag*> flags;
  std::set<std::string> seen;
  auto visit = [&](const FlagSet& set) {
    for (const auto& f : set.All()) {
      if (f->hidden || core::TrimSpace(f->name).empty()) continue;
      // Sets are visited from the command outwards, so the first insert of a name is the nearest
      // declaration and later ones are dropped.
      if (seen.insert(f->name).second) flags.push_back(f.get());
    }
  };
  visit(flags_);
  visit(persistentFlags_);
  for (const Command* c = parent_; c; c = c->parent_) visit(c->persistentFlags_);
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

std::vector<std::string> Command::VisibleFlagNames() const {
  std::vector<std::string> names;
  for (const Flag* f : VisibleFlags()) names.push_back(f->name);
  return names;
}

std::vector<std::string> Command::AvailableSubcommandNames() const {
  std::vector<std::string> names;
  for (const auto& c : children_) {
    if (!c->IsAvailable()) continue;
    std::string name = c->Name();
    if (name == "help" || name == "completion") continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses the nearest help function from this command upwards, but passes it the command that was
// asked about and not the ancestor that holds the function. Without one on the path, nothing is
// written and the call succeeds.
core::Status Command::Help(core::Reply& reply) {
  for (Command* c = this; c; c = c->parent_) {
    if (c->helpFunc_) return c->helpFunc_(*this, reply);
  }
  return std::nullopt;
}

// ---- Parsing and execution -------------------------------------------------

namespace {

// All flags a command accepts: its own, then those inherited from ancestors.
// While a command is being looked up its built-in flags are not known yet.
std::vector<Flag*> MergedFlags(Command& c, bool withBuiltins = true) {
  std::vector<Flag*> all;
  std::set<std::string> seen;
  auto add = [&](FlagSet& set) {
    for (const auto& f : set.All()) {
      if (!withBuiltins && f->builtin) continue;
      // Duplicates are judged by name alone. Two flags with different names may share a shorthand,
      // and then LookupShort returns the nearer one, since the list runs from the command
      // outwards.
      if (seen.insert(f->name).second) all.push_back(f.get());
    }
  };
  add(c.Flags());
  add(c.PersistentFlags());
  for (Command* p = c.Parent(); p; p = p->Parent()) add(p->PersistentFlags());
  return all;
}

Flag* LookupLong(const std::vector<Flag*>& flags, const std::string& name) {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* LookupShort(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f;
  }
  return nullptr;
}

// True when the token is a flag that consumes the following argument as its
// value ("--name value" or "-n value" for a flag that is not boolean).
bool TakesNextArg(const std::string& s, const std::vector<Flag*>& flags) {
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) {
    Flag* f = LookupLong(flags, s.substr(2));
    // An unknown flag is taken to consume the next word. Built-in flags are left out during
    // lookup, so in "--help config" the word "config" is skipped, the command stays the root, and
    // ParseFlags later sets help there.
    return !(f && f->NoValueNeeded());
  }
  if (s.size() == 2 && s[0] == '-') {
    Flag* f = LookupShort(flags, s[1]);
    return !(f && f->NoValueNeeded());
  }
  return false;
}

// Index of the first positional word of args (a non-empty word that is
// neither a flag nor a flag's value, before any "--"), as far as the
// command's flags tell them apart.
std::optional<size_t> FirstWord(const std::vector<std::string>& args, Command& c) {
  auto flags = MergedFlags(c, false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-') {
      // Skips the value too, so it is not mistaken for a command name. A lone "-" is passed over
      // as well, though ParseFlags keeps it as a positional argument.
      if (TakesNextArg(s, flags)) ++i;
      continue;
    }
    if (!s.empty()) return i;
  }
  return std::nullopt;
}

// Names and aliases are compared exactly, case included; among children that share a name the one
// added first is found.
Command* FindChild(Command& c, const std::string& name) {
  for (const auto& child : c.Children()) {
    if (child->Name() == name || child->HasAlias(name)) return child.get();
  }
  return nullptr;
}

// The parser's own "Did you mean this?" text for an unknown root word; names
// are listed in the order the commands were added.
std::string SuggestionText(Command& c, const std::string& word) {
  std::vector<std::string> names;
  std::string lowerWord = core::ToLower(word);
  for (const auto& child : c.Children()) {
    if (!child->IsAvailable() || child->Name() == "help") continue;
    std::string name = child->Name();
    std::string lowerName = core::ToLower(name);
    // Byte-wise distance of the lower-cased words, or a prefix match.
    if (core::EditDistance(lowerWord, lowerName) <= 2 || lowerName.starts_with(lowerWord)) {
      // For example, "confg" is one edit from "config", while "ver" is four edits from "version"
      // and matches only as its prefix. The word is never empty here, as FirstWord skips empty
      // words, so the prefix test cannot match everything.
      names.push_back(name);
    }
  }
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const auto& n : names) text += "\t" + n + "\n";
  return text;
}

using Kind = ParseFailure::Kind;
using Failure = std::optional<ParseFailure>;

ParseFailure Fail(Kind kind, std::string word, std::string message) {
  return ParseFailure{kind, std::move(word), std::move(message)};
}

// Buffered output may fail only when it is flushed, so the stream is tested after the flush and
// not before.
core::Status Flushed(std::ostream& out) {
  out.flush();
  if (!out) return core::Error::Plain("write output: stream rejected the write");
  return std::nullopt;
}

// A single byte in single quotes, as the shorthand messages print it.
std::string QuoteByte(unsigned char c) {
  std::string utf8;
  core::AppendRune(utf8, c);
  // Quote escapes for double quotes, while the result stands in single quotes. So a single quote
  // needs a backslash here and a double quote must go without one; other bytes reuse Quote's text
  // with its outer marks cut off.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = core::Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

Failure SetFlag(Flag& f, const std::string& value) {
  if (auto e = f.Set(value)) {
    return Fail(Kind::InvalidFlagValue, f.name,
                "invalid argument " + core::Quote(value) + " for " + core::Quote(f.DisplayName()) +
                    " flag: " + *e);
  }
  return std::nullopt;
}

// Parses flags and returns the positional arguments.
// Parses flags and collects the positional arguments.
Failure ParseFlags(Command& c, const std::vector<std::string>& args,
                   std::vector<std::string>& positional) {
  // Built-in flags are known here, unlike during lookup. Flags are set from left to right and the
  // first failure ends the parse, leaving the flags before it already set.
  auto flags = MergedFlags(c);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument and a lone "-" are positional, not flags.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Everything after "--" is positional, even words that begin with a dash.
        positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=')
        return Fail(Kind::BadFlagSyntax, s, "bad flag syntax: " + s);
      std::optional<std::string> value;
      // Only the first '=' splits: "--a=b=c" gives the value "b=c". "--a=" gives an empty value,
      // which differs from having none and so does not take the next argument.
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* f = LookupLong(flags, name);
      if (!f) return Fail(Kind::UnknownFlag, "--" + name, "unknown flag: --" + name);
      if (!value) {
        // A boolean never takes the next argument, which stays positional; another value has to be
        // joined with '=', as in "--name=false".
        if (f->NoValueNeeded()) {
          value = "true";
        } else if (i + 1 < args.size()) {
          // The next argument is taken whatever it looks like, even when it starts with a dash.
          // Advancing i keeps the loop from reading it again.
          value = args[++i];
        } else {
          return Fail(Kind::MissingFlagValue, s, "flag needs an argument: " + s);
        }
      }
      if (auto e = SetFlag(*f, *value)) return e;
      continue;
    }
    // One or more shorthand flags: -h, -abc, -n value, -nvalue, -n=value.
    std::string shorts = s.substr(1);
    // Each round handles one letter. With boolean a and b and an n that takes a value, "-abn5"
    // leaves "bn5", then "n5", and then n takes "5" and clears the rest.
    while (!shorts.empty()) {
      char ch = shorts[0];
      Flag* f = LookupShort(flags, ch);
      if (!f) {
        return Fail(Kind::UnknownFlag, "-" + std::string(1, ch),
                    "unknown shorthand flag: " + QuoteByte(static_cast<unsigned char>(ch)) +
                        " in -" + shorts);
      }
      std::string value;
      std::string rest = shorts.substr(1);
      // This form needs at least one byte after the '='. "-n=5" gives "5", while "-n=" falls
      // through to the branches below, where a flag that takes a value gets "=".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        rest.clear();
      } else if (f->NoValueNeeded()) {
        value = "true";
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        rest.clear();
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail(Kind::MissingFlagValue, "-" + std::string(1, ch),
                    "flag needs an argument: " + QuoteByte(static_cast<unsigned char>(ch)) +
                        " in -" + shorts);
      }
      if (auto e = SetFlag(*f, value)) return e;
      shorts = rest;
    }
  }
  return std::nullopt;
}

Failure ValidateArgs(Command& c, const std::vector<std::string>& args) {
  int n = static_cast<int>(args.size());
  Args rule = c.args;
  // When the boolean flag named by argsFlag is on, it replaces the command's rule, even Any, with
  // exactly zero arguments. This reads a parsed value, so it must run after ParseFlags.
  if (!c.argsFlag.empty()) {
    const Flag* f = c.Flags().Lookup(c.argsFlag);
    if (f != nullptr && f->BoolValue()) rule = Args::Exact(0);
  }
  switch (rule.kind) {
    case Args::Kind::None:
      if (n > 0) {
        // The first extra word is reported as an unknown command, since under a command that takes
        // no arguments it may be a mistyped subcommand.
        return Fail(
            Kind::UnknownCommand, args[0],
            "unknown command " + core::Quote(args[0]) + " for " + core::Quote(c.CommandPath()));
      }
      break;
    case Args::Kind::Exact:
      if (n != rule.min) {
        return Fail(
            Kind::ArgumentCount, "",
            "accepts " + std::to_string(rule.min) + " arg(s), received " + std::to_string(n));
      }
      break;
    case Args::Kind::AtMost:
      if (n > rule.max) {
        return Fail(Kind::ArgumentCount, "",
                    "accepts at most " + std::to_string(rule.max) + " arg(s), received " +
                        std::to_string(n));
      }
      break;
    case Args::Kind::Between:
      if (n < rule.min || n > rule.max) {
        return Fail(Kind::ArgumentCount, "",
                    "accepts between " + std::to_string(rule.min) + " and " +
                        std::to_string(rule.max) + " arg(s), received " + std::to_string(n));
      }
      break;
    case Args::Kind::Any:
    // Neither kind limits the count here. For an Unchecked root with subcommands, Find has already
    // refused a leftover word that stands before any "--".
    case Args::Kind::Unchecked: break;
  }
  return std::nullopt;
}

Failure ValidateRequiredFlags(Command& c) {
  std::vector<std::string> missing;
  for (const auto& f : c.Flags().All()) {
    // The test is whether the flag was given, not what it holds, so passing the default value
    // explicitly is enough.
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return std::nullopt;
  std::sort(missing.begin(), missing.end());
  std::string joined;
  for (size_t i = 0; i < missing.size(); ++i) {
    // The outer quotes come from the message below, so missing a and b read as: required flag(s)
    // "a", "b" not set.
    if (i) joined += "\", \"";
    joined += missing[i];
  }
  return Fail(Kind::RequiredFlag, missing.front(), "required flag(s) \"" + joined + "\" not set");
}

// A list of words, each backquoted where possible, else double-quoted.
std::string BackquotedList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    const std::string& w = words[i];
    // A byte order mark is invisible, so a word holding one is quoted.
    bool plain = core::IsValidUTF8(w) && w.find("\xEF\xBB\xBF") == std::string::npos &&
                 std::none_of(w.begin(), w.end(), [](char ch) {
                   // The cast matters where char is signed: bytes of multibyte characters would be
                   // negative, count as below 0x20, and force quoting on every non-ASCII word.
                   auto u = static_cast<unsigned char>(ch);
                   return ch == '`' || (u < 0x20 && ch != '\t') || u == 0x7F;
                 });
    out += plain ? "`" + w + "`" : core::Quote(w);
  }
  return out + "]";
}

// Flag lines as the usage text prints them: "  -s, --name type   usage",
// with the usage column aligned over all lines.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    // Without a shorthand, six spaces take the place of "  -s, ", so the long names line up.
    std::string left =
        f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    std::string usage = f->usage;
    switch (f->kind) {
      case FlagKind::Bool:
        // A default is shown only when it differs from the kind's empty value: false, an empty
        // string, 0 or an empty list.
        if (f->defaultText == "true") usage += " (default true)";
        break;
      case FlagKind::String:
        left += " string";
        if (!f->defaultText.empty()) usage += " (default " + core::Quote(f->defaultText) + ")";
        break;
      case FlagKind::Int:
        left += " int";
        if (f->defaultText != "0") usage += " (default " + f->defaultText + ")";
        break;
      case FlagKind::StringList:
        left += " strings";
        if (f->defaultText != "[]") usage += " (default " + f->defaultText + ")";
        break;
    }
    width = std::max(width, left.size() + 1);
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // Usage text starts width + 2 bytes into the line. If the longest left part has 20 bytes,
    // width is 21 and each usage begins after 23 bytes, so continuation lines get 23 spaces.
    std::string indent(width + 2, ' ');
    for (size_t pos = 0; (pos = usage.find('\n', pos)) != std::string::npos;
         pos += indent.size() + 1) {
      // The loop then moves past the newline and the inserted indent, so it goes on at the usage's
      // own text.
      usage.insert(pos + 1, indent);
    }
    out += left + " " + std::string(width - left.size(), ' ') + " " + usage + "\n";
  }
  return out;
}

// The plain usage text of a command. Built-in flags are left out: they only
// exist once the command itself has run, and this text is printed for a
// command that did not run.
std::string UsageText(Command& c) {
  std::vector<const Command*> shown;
  size_t namePad = 11;
  for (const auto& child : c.Children()) {
    // Every child is measured, shown or not, so namePad is never shorter than a listed name and
    // the padding subtraction below cannot wrap around.
    namePad = std::max(namePad, child->Name().size());
    if (child->IsAvailable() || child->Name() == "help") shown.push_back(child.get());
  }
  std::sort(shown.begin(), shown.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  // The help command alone does not count as a subcommand: it is listed beside others but does not
  // bring up the command section by itself.
  bool hasSubcommands = std::any_of(
      c.Children().begin(), c.Children().end(),
      [](const auto& child) { return child->IsAvailable() && child->Name() != "help"; });
  std::string out = "Usage:";
  if (c.Runnable()) out += "\n  " + c.UseLine();
  if (hasSubcommands) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) {
    out += "\n\nAliases:\n  " + c.Name();
    for (const auto& a : c.aliases) out += ", " + a;
  }
  if (hasSubcommands) {
    out += "\n\nAvailable Commands:";
    for (const Command* child : shown) {
      std::string name = child->Name();
      out += "\n  " + name + std::string(namePad - name.size(), ' ') + " " + child->shortDesc;
    }
  }
  auto visible = [](const FlagSet& set, std::vector<const Flag*>& into,
                    std::set<std::string>& seen) {
    for (const auto& f : set.All()) {
      if (!f->hidden && !f->builtin && seen.insert(f->name).second) into.push_back(f.get());
    }
  };
  std::vector<const Flag*> local, inherited;
  // One set serves both lists and the local flags go first, so a flag that the command redeclares
  // is not repeated under Global Flags.
  std::set<std::string> seen;
  visible(c.Flags(), local, seen);
  visible(c.PersistentFlags(), local, seen);
  for (Command* p = c.Parent(); p; p = p->Parent()) visible(p->PersistentFlags(), inherited, seen);
  auto byName = [](const Flag* a, const Flag* b) { return a->name < b->name; };
  std::sort(local.begin(), local.end(), byName);
  std::sort(inherited.begin(), inherited.end(), byName);
  // FlagUsages ends its last line with a newline; cutting it leaves exactly one blank line before
  // the next section.
  auto trimmed = [](std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  };
  if (!local.empty()) out += "\n\nFlags:\n" + trimmed(FlagUsages(local));
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + trimmed(FlagUsages(inherited));
  if (hasSubcommands) {
    out += "\n\nUse \"" + c.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

// The outcome of a lookup. The command points into the tree and is not owned; Find always fills
// it, falling back to the root. The rest is the arguments without the command words, with flags
// still in place.
struct Found {
  Command* command;
  std::vector<std::string> rest;
  Failure failure;
};

Found Find(Command& root, const std::vector<std::string>& args) {
  Command* c = &root;
  std::vector<std::string> rest = args;
  // Each step skips flags by the rules of the command reached so far. For "task --id 7 list",
  // "task" is removed, "--id 7" is skipped when --id takes a value, and "list" is looked up under
  // task.
  while (auto first = FirstWord(rest, *c)) {
    Command* next = FindChild(*c, rest[*first]);
    if (!next) break;
    // Only the command word goes. Flags written before it stay in the rest and are parsed later
    // against the final command.
    rest.erase(rest.begin() + static_cast<long>(*first));
    c = next;
  }
  // Only an Unchecked root with children refuses an unknown word here, where suggestions can be
  // added. Elsewhere the leftover words become positionals for ValidateArgs to judge.
  if (!c->Parent() && c->args.kind == Args::Kind::Unchecked && !c->Children().empty()) {
    if (auto first = FirstWord(rest, *c)) {
      const std::string& word = rest[*first];
      return {c, rest,
              Fail(Kind::UnknownCommand, word,
                   "unknown command " + core::Quote(word) + " for " +
                       core::Quote(c->CommandPath()) + SuggestionText(*c, word))};
    }
  }
  return {c, rest, std::nullopt};
}

}  // namespace

// Does nothing and returns false when a child already answers to "help". Call it after the root's
// own flags are declared: an existing version flag is kept, and "v" becomes the shorthand only if
// it is still free.
bool AddHelpCommand(Command& root) {
  if (FindChild(root, "help")) return false;
  if (!root.version.empty() && !root.Flags().Lookup("version")) {
    root.Flags()
        .Bool("version", false, "version for " + root.Name(), nullptr,
              root.Flags().LookupShorthand('v') ? "" : "v")
        .builtin = true;
  }
  auto& help = root.Add(
      "help [command]", "Help about any command", Args::Any(), [](Context& ctx) -> core::Status {
        Command& r = ctx.cmd.Root();
        // The topic goes through the same lookup as a real command line, so aliases work and no
        // topic at all gives the root's help.
        Found found = Find(r, ctx.args);
        if (found.failure) {
          // An unknown topic is not an error: the usage text is printed and only a failed write
          // makes the command fail.
          ctx.out << "Unknown help topic " << BackquotedList(ctx.args) << "\n" << UsageText(r);
          return Flushed(ctx.out);
        }
        return found.command->Help(ctx.reply);
      });
  help.longDesc = "Help provides help for any command in the application.\nSimply type " +
                  root.Name() + " help [path to command] for full details.";
  return true;
}

ExecuteResult Dispatch(Command& root, const std::vector<std::string>& args, const Call& call) {
  std::ostream& out = call.reply.Text();
  Found found = Find(root, args);
  Command& c = *found.command;
  auto failed = [&c](ParseFailure f) {
    // The braces evaluate from left to right, so the message is read before f is moved; swapping
    // these two values would read a moved-from failure.
    ExecuteResult r{&c, core::Error::Plain(f.message), std::move(f)};
    return r;
  };
  if (found.failure) return failed(std::move(*found.failure));

  std::vector<std::string> positional;
  if (auto f = ParseFlags(c, found.rest, positional)) return failed(std::move(*f));

  // Help comes before the argument and required-flag checks, so it works on an otherwise
  // incomplete command line. A flag that does not parse still fails first.
  if (c.Flags().Lookup("help")->BoolValue()) return {&c, c.Help(call.reply)};
  // Only the root answers version, and help wins when both are given.
  if (!c.Parent() && !c.version.empty()) {
    const Flag* v = c.Flags().Lookup("version");
    if (v && v->BoolValue()) {
      std::string text = c.versionTemplate.empty() ? "{{.Version}}\n" : c.versionTemplate;
      for (size_t pos; (pos = text.find("{{.Version}}")) != std::string::npos;) {
        text.replace(pos, 12, c.version);
      }
      out << text;
      return {&c, Flushed(out)};
    }
  }
  // A group without a handler shows its help and ignores leftover words, because the argument
  // check comes after this.
  if (!c.Runnable()) return {&c, c.Help(call.reply)};
  if (auto f = ValidateArgs(c, positional)) return failed(std::move(*f));
  // Runs after the count check, so when both are wrong the argument count is what gets reported.
  if (auto f = ValidateRequiredFlags(c)) return failed(std::move(*f));
  Context ctx{c, positional, out, call.err, call.reply, call.payload};
  return {&c, c.run(ctx)};
}

}  // namespace vmer::cli
