/*
 * Builds static tab-completion scripts for four shells from the command tree. Collect flattens the
 * available commands into a Table of nodes and steps, and one writer for each shell turns that
 * table into script text. The generated scripts share one plan: start at the root's path, follow
 * the steps for the words before the cursor, then offer the words of the node reached. They answer
 * from the embedded table without running the program, so a script has to be generated again when
 * the commands or flags change.
 */
#include "cli/completion.hpp"

#include <cctype>
#include <ostream>

namespace vmer::cli {
namespace {

// Becomes one branch of the script's final lookup, which maps the path reached to its candidates.
struct Node {
  std::string path;                // canonical command path
  std::vector<std::string> words;  // subcommand names and flags offered here
};

// One transition of the word loop, matched as the single key "from|word".
struct Step {
  std::string from;  // command path
  std::string word;  // name or alias typed
  std::string to;    // command path reached
};

struct Table {
  std::vector<Node> nodes;
  std::vector<Step> steps;
};

// Walks the tree parent first, so the root is node 0. A child that is not available is skipped
// together with everything below it.
void Collect(Command& c, Table& t) {
  Node node{c.CommandPath(), {}};
  for (const auto& child : c.Children()) {
    if (!child->IsAvailable()) continue;
    node.words.push_back(child->Name());
    t.steps.push_back({node.path, child->Name(), child->CommandPath()});
    // Aliases are accepted but not offered. With "list" aliased "ls", both "app|list" and "app|ls"
    // lead to "app list", so that node needs only one entry.
    for (const auto& alias : child->aliases)
      t.steps.push_back({node.path, alias, child->CommandPath()});
  }
  for (const auto& name : c.VisibleFlagNames()) node.words.push_back("--" + name);
  t.nodes.push_back(node);
  for (const auto& child : c.Children()) {
    if (child->IsAvailable()) Collect(*child, t);
  }
}

// A single-quoted shell word.
std::string SQ(const std::string& s, const std::string& quoteEscape) {
  // quoteEscape is how the target shell writes a quote inside single quotes: it's becomes
  // 'it'\''s' in bash and zsh, 'it\'s' in fish and 'it''s' in PowerShell.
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

std::string Join(const std::vector<std::string>& words, const std::string& sep,
                 const std::string& quoteEscape) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += SQ(words[i], quoteEscape);
  }
  return out;
}

// Makes a name usable as a shell function name: "my-app" gives "__my_app". The cast is needed
// because isalnum is undefined for negative char values.
std::string FunctionName(const std::string& root) {
  std::string out = "__";
  for (char ch : root) out += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return out;
}

// The body of the word loop shared by bash and zsh: each word moves the
// command path one step down the tree.
std::string StepCases(const Table& t, const std::string& q) {
  // The caller must already have opened the loop and set cmdpath and word; the text returned here
  // closes that loop. A word without a matching case, such as a flag, leaves cmdpath unchanged.
  std::string s = "    case \"${cmdpath}|${word}\" in\n";
  for (const auto& st : t.steps)
    s += "      " + SQ(st.from + "|" + st.word, q) + ") cmdpath=" + SQ(st.to, q) + " ;;\n";
  return s + "    esac\n  done\n";
}

std::string Bash(const Table& t, const std::string& root) {
  const std::string q = "'\\''";
  std::string fn = FunctionName(root) + "_complete";
  std::string s = "# bash completion for " + root + "\n" + fn + "() {\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" cmdpath=" + SQ(root, q) + " word i\n";
  // Skips word 0, the program, and stops before the word being typed, which must not move the
  // path.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    word=\"${COMP_WORDS[i]}\"\n";
  s += StepCases(t, q);
  s += "  local words=\"\"\n  case \"$cmdpath\" in\n";
  for (const auto& n : t.nodes) {
    std::string w;
    // compgen -W takes one string and splits it itself, so the words are joined before quoting.
    for (size_t i = 0; i < n.words.size(); ++i) w += (i ? " " : "") + n.words[i];
    s += "    " + SQ(n.path, q) + ") words=" + SQ(w, q) + " ;;\n";
  }
  s += "  esac\n  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";
  // With -o default, bash falls back to file names when no candidate matches.
  s += "complete -o default -F " + fn + " " + root + "\n";
  return s;
}

std::string Zsh(const Table& t, const std::string& root) {
  const std::string q = "'\\''";
  std::string fn = "_";
  fn += FunctionName(root);
  std::string s = "#compdef " + root + "\n# zsh completion for " + root + "\n" + fn + "() {\n";
  s += "  local cmdpath=" + SQ(root, q) + " word i\n";
  // zsh arrays start at 1, so the program is words[1] and the first argument is words[2].
  s += "  for ((i = 2; i < CURRENT; i++)); do\n    word=\"${words[i]}\"\n";
  s += StepCases(t, q);
  s += "  local -a candidates\n  case \"$cmdpath\" in\n";
  for (const auto& n : t.nodes)
    s += "    " + SQ(n.path, q) + ") candidates=(" + Join(n.words, " ", q) + ") ;;\n";
  // The "--" keeps candidates that are flags from being read as options of compadd.
  s += "  esac\n  compadd -- \"${candidates[@]}\"\n}\n";
  // Run as the body of the function named fn, the script completes at once; sourced in another
  // way, it registers that function through compdef.
  s += "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n  " + fn + " \"$@\"\nelse\n  compdef " +
       fn + " " + root + "\nfi\n";
  return s;
}

std::string Fish(const Table& t, const std::string& root) {
  const std::string q = "\\'";
  std::string fn = FunctionName(root);
  std::string s = "# fish completion for " + root + "\n";
  // commandline -opc yields the tokens before the cursor without the current one, so the loop only
  // has to drop the program name.
  s += "function " + fn + "_cmdpath\n  set -l tokens (commandline -opc)\n  set -l p " +
       SQ(root, q) + "\n";
  s += "  for w in $tokens[2..-1]\n    switch \"$p|$w\"\n";
  for (const auto& st : t.steps)
    s += "      case " + SQ(st.from + "|" + st.word, q) + "\n        set p " + SQ(st.to, q) + "\n";
  s += "    end\n  end\n  echo $p\nend\n\n";
  s += "function " + fn + "_candidates\n  switch (" + fn + "_cmdpath)\n";
  for (const auto& n : t.nodes)
    s += "    case " + SQ(n.path, q) + "\n      printf '%s\\n' " + Join(n.words, " ", q) + "\n";
  s += "  end\nend\n\n";
  // -f turns off file name completion, and fish itself filters the printed lines by what has been
  // typed.
  s += "complete -c " + root + " -f -a '(" + fn + "_candidates)'\n";
  return s;
}

std::string PowerShell(const Table& t, const std::string& root) {
  const std::string q = "''";
  std::string s = "# powershell completion for " + root + "\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + SQ(root, q) + " -ScriptBlock {\n";
  s += "  param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "  $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n";
  // CommandElements includes a partly typed last word, which must not be followed as a step. For
  // "app list a" the count is 3 and $last is 2, so only "list" is walked; after a trailing space
  // $wordToComplete is empty and all the words count.
  s += "  $last = $words.Count\n  if ($wordToComplete -ne '') { $last = $words.Count - 1 }\n";
  s += "  $cmdpath = " + SQ(root, q) + "\n";
  // PowerShell's switch ignores case by default; -CaseSensitive keeps the matching as exact as in
  // the other shells.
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

std::string CompletionScript(Command& root, const std::string& shell) {
  Table t;
  Collect(root, t);
  // The name is both the registered command and the starting cmdpath, so it must equal
  // root.CommandPath(), the key of the first node. An unknown shell gives an empty string.
  std::string name = root.Name();
  if (shell == "bash") return Bash(t, name);
  if (shell == "zsh") return Zsh(t, name);
  if (shell == "fish") return Fish(t, name);
  if (shell == "powershell") return PowerShell(t, name);
  return "";
}

// The parent command gets no handler, so running it alone prints its help.
void AddCompletionCommand(Command& root) {
  auto& completion = root.Add(
      "completion", "Generate the autocompletion script for the specified shell", Args::NoArgs());
  completion.longDesc = "Generate the autocompletion script for " + root.Name() +
                        " for the specified shell.\nSee each sub-command's help for details on how "
                        "to use the generated script.\n";
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::string name = shell;
    auto& sub =
        completion.Add(name, "Generate the autocompletion script for " + name, Args::NoArgs(),
                       [name](Context& ctx) -> core::Status {
                         // The tree is read when the handler runs, so commands added after this
                         // registration are included too. name is captured by copy because the
                         // loop variable is gone by then.
                         ctx.out << CompletionScript(ctx.cmd.Root(), name);
                         // Flushing first lets a failure of buffered output show in the stream
                         // state tested next.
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
