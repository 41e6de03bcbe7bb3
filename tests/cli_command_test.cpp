#include "cli/command.hpp"
#include "cli/completion.hpp"
#include "cli/execute.hpp"
#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

using vmer::cli::Args;
using vmer::cli::Command;
using vmer::cli::Context;
using vmer::core::Status;

namespace {

// The record handler fills command and args; the flag parser writes the other fields through the
// pointers given at declaration. An empty command after a run means that no record handler was
// reached.
struct Seen {
  std::string command;
  std::vector<std::string> args;
  std::string name;
  std::int64_t page = 0;
  bool all = false;
  bool json = false;
  std::vector<std::string> tags;
  std::string zeta, alpha;
};

// A small tree shaped like the real one: groups, aliases, argument rules.
struct Tree {
  // Commands hold pointers into this object and the record handler captures this, so a Tree must
  // stay at one address. Declared before root, it is also destroyed after it.
  Seen seen;
  std::unique_ptr<Command> root;

  Tree() {
    root = std::make_unique<Command>("app", "test app");
    root->version = "9.9.9";
    // The placeholder stands here twice so that a replacement stopping at the first one is
    // noticed: version 9.9.9 must give "v=9.9.9;9.9.9".
    root->versionTemplate = "v={{.Version}};{{.Version}}\n";
    root->PersistentFlags().Bool("json", false, "output JSON", &seen.json);
    // Set on the root alone but used by subcommands too. The one-line output names the command
    // whose help was asked for, which lets tests compare it without the full help text.
    root->SetHelpFunc([](Command& c, vmer::core::Reply& reply) -> Status {
      reply.Text() << "HELP " << c.CommandPath() << "\n";
      return std::nullopt;
    });
    // Shared by several commands. It stores the path of the command that was resolved, so a call
    // through an alias is recorded under the real name.
    auto record = [this](Context& ctx) -> Status {
      seen.command = ctx.cmd.CommandPath();
      seen.args = ctx.args;
      return std::nullopt;
    };
    // This command both takes a positional argument and has a child. A first word that names the
    // child or its alias selects it; another word, such as 抖音, stays here as the argument.
    auto& accounts = root->Add("accounts [platform]", "accounts", Args::AtMost(1), record);
    accounts.Flags().String("name", "", "name", &seen.name, "n");
    accounts.Flags().Int("page", 1, "page", &seen.page);
    accounts.Flags().Bool("all", false, "all", &seen.all, "a");
    // The default holds only while the flag is absent. The first --tag replaces the list and later
    // ones append to it.
    accounts.Flags().StringList("tag", {"default"}, "tags", &seen.tags);
    auto& list = accounts.Add("list [platform]", "list", Args::AtMost(1), record);
    list.aliases = {"ls"};
    // Bound to the same variable as the parent's page flag. Both declare 1 as default, so the
    // order in which they write it makes no difference.
    list.Flags().Int("page", 1, "page", &seen.page);
    auto& query = root->Add("query", "query", Args::NoArgs(),
                            [](Context& ctx) { return ctx.cmd.Help(ctx.reply); });
    query.Add("locations <id>", "locations", Args::Exact(1), record);
    auto& must = query.Add("need", "needs a flag", Args::NoArgs(), record);
    // Declared with zeta first, while the error for missing flags names alpha first. That shows
    // the names are sorted rather than listed in declaration order.
    must.Flags().String("zeta", "", "z", &seen.zeta);
    must.Flags().String("alpha", "", "a", &seen.alpha);
    must.MarkFlagRequired("zeta");
    must.MarkFlagRequired("alpha");
    root->Add("publish <a> <b> <c> [d]", "publish", Args::Between(3, 4), record);
    // Unchecked lets stray words through, so "config anything at all" prints help. The query group
    // uses NoArgs instead, and there a stray word is an unknown command error.
    auto& config = root->Add("config", "config", Args::Unchecked(),
                             [](Context& ctx) { return ctx.cmd.Help(ctx.reply); });
    config.Add("get", "get", Args::NoArgs(), record);
    auto& hidden = root->Add("secret", "hidden", Args::Any(), record);
    hidden.hidden = true;
  }

  // Runs args; returns the error text ("" on success) and fills out.
  std::string Run(const std::vector<std::string>& args, std::string* out = nullptr,
                  std::string* path = nullptr) {
    // Both streams are captured to keep test output quiet, but just the first is handed back; text
    // written to e is dropped.
    std::ostringstream o, e;
    auto r = vmer::cli::Execute(*root, args, o, e);
    if (out) *out = o.str();
    // The result may carry no command, in which case path becomes an empty string. Otherwise it is
    // filled on failure as well as on success.
    if (path) *path = r.command ? r.command->CommandPath() : "";
    // ok() has to be checked before error() is read, since a successful run has no message to
    // return.
    return r.error.ok() ? "" : r.error.error().message;
  }
};

// Each row is a spelling that must parse without error. Numbers follow their prefix: 0x10 is 16,
// 017 is octal 1*8+7 = 15, and -0b1_0 is -2, taken as a value despite its leading dash. A long
// flag splits at the first equals sign, so --name=x=y yields x=y. After "--" even --name is
// positional, and a lone "-" or an empty word is positional too.
TEST(CommandTree, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::int64_t page;
    bool all;
    std::vector<std::string> positional;
  } cases[] = {
      {{"accounts", "--name", "x"}, "x", 1, false, {}},
      {{"accounts", "--name=x=y"}, "x=y", 1, false, {}},
      {{"accounts", "抖音", "--page", "3"}, "", 3, false, {"抖音"}},
      {{"accounts", "--page=0x10", "--all"}, "", 16, true, {}},
      {{"accounts", "--page=1_000"}, "", 1000, false, {}},
      {{"accounts", "--page", "-0b1_0"}, "", -2, false, {}},
      {{"accounts", "--page=-9223372036854775808"}, "", INT64_MIN, false, {}},
      {{"accounts", "--page=017"}, "", 15, false, {}},
      {{"accounts", "--all=false", "-n", "v"}, "v", 1, false, {}},
      {{"accounts", "-nv"}, "v", 1, false, {}},
      {{"accounts", "-n=v", "-a"}, "v", 1, true, {}},
      {{"accounts", "--", "--name"}, "", 1, false, {"--name"}},
      {{"--json", "accounts", "-"}, "", 1, false, {"-"}},
      {{"accounts", ""}, "", 1, false, {""}},
  };
  for (const auto& c : cases) {
    Tree t;
    // A parse failure ends the test here, because the fields compared below would then hold
    // defaults. The last word labels the row, which needs args to be non-empty.
    ASSERT_EQ(t.Run(c.args), "") << c.args.back();
    EXPECT_EQ(t.seen.command, "app accounts");
    EXPECT_EQ(t.seen.name, c.name);
    EXPECT_EQ(t.seen.page, c.page);
    EXPECT_EQ(t.seen.all, c.all);
    EXPECT_EQ(t.seen.args, c.positional);
  }
}

TEST(CommandTree, StringListsRepeatAndSplit) {
  Tree t;
  ASSERT_EQ(t.Run({"accounts"}), "");
  EXPECT_EQ(t.seen.tags, std::vector<std::string>{"default"});
  Tree u;
  ASSERT_EQ(u.Run({"accounts", "--tag", "a,b", "--tag=c", "--tag", "\"d,e\""}), "");
  // Three uses of the flag give four items: "a,b" splits in two, "c" adds one, and the quoted
  // "d,e" keeps its comma. The default item is gone.
  EXPECT_EQ(u.seen.tags, (std::vector<std::string>{"a", "b", "c", "d,e"}));
  // One value is one CSV record: a line break ends it unless it is quoted,
  // empty lines before it are skipped, "" inside quotes is one quote.
  struct Case {
    std::string value;
    // A trailing comma opens one more empty field, so "," gives two empty items. A carriage return
    // at the very end is dropped, turning "p\r" into p.
    std::vector<std::string> tags;
  } cases[] = {
      {"a,b\nc,d", {"a", "b"}},
      {"\"x\ny\",z", {"x\ny", "z"}},
      {"\r\n\nq\r\n", {"q"}},
      {"p\r", {"p"}},
      {"\"say \"\"hi\"\"\",", {"say \"hi\"", ""}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) {
    Tree v;
    ASSERT_EQ(v.Run({"accounts", "--tag", c.value}), "") << c.value;
    EXPECT_EQ(v.seen.tags, c.tags) << c.value;
  }
}

// A flag declared as persistent on the root is accepted after a subcommand, and the alias ls
// resolves to the path ending in list.
TEST(CommandTree, PersistentFlagsAndAliases) {
  Tree t;
  ASSERT_EQ(t.Run({"accounts", "ls", "--json", "x"}), "");
  EXPECT_EQ(t.seen.command, "app accounts list");
  EXPECT_TRUE(t.seen.json);
  EXPECT_EQ(t.seen.args, std::vector<std::string>{"x"});
  // A flag value that looks like a command name is not taken as one.
  Tree u;
  // The lookup has to know that --name takes a value. If it skipped just the flag, "list" would
  // select the subcommand and name would be left without a value.
  ASSERT_EQ(u.Run({"accounts", "--name", "list"}), "");
  EXPECT_EQ(u.seen.command, "app accounts");
  EXPECT_EQ(u.seen.name, "list");
}

// Texts are compared whole, including the line breaks of the suggestions. A near miss such as
// acounts and a prefix such as co both lead to suggestions, while zzzz gets none. Underscores in
// numbers must stand singly between digits, which rules out 1__0 and _1. 9223372036854775808 is
// one above the largest 64-bit signed value. The version flag belongs to the root, so accounts
// reports it as unknown.
TEST(CommandTree, ParserErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"accounts", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"publish", "video", "x"}, "accepts between 3 and 4 arg(s), received 2"},
      {{"query", "locations"}, "accepts 1 arg(s), received 0"},
      {{"query", "zz"}, "unknown command \"zz\" for \"app query\""},
      {{"acounts"}, "unknown command \"acounts\" for \"app\"\n\nDid you mean this?\n\taccounts\n"},
      // Matches are listed in the order the commands were added.
      {{"co"},
       "unknown command \"co\" for \"app\"\n\nDid you mean this?\n\tconfig\n\tcompletion\n"},
      {{"zzzz"}, "unknown command \"zzzz\" for \"app\""},
      {{"accounts", "--bogus"}, "unknown flag: --bogus"},
      {{"accounts", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"accounts", "-ax"}, "unknown shorthand flag: 'x' in -x"},
      {{"accounts", "--name"}, "flag needs an argument: --name"},
      {{"accounts", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"accounts", "--page", "abc"},
       "invalid argument \"abc\" for \"--page\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"accounts", "--page=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--page\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"accounts", "--page=1__0"},
       "invalid argument \"1__0\" for \"--page\" flag: strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {{"accounts", "--page=_1"},
       "invalid argument \"_1\" for \"--page\" flag: strconv.ParseInt: parsing \"_1\": invalid syntax"},
      // The scan stops at the overflow, before the stray letter.
      {{"accounts", "--page=99999999999999999999x"},
       "invalid argument \"99999999999999999999x\" for \"--page\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999x\": value out of range"},
      {{"accounts", "--page=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--page\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {{"accounts", "--page="},
       "invalid argument \"\" for \"--page\" flag: strconv.ParseInt: parsing \"\": invalid syntax"},
      {{"accounts", "--tag", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--tag\" flag: parse error on line 1, column 2: bare \" in "
       "non-quoted-field"},
      {{"accounts", "--tag", "\"a\"b"},
       "invalid argument \"\\\"a\\\"b\" for \"--tag\" flag: parse error on line 1, column 3: extraneous or "
       "missing \" in quoted-field"},
      {{"accounts", "--tag", "\"ab"},
       "invalid argument \"\\\"ab\" for \"--tag\" flag: parse error on line 1, column 4: extraneous or "
       "missing \" in quoted-field"},
      {{"accounts", "--tag", "\"a\nbc"},
       "invalid argument \"\\\"a\\nbc\" for \"--tag\" flag: record on line 1; parse error on line 2, "
       "column 3: extraneous or missing \" in quoted-field"},
      {{"accounts", "--tag", "\n"}, "invalid argument \"\\n\" for \"--tag\" flag: EOF"},
      {{"accounts", "--all=maybe"},
       "invalid argument \"maybe\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"accounts", "---x"}, "bad flag syntax: ---x"},
      {{"accounts", "--=x"}, "bad flag syntax: --=x"},
      {{"query", "need", "--zeta", "z"}, "required flag(s) \"alpha\" not set"},
      {{"query", "need"}, "required flag(s) \"alpha\", \"zeta\" not set"},
      {{"accounts", "--version"}, "unknown flag: --version"},
      {{"accounts", "-v"}, "unknown shorthand flag: 'v' in -v"},
  };
  // In "-ax" the letter a is a boolean and takes no value, so x is read as the next shorthand and
  // the message quotes -x, not the whole word.
  for (const auto& c : cases) {
    Tree t;
    EXPECT_EQ(t.Run(c.args), c.error) << c.args.front();
  }
}

// A failed run still tells which command it had reached. Too many arguments leave the path at
// locations, whereas an unknown first word never gets past the root.
TEST(CommandTree, ErrorsReportTheDeepestCommandReached) {
  Tree t;
  std::string path;
  // The returned error text is ignored; reusing one tree is fine because path is overwritten by
  // each run.
  t.Run({"query", "locations", "a", "b"}, nullptr, &path);
  EXPECT_EQ(path, "app query locations");
  t.Run({"nope"}, nullptr, &path);
  EXPECT_EQ(path, "app");
}

// Help is a success in every row, also for an unknown topic, whose message goes to the normal
// output. Groups without a subcommand arrive here through their own handlers, the rest through the
// flags or the help command.
TEST(CommandTree, HelpPaths) {
  struct Case {
    std::vector<std::string> args;
    // The usage block for an unknown topic does not pass through the tree's help function. Its
    // commands are sorted by name, include the built-in completion and help, and leave out the
    // hidden secret.
    std::string out;
  } cases[] = {
      {{}, "HELP app\n"},
      {{"--help"}, "HELP app\n"},
      {{"accounts", "-h"}, "HELP app accounts\n"},
      {{"accounts", "ls", "--help", "extra", "args"}, "HELP app accounts list\n"},
      {{"help", "accounts", "list"}, "HELP app accounts list\n"},
      {{"help"}, "HELP app\n"},
      {{"query"}, "HELP app query\n"},
      {{"config", "anything", "at", "all"}, "HELP app config\n"},
      {{"completion"}, "HELP app completion\n"},
      {{"help", "nope"},
       "Unknown help topic [`nope`]\n"
       "Usage:\n"
       "  app [command]\n"
       "\n"
       "Available Commands:\n"
       "  accounts    accounts\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  config      config\n"
       "  help        Help about any command\n"
       "  publish     publish\n"
       "  query       query\n"
       "\n"
       "Flags:\n"
       "      --json   output JSON\n"
       "\n"
       "Use \"app [command] --help\" for more information about a command.\n"},
      {{"--version"}, "v=9.9.9;9.9.9\n"},
      {{"-v"}, "v=9.9.9;9.9.9\n"},
      // While the command is looked up, help and version are not known
      // flags yet, so they take the next word as their value.
      {{"--version", "accounts"}, "v=9.9.9;9.9.9\n"},
      {{"-h", "accounts"}, "HELP app\n"},
      {{"--help", "nope"}, "HELP app\n"},
      {{"accounts", "-h", "list"}, "HELP app accounts\n"},
      {{"--json", "accounts", "--help"}, "HELP app accounts\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string out;
    EXPECT_EQ(t.Run(c.args, &out), "");
    EXPECT_EQ(out, c.out);
  }
}

// Words are put in backquotes where possible. One that holds a backquote, a control character or
// U+FEFF, here given as its three UTF-8 bytes, is written in double quotes with escapes instead.
TEST(CommandTree, UnknownHelpTopicQuotesWordsThatCannotBeBackquoted) {
  Tree t;
  std::string out;
  EXPECT_EQ(t.Run({"help", "plain", "a\xef\xbb\xbf", "`", "\x01"}, &out), "");
  // The usage text follows the message, so the comparison is cut at the first line break.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "Unknown help topic [`plain` \"a\\ufeff\" \"`\" \"\\x01\"]");
}

TEST(CommandTree, HelpDataHelpers) {
  Tree t;
  t.Run({"--help"});  // adds the built-in commands
  // Sorted by name, without the hidden command and without the built-in help and completion, which
  // the printed usage block does list.
  EXPECT_EQ(t.root->AvailableSubcommandNames(),
            (std::vector<std::string>{"accounts", "config", "publish", "query"}));
  EXPECT_EQ(t.root->VisibleFlagNames(), (std::vector<std::string>{"help", "json", "version"}));
  // Relies on children being kept in the order they were added: accounts is first in the root and
  // list is first in accounts. Adding a command ahead of either breaks the checks below.
  Command& list = *t.root->Children()[0]->Children()[0];
  // The inherited json flag is included along with the command's own flags, and the names are
  // sorted.
  EXPECT_EQ(list.VisibleFlagNames(), (std::vector<std::string>{"help", "json", "page"}));
  EXPECT_EQ(list.UseLine(), "app accounts list [platform] [flags]");
  EXPECT_EQ(t.root->UseLine(), "app [flags]");
}

TEST(CommandTree, CompletionScriptsCoverTheTree) {
  Tree t;
  std::string bash;
  ASSERT_EQ(t.Run({"completion", "bash"}, &bash), "");
  EXPECT_NE(bash.find("complete -o default -F __app_complete app"), std::string::npos);
  // The script maps an alias onto the real path, so completion after ls continues as if list had
  // been typed.
  EXPECT_NE(bash.find("'app accounts|ls') cmdpath='app accounts list'"), std::string::npos);
  // Searches the entire script, so the hidden name may not occur even in a comment or a table of
  // it.
  EXPECT_EQ(bash.find("secret"), std::string::npos);
  for (const char* shell : {"zsh", "fish", "powershell"}) {
    Tree u;
    std::string script;
    ASSERT_EQ(u.Run({"completion", shell}, &script), "");
    EXPECT_NE(script.find("app query"), std::string::npos) << shell;
    EXPECT_NE(script.find("locations"), std::string::npos) << shell;
  }
  // The completion group itself only prints its help.
  Tree w;
  std::string help;
  // An unknown shell name is not an error: the run succeeds and prints the group's help.
  EXPECT_EQ(w.Run({"completion", "tcsh"}, &help), "");
  EXPECT_EQ(help, "HELP app completion\n");
}

// Faulty declarations throw std::logic_error on the spot, so they surface as soon as the tree is
// built and not when a user happens to type the flag.
TEST(CommandTree, DeclarationMistakesAreCaughtWhenTheTreeIsBuilt) {
  Command c("x", "x", Args::NoArgs());
  std::string name, other;
  c.Flags().String("name", "", "name", &name, "n");
  // The same long name twice, a taken shorthand, a shorthand of two letters.
  EXPECT_THROW(c.Flags().String("name", "", "again", &other), std::logic_error);
  EXPECT_THROW(c.Flags().String("other", "", "o", &other, "n"), std::logic_error);
  EXPECT_THROW(c.Flags().String("other", "", "o", &other, "nn"), std::logic_error);
  // The built-in help flag is declared on every command.
  bool help = false;
  EXPECT_THROW(c.Flags().Bool("help", false, "h", &help), std::logic_error);
  // Requiring a flag that was never declared is not silently ignored.
  EXPECT_THROW(c.MarkFlagRequired("nmae"), std::logic_error);
  // The counterpart to the throw above: the flag has to be declared before it can be marked as
  // required.
  EXPECT_NO_THROW(c.MarkFlagRequired("name"));
}

TEST(CommandTree, BoundVariablesHoldDefaultsUntilParsed) {
  Command root("app", "app");
  // The initial values differ from the defaults declared below, which makes a written default
  // distinguishable from an untouched variable.
  struct Options {
    std::string text = "unset";
    std::int64_t count = -7;
    bool flag = true;
    std::vector<std::string> list{"unset"};
  };
  auto& leaf = root.Add("leaf", "leaf", Args::NoArgs());
  // Held by reference, so the parser and the handler work on the same object; a copy would not see
  // the parsed values.
  auto& o = leaf.Own<Options>();
  leaf.Flags().String("text", "d", "t", &o.text);
  leaf.Flags().Int("count", 3, "c", &o.count);
  leaf.Flags().Bool("flag", false, "f", &o.flag);
  leaf.Flags().StringList("list", {"a"}, "l", &o.list);
  // Declaring writes the default into the variable.
  EXPECT_EQ(o.text, "d");
  EXPECT_EQ(o.count, 3);
  EXPECT_FALSE(o.flag);
  EXPECT_EQ(o.list, std::vector<std::string>{"a"});
  Options seen;
  // Assigned after Add, which was given no handler. It captures locals by reference and may run
  // only while they are alive. Copying inside it proves that parsing is finished before the
  // handler starts.
  leaf.run = [&](Context&) -> Status {
    seen = o;
    return std::nullopt;
  };
  std::ostringstream out, err;
  auto r = vmer::cli::Execute(root, {"leaf", "--text", "t", "--count=4", "--flag", "--list", "b,c"},
                              out, err);
  ASSERT_TRUE(r.error.ok()) << r.error.error().message;
  EXPECT_EQ(seen.text, "t");
  EXPECT_EQ(seen.count, 4);
  EXPECT_TRUE(seen.flag);
  EXPECT_EQ(seen.list, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
