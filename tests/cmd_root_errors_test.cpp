// End-to-end runs of the real command tree: help paths, parser failures as
// the agent sees them, and arbitrary argument vectors that must still end in
// exactly one document.
#include "cmd/root.hpp"
#include "core/json.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

using vmer::core::Json;
using vmer::testing::CliRun;
using vmer::testing::RunVmer;

namespace {

// Kept in alphabetical order because the tests compare it as an array with the command's own
// listing, and Join builds the expected hint from it in the same order.
const std::vector<std::string> kQuerySubcommands = {
    "account-overviews", "activities", "categories",  "challenges", "collections",
    "content-overviews", "details",    "games",       "goods",      "groups",
    "hot-events",        "locations",  "members",     "miniapps",   "music",
    "music-categories",  "proxies",    "proxy-areas", "records",    "syncapps"};

// Puts ", " between the items, so "a" and "b" give "a, b", the form used in the hint that lists
// subcommands.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// A run that failed: nothing on stdout, one error document on stderr.
Json Failed(const CliRun& r, int code) {
  // Checks the exit code and both streams, then returns only the inner error object. These checks
  // do not stop the test, but text on stderr that cannot be parsed throws and ends it.
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.out, "");
  Json doc = Json::parse(r.err);
  EXPECT_EQ(doc["ok"], false);
  return doc["error"];
}

// No service is scripted for these tests, unlike RootFuzz below, because they deal with help,
// version output and command lines the parser rejects.
class RootErrors : public ::testing::Test {
 protected:
  vmer::testing::TempHome home{""};
};

// The first form of each group is the reference, and every other spelling must print the same
// bytes.
TEST_F(RootErrors, EveryHelpPathPrintsTheSameEnvelope) {
  // config accepts arbitrary words and still prints its help, and a shared flag may stand before
  // help. An empty topic after help means the root.
  struct Case {
    std::vector<std::vector<std::string>> forms;
    std::string commandPath;
  } cases[] = {
      {{{"query"},
        {"query", "--json", "--debug"},
        {"query", "--help"},
        {"help", "query"},
        {"query", "-h", "locations"}},
       "vmer query"},
      {{{"query", "records", "--help"},
        {"query", "records", "-h"},
        {"help", "query", "records"},
        {"--json", "help", "query", "records"}},
       "vmer query records"},
      {{{"config"}, {"config", "anything", "at", "all"}, {"config", "--help"}}, "vmer config"},
      // While the command is looked up, -h and --help take the next word.
      {{{}, {"-h", "query"}, {"--help", "nosuchcommand"}, {"help", ""}}, "vmer"},
  };
  for (const auto& c : cases) {
    CliRun first = RunVmer(c.forms.front());
    ASSERT_EQ(first.code, 0) << c.commandPath;
    EXPECT_EQ(first.err, "");
    Json doc = Json::parse(first.out);
    EXPECT_EQ(doc["action"], "help");
    EXPECT_EQ(doc["data"]["commandPath"], c.commandPath);
    // The loop includes the first form again, so it also shows that running the same command twice
    // gives the same output.
    for (const auto& form : c.forms) {
      CliRun r = RunVmer(form);
      EXPECT_EQ(r.code, 0) << c.commandPath;
      EXPECT_EQ(r.out, first.out) << c.commandPath << " / " << form.size();
      EXPECT_EQ(r.err, "");
    }
  }
  Json query = Json::parse(RunVmer({"query"}).out)["data"];
  // Array comparison depends on order, so this checks the sorting as well as the names.
  EXPECT_EQ(query["subcommands"], Json(kQuerySubcommands));
  EXPECT_EQ(query["flags"], Json::array({"debug", "help", "json"}));
  EXPECT_EQ(query["use"], "vmer query [flags]");
}

TEST_F(RootErrors, RootHelpListsEveryFamilySorted) {
  const std::vector<std::string> families = {
      "account-group", "accounts", "config", "distribute", "doctor",  "draft",
      "history",       "material", "mcp",    "prepare",    "publish", "query",
      "schema",        "skill",    "status", "update",     "upload",  "validate"};
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
    CliRun run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out)["data"]["subcommands"], Json(families));
  }
  // Each family answers its own help.
  for (const auto& family : families) {
    CliRun run = RunVmer({family, "--help"});
    ASSERT_EQ(run.code, 0) << family << run.err;
    EXPECT_EQ(Json::parse(run.out)["data"]["commandPath"], "vmer " + family);
  }
}

TEST_F(RootErrors, BuiltInCommands) {
  Json help = Json::parse(RunVmer({"help", "help"}).out)["data"];
  EXPECT_EQ(help["use"], "vmer help [command] [flags]");
  EXPECT_EQ(help["long"],
            "Help provides help for any command in the application.\n"
            "Simply type vmer help [path to command] for full details.");
  // completion without a shell name behaves like any other group and prints its help.
  Json completion = Json::parse(RunVmer({"completion"}).out)["data"];
  EXPECT_EQ(completion["subcommands"], Json::array({"bash", "fish", "powershell", "zsh"}));
  EXPECT_EQ(completion["long"],
            "Generate the autocompletion script for vmer for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.\n");
  Json bash = Json::parse(RunVmer({"completion", "bash", "--help"}).out)["data"];
  // This usage line has no [flags] suffix, although the command does have flags, as the next check
  // shows.
  EXPECT_EQ(bash["use"], "vmer completion bash");
  EXPECT_EQ(bash["flags"], Json::array({"debug", "help", "json", "no-descriptions"}));
  CliRun script = RunVmer({"completion", "zsh", "--no-descriptions"});
  EXPECT_EQ(script.code, 0);
  // The script is printed as plain text without a JSON envelope. RootFuzz recognises it by the
  // same #compdef prefix.
  EXPECT_EQ(script.out.rfind("#compdef vmer\n", 0), 0u);
  // Neither built-in is offered as a subcommand or a suggestion.
  Json unknown = Failed(RunVmer({"completio"}), 2);
  // "completio" is one letter short of completion and would otherwise be an obvious match. With
  // nothing to suggest, nextCommand falls back to the root's help.
  EXPECT_EQ(unknown["details"]["suggestions"], Json::array());
  EXPECT_EQ(unknown["nextCommand"], "vmer --help");
}

// Covers the different hints: a close match names the command to run, a distant word lists all
// subcommands, and a command without subcommands points only to its help.
TEST_F(RootErrors, UnknownSubcommandsOfQuery) {
  Json near = Failed(RunVmer({"query", "location"}), 2);
  EXPECT_EQ(near["message"], "unknown command");
  EXPECT_EQ(near["retryable"], true);
  // With a suggestion available, nextCommand is the corrected command rather than the help
  // command.
  EXPECT_EQ(near["nextCommand"], "vmer query locations");
  EXPECT_EQ(
      near["hint"],
      "未知命令 \"location\"。你可能想运行: vmer query locations；也可运行 \"vmer query --help\" "
      "查看可用命令。");
  // rawError keeps the parser's own wording, while the other fields offer the same facts
  // separately so that a caller need not take the sentence apart.
  EXPECT_EQ(near["details"], (Json{{"rawError", "unknown command \"location\" for \"vmer query\""},
                                   {"commandPath", "vmer query"},
                                   {"unknownCommand", "location"},
                                   {"availableCommands", kQuerySubcommands},
                                   {"suggestions", Json::array({"locations"})},
                                   {"helpCommand", "vmer query --help"}}));

  Json far = Failed(RunVmer({"query", "zzzzzzzzzz"}), 2);
  EXPECT_EQ(far["nextCommand"], "vmer query --help");
  // A word that was compared and matched nothing gives an empty array; the empty word below gives
  // null instead, and callers can tell the two apart.
  EXPECT_EQ(far["details"]["suggestions"], Json::array());
  EXPECT_EQ(far["hint"], "未知命令 \"zzzzzzzzzz\"。可用子命令: " + Join(kQuerySubcommands) +
                             "；也可运行 \"vmer query --help\" 查看帮助。");

  // An empty word has no suggestions at all; a word with a quote is cut at
  // the quote the parser escaped.
  Json empty = Failed(RunVmer({"query", ""}), 2);
  EXPECT_TRUE(empty["details"]["suggestions"].is_null());
  EXPECT_EQ(empty["details"]["unknownCommand"], "");
  Json quoted = Failed(RunVmer({"query", "a\"b"}), 2);
  EXPECT_EQ(quoted["details"]["unknownCommand"], "a\\");

  // A leaf's stray word: the leaf has no subcommands.
  Json leaf = Failed(RunVmer({"query", "members", "x"}), 2);
  // members takes no arguments, so its stray word is reported as an unknown command. A command
  // that takes one argument, such as details, reports a wrong count instead, as UsageErrors shows.
  EXPECT_EQ(leaf["details"]["availableCommands"], Json::array());
  EXPECT_TRUE(leaf["details"]["suggestions"].is_null());
  EXPECT_EQ(leaf["hint"], "请运行 \"vmer query members --help\" 查看可用命令。");
  EXPECT_EQ(leaf["nextCommand"], "vmer query members --help");
}

TEST_F(RootErrors, UnknownRootWords) {
  Json account = Failed(RunVmer({"account"}), 2);
  auto suggestions = account["details"]["suggestions"].get<std::vector<std::string>>();
  // A fatal check, because front() on an empty vector is undefined.
  ASSERT_FALSE(suggestions.empty());
  EXPECT_EQ(suggestions.front(), "accounts");  // score 1 before any prefix match
  EXPECT_EQ(account["nextCommand"], "vmer accounts");
  std::string qualified;
  // Prefixes every suggestion with the program name and separates them with commas, so two of them
  // read "vmer a, vmer b".
  for (const auto& s : suggestions) qualified += (qualified.empty() ? "vmer " : ", vmer ") + s;
  EXPECT_EQ(account["hint"], "未知命令 \"account\"。你可能想运行: " + qualified +
                                 "；也可运行 \"vmer --help\" 查看可用命令。");

  // The parser's own text lists close commands in the order they were
  // added: the families first, the built-in completion last.
  Json co = Failed(RunVmer({"co"}), 2);
  // Both names start with "co", and the parser's text offers both. The suggestions in details
  // leave completion out, so the two lists differ.
  EXPECT_EQ(co["details"]["rawError"],
            "unknown command \"co\" for \"vmer\"\n\nDid you mean this?\n\tconfig\n\tcompletion\n");
  EXPECT_EQ(co["details"]["suggestions"], Json::array({"config"}));

  // Case and surrounding spaces do not hide a command; printed names are
  // the registered ones.
  Json upper = Failed(RunVmer({" QUERY "}), 2);
  // Matching works on a trimmed, case-insensitive form, but unknownCommand below reports the word
  // exactly as typed.
  EXPECT_EQ(upper["details"]["suggestions"], Json::array({"query"}));
  EXPECT_EQ(upper["details"]["unknownCommand"], " QUERY ");
}

// Every parser failure shares one shape: the message is repeated as rawError, and the hint and
// nextCommand point to the help of the command that was reached.
TEST_F(RootErrors, UsageErrors) {
  // commandPath uses registered names, so the alias ls is reported as accounts list. Flags between
  // the words are not counted as arguments: "a --json b" is still two. The --status value is read
  // as CSV, which is why an unclosed quote is a parse error with a line and column.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string commandPath;
  } cases[] = {
      {{"accounts", "a", "b"}, "accepts at most 1 arg(s), received 2", "vmer accounts"},
      {{"accounts", "list", "a", "b"},
       "accepts at most 1 arg(s), received 2",
       "vmer accounts list"},
      {{"accounts", "ls", "a", "--json", "b"},
       "accepts at most 1 arg(s), received 2",
       "vmer accounts list"},
      {{"query", "records", "--bogus"}, "unknown flag: --bogus", "vmer query records"},
      {{"query", "records", "-x"}, "unknown shorthand flag: 'x' in -x", "vmer query records"},
      {{"query", "locations"}, "accepts 1 arg(s), received 0", "vmer query locations"},
      {{"query", "details", "1", "2"}, "accepts 1 arg(s), received 2", "vmer query details"},
      {{"accounts", "--page"}, "flag needs an argument: --page", "vmer accounts"},
      {{"accounts", "--page", "two"},
       "invalid argument \"two\" for \"--page\" flag: strconv.ParseInt: parsing \"two\": invalid syntax",
       "vmer accounts"},
      {{"query", "members", "--status", "\"a"},
       "invalid argument \"\\\"a\" for \"--status\" flag: parse error on line 1, column 3: extraneous or "
       "missing \" in quoted-field",
       "vmer query members"},
      {{"query", "--version"}, "unknown flag: --version", "vmer query"},
      {{"help", "--bogus"}, "unknown flag: --bogus", "vmer help"},
  };
  for (const auto& c : cases) {
    Json e = Failed(RunVmer(c.args), 2);
    EXPECT_EQ(e["type"], "validation_error");
    EXPECT_EQ(e["code"], "MIVORA_USAGE_ERR");
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["retryable"], true);
    EXPECT_EQ(e["nextCommand"], c.commandPath + " --help");
    EXPECT_EQ(e["hint"], "请运行 \"" + c.commandPath + " --help\" 查看参数要求。");
    // Comparing the whole object means that no suggestions or command list may appear for this
    // kind of error.
    EXPECT_EQ(e["details"], (Json{{"commandPath", c.commandPath}, {"rawError", c.message}}));
  }
}

TEST_F(RootErrors, VersionFlagOnlyOnTheRoot) {
  // The version is printed as one compact line, unlike the indented documents of the query
  // commands, so it is compared as text.
  const std::string line =
      "{\"ok\":true,\"action\":\"version\",\"version\":\"3.2.2\",\"data\":{\"version\":\"3.2.2\"}}\n";
  // A following command word does not matter once --version is set, and --json does not alter the
  // line.
  for (auto args : {std::vector<std::string>{"--version"},
                    {"-v", "--json"},
                    {"--version", "query"},
                    {"--version=true"}}) {
    CliRun r = RunVmer(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
  }
  // An explicit false switches the version output off, and the run then behaves as if no arguments
  // had been given.
  EXPECT_EQ(RunVmer({"--version=false"}).out, RunVmer({}).out);  // root help
  // An unknown flag is an error even after --version, so the version is not printed before all
  // flags have been parsed.
  Failed(RunVmer({"--version", "--bogus"}), 2);
  // The flag is not inherited, so the shorthand is unknown on a subcommand.
  Failed(RunVmer({"query", "-v"}), 2);
}

// Random argument vectors built from real command words, flags, malformed
// tokens and hostile text. Every run ends in exactly one document on the
// stream its exit code calls for, or in one of the parser's plain-text
// answers on stdout. Commands that reach the service talk to the fake one.
TEST(RootFuzz, EveryArgumentVectorEndsInOneDocument) {
  vmer::testing::ServiceEnv env;
  // Besides real words, the pool holds invalid UTF-8 ("\xff\xfe"), a three-byte character cut
  // after two bytes ("\xe4\xb8"), a byte order mark, a 5000-byte word, numbers beyond 64 bits or
  // the range of a double, and format and template markers that must stay plain text.
  const std::vector<std::string> pool = {"accounts",
                                         "list",
                                         "ls",
                                         "query",
                                         "records",
                                         "locations",
                                         "members",
                                         "details",
                                         "schema",
                                         "catalog",
                                         "config",
                                         "get",
                                         "help",
                                         "completion",
                                         "bash",
                                         "zsh",
                                         "xyz",
                                         "accountz",
                                         "--json",
                                         "--debug",
                                         "--help",
                                         "-h",
                                         "-v",
                                         "--version",
                                         "--version=false",
                                         "--page",
                                         "--page=x",
                                         "--size=0x10",
                                         "--status",
                                         "--status=a,\"b",
                                         "--json=maybe",
                                         "--",
                                         "-",
                                         "---",
                                         "--=",
                                         "-=",
                                         "-hv",
                                         "-h=1",
                                         "--bogus",
                                         "-x",
                                         "",
                                         " ",
                                         "\xff\xfe",
                                         "\xe4\xb8",
                                         "a\"b",
                                         "a\\b",
                                         "\n",
                                         "\t",
                                         "中文",
                                         "\xef\xbb\xbf",
                                         "\u3000",
                                         "-\xe4\xb8\xad",
                                         "--\xff",
                                         std::string(5000, 'q'),
                                         "1",
                                         "-1",
                                         "99999999999999999999",
                                         "1e400",
                                         "<&>",
                                         "%s%d%q",
                                         "{{.Version}}",
                                         "null",
                                         "{}"};
  // A fixed seed gives the same sequence on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240917);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  // Both bounds are included, so some vectors are empty and exercise the bare root command.
  std::uniform_int_distribution<int> length(0, 6);
  // Limits the time on slow machines. It is checked only between runs, so it cannot interrupt one
  // that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  for (; runs < 1500 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::vector<std::string> args;
    for (int n = length(rng); n > 0; --n) args.push_back(pool[pick(rng)]);
    std::string shown;
    // Brackets keep empty and blank words visible, and the cut at 20 bytes stops the 5000-byte
    // word from flooding the failure message.
    for (const auto& a : args) shown += "[" + a.substr(0, 20) + "]";
    SCOPED_TRACE(shown);
    CliRun r = RunVmer(args);
    if (r.code == 0) {
      ASSERT_EQ(r.err, "");
      ASSERT_FALSE(r.out.empty());
      ASSERT_EQ(r.out.back(), '\n');
      // These answers are known by how they begin. An unknown help topic is among them: it exits
      // with 0 and prints plain text, not an error document.
      bool plainText = r.out.rfind("Unknown help topic ", 0) == 0 ||
                       r.out.rfind("# bash", 0) == 0 || r.out.rfind("#compdef", 0) == 0;
      // Such output is not JSON, so the parse below would fail on it.
      if (plainText) continue;
      Json doc;
      // doc is declared outside the macro, which runs its statement in a block of its own, so that
      // the parsed value can be used afterwards.
      ASSERT_NO_THROW(doc = Json::parse(r.out));
      ASSERT_EQ(doc["ok"], true);
    } else {
      ASSERT_EQ(r.out, "");
      Json doc;
      ASSERT_NO_THROW(doc = Json::parse(r.err));
      ASSERT_EQ(r.err.back(), '\n');
      ASSERT_EQ(doc["ok"], false);
      const std::string type = doc["error"]["type"];
      // Three error types have their own exit codes; any other type must come with 1, as service
      // failures do.
      int want = type == "validation_error" ? 2
                 : type == "auth_error"     ? 3
                 : type == "internal_error" ? 5
                                            : 1;
      ASSERT_EQ(r.code, want);
    }
  }
  // Keeps the test from passing on hardly any runs when the deadline cuts the loop short.
  EXPECT_GT(runs, 100);
}

}  // namespace
