/*
 * Generates completion scripts for bash, zsh, fish and PowerShell from the command tree. Collect
 * flattens the tree once into a Table of nodes, steps and value lists, and the generator for the
 * chosen shell prints that table as case or switch arms. The printed script replays the words
 * typed before the cursor: starting at the root's name, it moves a command path down the tree,
 * then looks up what to offer there. Lookups are by exact text, mostly a command path joined by
 * "|" to a word or an argument index, so the replay code and the tables must spell paths alike.
 */
#include "cli/completion.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace vmer::cli {
namespace {

// The generators cut words at subcommands, offering the front part and the flags behind it under
// different conditions, so names must all be added before the first flag.
struct Node {
  std::string path;                // canonical command path
  std::vector<std::string> words;  // subcommand names and flags offered here
  std::size_t subcommands = 0;     // how many of words are subcommand names (they come first)
};

// Also used for flags that take a value; there word is the flag and to stays empty, because a flag
// does not move the path.
struct Step {
  std::string from;  // command path
  std::string word;  // name or alias typed
  std::string to;    // command path reached
};

// Words offered for a positional argument or a flag's value.
struct Values {
  std::string path;  // command path
  std::string key;   // argument index, or the flag as typed ("--platform")
  std::vector<std::string> values;
};

struct Table {
  std::vector<Node> nodes;
  std::vector<Step> steps;
  std::vector<Values> args;        // by argument index
  std::vector<Values> flagValues;  // by flag
  std::vector<Step> valueFlags;    // flags whose value is the next word (word: the flag)
};

// Keeps the order of first appearance, so values shared by two sets are offered once, at their
// earlier place.
void AddUnique(std::vector<std::string>& to, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
  }
}

// The values of each positional argument of c's use line, from the
// command's closed sets and the root's named value sets.
void CollectArgs(Command& c, const Command& root, Table& t) {
  // Splits the use line at spaces. find gives npos after the last space, which min cuts to the
  // size, so at ends one past it and the loop stops: "get <id>" yields "get" (0 to 3) and "<id>"
  // (4 to 8), then at is 9. The end > at test drops the empty pieces between repeated spaces.
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= c.use.size();) {
    std::size_t end = std::min(c.use.find(' ', at), c.use.size());
    if (end > at) words.push_back(c.use.substr(at, end - at));
    at = end + 1;
  }
  int index = 0;
  // Word 0 is the command's own name, so arguments start at 1.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only a word wholly in <> or [] with something inside counts as an argument; other words are
    // passed over without using up an index.
    if (w.size() < 3 ||
        !((w.front() == '<' && w.back() == '>') || (w.front() == '[' && w.back() == ']'))) {
      continue;
    }
    const std::string raw = w.substr(1, w.size() - 2);
    std::vector<std::string> values;
    // A closed set is looked up by the whole text between the brackets and wins over the root's
    // value sets, which are then not consulted.
    if (auto it = c.tool.argChoices.find(raw); it != c.tool.argChoices.end()) {
      values = it->second;
    } else {
      // "<中文平台名|platform-key>": each name that has a value set.
      for (std::size_t at = 0; at <= raw.size();) {
        std::size_t bar = std::min(raw.find('|', at), raw.size());
        if (auto set = root.valueSets.find(raw.substr(at, bar - at)); set != root.valueSets.end()) {
          AddUnique(values, set->second);
        }
        at = bar + 1;
      }
    }
    // The index advances even when an argument has no values, so later ones keep their true
    // position. In "copy <src> <type>" with values only for "type", the entry gets key "1", which
    // the scripts match once one argument has been typed.
    if (!values.empty()) t.args.push_back({c.CommandPath(), std::to_string(index), values});
    ++index;
  }
}

// Goes through the tree parent first. A child that is not available is left out along with
// everything below it.
void Collect(Command& c, Table& t) {
  const Command& root = c.Root();
  CollectArgs(c, root, t);
  for (const Flag* f : c.VisibleFlags()) {
    // A boolean flag takes no following word; listing it in valueFlags would make the scripts
    // swallow the next argument or subcommand.
    if (f->kind == FlagKind::Bool) continue;
    t.valueFlags.push_back({c.CommandPath(), "--" + f->name, ""});
    if (!f->shorthand.empty()) t.valueFlags.push_back({c.CommandPath(), "-" + f->shorthand, ""});
    if (auto set = root.valueSets.find(f->name); set != root.valueSets.end()) {
      t.flagValues.push_back({c.CommandPath(), "--" + f->name, set->second});
    }
  }
  Node node{c.CommandPath(), {}};
  for (const auto& child : c.Children()) {
    if (!child->IsAvailable()) continue;
    node.words.push_back(child->Name());
    // Aliases lead to the same canonical path as the name, so nodes and values are stored once per
    // command. Aliases are understood when typed but not offered, since only the name goes into
    // words.
    t.steps.push_back({node.path, child->Name(), child->CommandPath()});
    for (const auto& alias : child->aliases)
      t.steps.push_back({node.path, alias, child->CommandPath()});
  }
  // Must be taken here, after the names and before the flags are appended.
  node.subcommands = node.words.size();
  for (const auto& name : c.VisibleFlagNames()) node.words.push_back("--" + name);
  t.nodes.push_back(node);
  for (const auto& child : c.Children()) {
    if (child->IsAvailable()) Collect(*child, t);
  }
}

// A single-quoted shell word.
std::string SQ(const std::string& s, const std::string& quoteEscape) {
  // quoteEscape is what the target shell needs for a quote inside single quotes. With the bash
  // form, it's becomes 'it'\''s'.
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += quoteEscape;
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// Quotes each word separately and leaves sep outside the quotes, so the shell sees a list of words
// rather than one string.
std::string Join(const std::vector<std::string>& words, const std::string& sep,
                 const std::string& quoteEscape) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += SQ(words[i], quoteEscape);
  }
  return out;
}

// Turns the program name into a valid function name: "my-tool" gives "__my_tool". The cast matters
// because isalnum is undefined for negative char values, which non-ASCII bytes can be.
std::string FunctionName(const std::string& root) {
  std::string out = "__";
  for (char ch : root) out += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return out;
}

std::string SpaceJoined(const std::vector<std::string>& words) {
  std::string w;
  for (std::size_t i = 0; i < words.size(); ++i) w += (i ? " " : "") + words[i];
  return w;
}

// The body of the word loop shared by bash and zsh: a flag that takes a
// value skips the word after it; any other word moves the command path one
// step down the tree or, when it names no subcommand, counts as the next
// positional argument.
std::string StepCases(const Table& t, const std::string& q) {
  // bash splits "--flag=value" at the "=": the value after it is the flag's.
  std::string s = "    if [ \"$word\" = \"=\" ]; then\n      continue\n    fi\n";
  // Comes after the "=" test so that a pending skip survives it: for "--platform", "=", "x" the
  // flag sets skip, "=" is passed over, and "x" clears skip without counting as an argument.
  s += "    if ((skip)); then\n      skip=0\n      continue\n    fi\n";
  // The "-*=*" arm has to precede "-*", since case takes the first match; such a word carries its
  // own value and must not set skip.
  s += "    case \"$word\" in\n      -*=*) continue ;;\n      -*)\n";
  s += "        case \"${cmdpath}|${word}\" in\n";
  for (const auto& f : t.valueFlags)
    s += "          " + SQ(f.from + "|" + f.word, q) + ") skip=1 ;;\n";
  s += "        esac\n        continue ;;\n    esac\n";
  // Remembering the path before the step is how the next test tells a subcommand from an argument.
  s += "    from=\"$cmdpath\"\n    case \"${cmdpath}|${word}\" in\n";
  for (const auto& st : t.steps)
    s += "      " + SQ(st.from + "|" + st.word, q) + ") cmdpath=" + SQ(st.to, q) + " ;;\n";
  s += "    esac\n";
  // Arguments are counted from the command reached, so a step down resets argc. The "done" here
  // closes the for loop that the caller has opened.
  s += "    if [ \"$from\" = \"$cmdpath\" ]; then\n      argc=$((argc + 1))\n    else\n"
       "      argc=0\n    fi\n  done\n";
  return s;
}

// Sets `var` to the words offered: a flag's values right after the flag,
// otherwise the node's words and the values of the argument at argc.
std::string OfferedCases(const Table& t, const std::string& q, const std::string& prev, bool list) {
  // Writes a zsh array when list is set, otherwise one space-separated bash string. Appending a
  // and b in the string form gives words="$words "'a b'.
  auto assign = [&](const std::vector<std::string>& words, bool append) {
    if (list)
      return std::string(append ? "candidates+=(" : "candidates=(") + Join(words, " ", q) + ")";
    return std::string("words=") + (append ? "\"$words \"" : "") + SQ(SpaceJoined(words), q);
  };
  // skip still set after the loop means the word before the cursor is a flag awaiting its value,
  // so subcommands, flags and arguments are all held back.
  std::string s = "  if ((skip)); then\n    case \"${cmdpath}|" + prev + "\" in\n";
  for (const auto& v : t.flagValues)
    s += "      " + SQ(v.path + "|" + v.key, q) + ") " + assign(v.values, false) + " ;;\n";
  // Subcommands only before any argument: after one, no word names a
  // subcommand any more.
  s += "    esac\n  else\n    if ((argc == 0)); then\n      case \"$cmdpath\" in\n";
  for (const auto& n : t.nodes) {
    if (n.subcommands == 0) continue;
    std::vector<std::string> subs(n.words.begin(),
                                  n.words.begin() + static_cast<long>(n.subcommands));
    s += "        " + SQ(n.path, q) + ") " + assign(subs, false) + " ;;\n";
  }
  s += "      esac\n    fi\n    case \"$cmdpath\" in\n";
  // Flags are appended, not assigned, to keep the subcommand names set just before.
  for (const auto& n : t.nodes) {
    if (n.subcommands == n.words.size()) continue;
    std::vector<std::string> flags(n.words.begin() + static_cast<long>(n.subcommands),
                                   n.words.end());
    s += "      " + SQ(n.path, q) + ") " + assign(flags, true) + " ;;\n";
  }
  s += "    esac\n    case \"${cmdpath}|${argc}\" in\n";
  for (const auto& a : t.args)
    s += "      " + SQ(a.path + "|" + a.key, q) + ") " + assign(a.values, true) + " ;;\n";
  s += "    esac\n  fi\n";
  return s;
}

std::string Bash(const Table& t, const std::string& root) {
  // Closes the quoted string, adds an escaped quote and opens the string again, as single quotes
  // in bash cannot contain one.
  const std::string q = "'\\''";
  std::string fn = FunctionName(root) + "_complete";
  std::string s = "# bash completion for " + root + "\n" + fn + "() {\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" cmdpath=" + SQ(root, q) +
       " word from i argc=0 skip=0\n";
  // Starts after the program name and stops before COMP_CWORD, so the word still being typed
  // neither moves the path nor counts as an argument.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    word=\"${COMP_WORDS[i]}\"\n";
  s += StepCases(t, q);
  // Has to be declared ahead of the offered cases, which may append to it.
  s += "  local words=\"\"\n";
  s += OfferedCases(t, q, "${COMP_WORDS[COMP_CWORD-1]}", false);
  s += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";
  // With "-o default", bash falls back to file names when the function yields no match, which
  // serves arguments and flag values that have no known set.
  s += "complete -o default -F " + fn + " " + root + "\n";
  return s;
}

std::string Zsh(const Table& t, const std::string& root) {
  const std::string q = "'\\''";
  std::string fn = "_";
  fn += FunctionName(root);
  // The "#compdef" tag must stay on the first line, where compinit looks for it.
  std::string s = "#compdef " + root + "\n# zsh completion for " + root + "\n" + fn + "() {\n";
  s += "  local cmdpath=" + SQ(root, q) + " word from i argc=0 skip=0\n";
  // zsh arrays count from 1, so the program name is words[1] and the walk begins at 2.
  s += "  for ((i = 2; i < CURRENT; i++)); do\n    word=\"${words[i]}\"\n";
  s += StepCases(t, q);
  // The result needs a name other than words, which in zsh already holds the command line being
  // completed.
  s += "  local -a candidates\n";
  s += OfferedCases(t, q, "${words[CURRENT-1]}", true);
  s += "  compadd -- \"${candidates[@]}\"\n}\n";
  // When zsh autoloads the file, the file's text itself runs as the function on the first
  // completion, so it must call the function just defined. When sourced, it registers the function
  // with compdef instead.
  s += "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n  " + fn + " \"$@\"\nelse\n  compdef " +
       fn + " " + root + "\nfi\n";
  return s;
}

std::string Fish(const Table& t, const std::string& root) {
  const std::string q = "\\'";
  std::string fn = FunctionName(root);
  std::string s = "# fish completion for " + root + "\n";
  // Prints the command path, the count of positional arguments typed, and
  // the flag whose value is being typed (or "").
  s += "function " + fn + "_state\n  set -l tokens (commandline -opc)\n  set -l p " + SQ(root, q) +
       "\n  set -l argc 0\n  set -l pending ''\n";
  // pending keeps the flag itself rather than a 0 or 1, because the candidates function looks up
  // values by it.
  s += "  for w in $tokens[2..-1]\n    if test -n \"$pending\"\n      set pending ''\n"
       "      continue\n    end\n";
  // No separate arm is needed for "--name=x": it equals no listed flag, so pending stays empty and
  // the word is passed over.
  s += "    if string match -q -- '-*' $w\n      switch \"$p|$w\"\n";
  for (const auto& f : t.valueFlags)
    s += "        case " + SQ(f.from + "|" + f.word, q) + "\n          set pending $w\n";
  s += "      end\n      continue\n    end\n    set -l from $p\n    switch \"$p|$w\"\n";
  for (const auto& st : t.steps)
    s += "      case " + SQ(st.from + "|" + st.word, q) + "\n        set p " + SQ(st.to, q) + "\n";
  s += "    end\n    if test \"$from\" = \"$p\"\n      set argc (math $argc + 1)\n    else\n"
       "      set argc 0\n    end\n  end\n";
  // One item per line: fish splits command substitutions at newlines, so a path containing spaces
  // remains a single element, state[1], followed by the count and the flag.
  s += "  printf '%s\\n' $p $argc \"$pending\"\nend\n\n";
  s += "function " + fn + "_candidates\n  set -l state (" + fn + "_state)\n";
  s += "  if test -n \"$state[3]\"\n    switch \"$state[1]|$state[3]\"\n";
  for (const auto& v : t.flagValues)
    s += "      case " + SQ(v.path + "|" + v.key, q) + "\n        printf '%s\\n' " +
         Join(v.values, " ", q) + "\n";
  s += "    end\n    return\n  end\n  switch \"$state[1]|$state[2]\"\n";
  // The "|0" in the pattern limits subcommand names to the point before any argument; the flags
  // below are matched on the path alone.
  for (const auto& n : t.nodes) {
    if (n.subcommands == 0) continue;
    std::vector<std::string> subs(n.words.begin(),
                                  n.words.begin() + static_cast<long>(n.subcommands));
    s += "    case " + SQ(n.path + "|0", q) + "\n      printf '%s\\n' " + Join(subs, " ", q) + "\n";
  }
  s += "  end\n  switch $state[1]\n";
  for (const auto& n : t.nodes) {
    if (n.subcommands == n.words.size()) continue;
    std::vector<std::string> flags(n.words.begin() + static_cast<long>(n.subcommands),
                                   n.words.end());
    s += "    case " + SQ(n.path, q) + "\n      printf '%s\\n' " + Join(flags, " ", q) + "\n";
  }
  s += "  end\n  switch \"$state[1]|$state[2]\"\n";
  for (const auto& a : t.args)
    s += "    case " + SQ(a.path + "|" + a.key, q) + "\n      printf '%s\\n' " +
         Join(a.values, " ", q) + "\n";
  s += "  end\nend\n\n";
  // "-f" turns off file names. The single quotes delay the substitution, so the candidates are
  // computed at each completion and not when the script loads.
  s += "complete -c " + root + " -f -a '(" + fn + "_candidates)'\n";
  return s;
}

std::string PowerShell(const Table& t, const std::string& root) {
  const std::string q = "''";
  std::string s = "# powershell completion for " + root + "\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + SQ(root, q) + " -ScriptBlock {\n";
  s += "  param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "  $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n";
  // A partly typed word is the last element and must not be walked. For "vmer pub" Count is 2 and
  // $last is 1, so the path stays at the root and "pub" only filters; with a space after it, $last
  // is 2 and "pub" is walked.
  s += "  $last = $words.Count\n  if ($wordToComplete -ne '') { $last = $words.Count - 1 }\n";
  s += "  $cmdpath = " + SQ(root, q) + "\n";
  // PowerShell's switch ignores case by default, hence "-CaseSensitive". Flags and arguments match
  // no arm and leave the path as it is.
  s +=
      "  for ($i = 1; $i -lt $last; $i++) {\n    switch -CaseSensitive (\"$cmdpath|\" + $words[$i]) {\n";
  for (const auto& st : t.steps)
    s += "      " + SQ(st.from + "|" + st.word, q) + " { $cmdpath = " + SQ(st.to, q) + " }\n";
  s += "    }\n  }\n  $candidates = switch -CaseSensitive ($cmdpath) {\n";
  for (const auto& n : t.nodes)
    s += "    " + SQ(n.path, q) + " { @(" + Join(n.words, ", ", q) + ") }\n";
  s += "  }\n  $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
  s +=
      "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n  }\n}\n";
  return s;
}

}  // namespace

// Builds the table afresh on each call. A shell name other than these four gives an empty string.
std::string CompletionScript(Command& root, const std::string& shell) {
  Table t;
  Collect(root, t);
  std::string name = root.Name();
  if (shell == "bash") return Bash(t, name);
  if (shell == "zsh") return Zsh(t, name);
  if (shell == "fish") return Fish(t, name);
  if (shell == "powershell") return PowerShell(t, name);
  return "";
}

void AddCompletionCommand(Command& root) {
  auto& completion = root.Add(
      "completion", "Generate the autocompletion script for the specified shell", Args::NoArgs());
  completion.longDesc = "Generate the autocompletion script for " + root.Name() +
                        " for the specified shell.\nSee each sub-command's help for details on how "
                        "to use the generated script.\n";
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::string name = shell;
    // The handler copies name, since the loop's variable is gone by the time it runs. It walks the
    // tree only then, so commands added after this function are covered too.
    auto& sub =
        completion.Add(name, "Generate the autocompletion script for " + name, Args::NoArgs(),
                       [name](Context& ctx) -> core::Status {
                         ctx.out << CompletionScript(ctx.cmd.Root(), name);
                         // Flushing first brings out errors of buffered writes, which the stream
                         // test would otherwise miss.
                         ctx.out.flush();
                         if (!ctx.out) {
                           return core::Error::Plain("write output: stream rejected the write");
                         }
                         return std::nullopt;
                       });
    sub.disableFlagsInUseLine = true;
    // The scripts offer plain words; the flag is accepted for scripts that
    // ask for completions without descriptions.
    sub.Flags().Bool("no-descriptions", false, "disable completion descriptions", nullptr);
  }
}

}  // namespace vmer::cli
