/*
 * Checks how a mistyped command line becomes an error that tells the caller what to run next. The
 * scoring functions are called directly with small inputs, then whole command lines go through a
 * small command tree, whose parser failure is handed to StructuredCommandError together with the
 * command it stopped at. Hints, suggestions and the next command are compared as exact text, so a
 * change of wording shows up here. Cases the tree cannot easily produce build the ParseFailure by
 * hand.
 */
#include "cmd/suggest.hpp"

#include "cli/execute.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <sstream>

using vmer::cli::Args;
using vmer::cli::Command;
using vmer::cli::ParseFailure;
using vmer::core::Error;
using vmer::core::Json;

namespace {

// Builds a tree whose handlers do nothing, so what comes back is the parser's verdict. `query`
// takes no arguments of its own, which makes a stray word after it an unknown command, and each of
// its subcommands wants exactly one argument.
std::unique_ptr<Command> RealishTree() {
  auto root = std::make_unique<Command>("vmer", "root");
  root->PersistentFlags().Bool("json", false, "output JSON", nullptr);
  auto noop = [](vmer::cli::Context&) -> vmer::core::Status { return std::nullopt; };
  for (const char* name : {"accounts", "account-group", "publish", "prepare", "query", "schema"}) {
    auto& c = root->Add(name, name, Args::Any(), noop);
    if (std::string(name) == "query") {
      c.args = Args::NoArgs();
      for (const char* sub : {"locations", "music", "music-categories", "records"}) {
        c.Add(sub, sub, Args::Exact(1), noop);
      }
    }
  }
  return root;
}

// Runs a command line through the tree and structures the parser error.
Error Structured(Command& root, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  auto r = vmer::cli::Execute(root, args, out, err);
  // These checks do not stop the helper. The parse failure is passed on because it, and not the
  // message text, marks the error as the parser's own.
  EXPECT_FALSE(r.error.ok());
  EXPECT_TRUE(r.parseFailure.has_value());
  return vmer::cmd::StructuredCommandError(r.command, r.error.error(), r.parseFailure);
}

// Lower is better and -1 means no match. Equal words score 0, prefix matches in either direction 1
// or 2, and other close words 10 plus the edit distance: pubish to publish is one insertion, so
// 11. The distance allowed grows with length: three edits pass between nine-letter words (13) but
// not between abc and xyz.
TEST(Suggestions, Scores) {
  struct Case {
    const char* input;
    const char* candidate;
    int score;
  } cases[] = {
      {"publish", "publish", 0},
      {"account", "accounts", 1},
      {"accountss", "accounts", 1},
      {"account", "account-group", 2},
      {"acc", "accounts", 2},
      {"pubish", "publish", 11},
      {"abc", "xyz", -1},
      {"abc", "abz", 11},
      {"abcdefghi", "abcxyzghi", 13},
      {"abcdefghi", "axxxxfghi", -1},
      {"ab", "xy", 12},
      {"查询", "查找", 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmer::cmd::CommandSuggestionScore(c.input, c.candidate), c.score)
        << c.input << " vs " << c.candidate;
  }
  // Distance counts characters, not bytes: dropping 文 is one edit, although it takes three bytes
  // in UTF-8.
  EXPECT_EQ(vmer::cmd::LevenshteinDistance("中文字", "中字"), 1);
  EXPECT_EQ(vmer::cmd::LevenshteinDistance("", "abc"), 3);
}

TEST(Suggestions, RankingAndLimits) {
  std::vector<std::string> available = {"accounts", "account-group", "acc", "accx", "zzz"};
  // The input is trimmed and its case ignored. accounts is nearest; acc, itself a prefix of the
  // input, comes ahead of account-group; accx is no prefix match and lies four edits away, so it
  // drops out.
  EXPECT_EQ(vmer::cmd::CommandSuggestions(" ACCOUNT ", available),
            (std::vector<std::string>{"accounts", "acc", "account-group"}));
  // A blank word yields nothing, although an empty string is formally a prefix of every name.
  EXPECT_TRUE(vmer::cmd::CommandSuggestions("  ", available).empty());
  EXPECT_TRUE(vmer::cmd::CommandSuggestions("x", {}).empty());
  EXPECT_EQ(vmer::cmd::QualifySubcommands("vmer query", {"music"}),
            std::vector<std::string>{"vmer query music"});
}

TEST(Suggestions, UnknownRootCommand) {
  auto root = RealishTree();
  Error e = Structured(*root, {"pubish"});
  EXPECT_EQ(e.message, "unknown command");
  EXPECT_EQ(e.ProcessExitCode(), 2);
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.nextCommand, "vmer publish");
  EXPECT_EQ(
      e.hint,
      "未知命令 \"pubish\"。你可能想运行: vmer publish；也可运行 \"vmer --help\" 查看可用命令。");
  EXPECT_EQ((*e.details)["suggestions"], Json::array({"publish"}));
  EXPECT_EQ((*e.details)["unknownCommand"], "pubish");
  EXPECT_EQ((*e.details)["helpCommand"], "vmer --help");
  // The list is sorted, not in the order the commands were added: '-' sorts before 's', so
  // account-group precedes accounts.
  EXPECT_EQ((*e.details)["availableCommands"],
            Json::array({"account-group", "accounts", "prepare", "publish", "query", "schema"}));
  // rfind with position 0 tests for a prefix only, so the raw text may go on after it.
  EXPECT_EQ((*e.details)["rawError"].get<std::string>().rfind(
                "unknown command \"pubish\" for \"vmer\"", 0),
            0u);

  // The unknown word shows in its quoted form, cut at a quote inside it;
  // control characters show escaped.
  Error quoted = Structured(*root, {"pub\"ish x"});
  // The quoted form reads pub\"ish x; cutting at that inner quote leaves pub and the backslash.
  EXPECT_EQ((*quoted.details)["unknownCommand"], "pub\\");
  Error tab = Structured(*root, {"a\tb"});
  EXPECT_EQ((*tab.details)["unknownCommand"], "a\\tb");

  Error account = Structured(*root, {"account"});
  // Ordered by score, not by name: accounts scores 1 and account-group 2. The first one becomes
  // the next command.
  EXPECT_EQ((*account.details)["suggestions"], Json::array({"accounts", "account-group"}));
  EXPECT_EQ(account.nextCommand, "vmer accounts");
}

TEST(Suggestions, UnknownSubcommand) {
  auto root = RealishTree();
  Error near = Structured(*root, {"query", "location"});
  EXPECT_EQ(near.nextCommand, "vmer query locations");
  EXPECT_EQ((*near.details)["commandPath"], "vmer query");

  Error far = Structured(*root, {"query", "zzzzzzzzzz"});
  // No match gives an empty array here, and the next command falls back to the help of the parent
  // command.
  EXPECT_EQ((*far.details)["suggestions"], Json::array());
  EXPECT_EQ(far.nextCommand, "vmer query --help");
  EXPECT_EQ(
      far.hint,
      "未知命令 \"zzzzzzzzzz\"。可用子命令: locations, music, music-categories, records；也可运行 "
      "\"vmer query --help\" 查看帮助。");
}

TEST(Suggestions, UnknownCommandWithoutSubcommands) {
  auto leaf = std::make_unique<Command>("vmer", "root");
  auto& c = leaf->Add("members", "m", Args::NoArgs(),
                      [](vmer::cli::Context&) -> vmer::core::Status { return std::nullopt; });
  auto unknown = [](std::string word, std::string message) {
    return ParseFailure{ParseFailure::Kind::UnknownCommand, std::move(word), std::move(message)};
  };
  const std::string text = "unknown command \"x\" for \"vmer members\"";
  Error e = vmer::cmd::StructuredCommandError(&c, Error::Plain(text), unknown("x", text));
  // With no subcommands to compare against, suggestions is null rather than an empty array, while
  // availableCommands is still an array.
  EXPECT_TRUE((*e.details)["suggestions"].is_null());
  EXPECT_EQ((*e.details)["availableCommands"], Json::array());
  EXPECT_EQ(e.hint, "请运行 \"vmer members --help\" 查看可用命令。");
  EXPECT_EQ(e.nextCommand, "vmer members --help");

  const std::string emptyText = "unknown command \"\" for \"vmer\"";
  Error empty =
      vmer::cmd::StructuredCommandError(nullptr, Error::Plain(emptyText), unknown("", emptyText));
  // An empty word is not compared with anything, so suggestions is null again. The null command
  // still yields a usable path.
  EXPECT_TRUE((*empty.details)["suggestions"].is_null());
  EXPECT_EQ((*empty.details)["commandPath"], "vmer");
}

TEST(Suggestions, UsageErrorsAndPassThrough) {
  auto root = RealishTree();
  Error count = Structured(*root, {"query", "music", "a", "b"});
  EXPECT_EQ(count.message, "accepts 1 arg(s), received 2");
  // The whole object is compared, so a wrong argument count must not carry suggestions or a
  // command list.
  EXPECT_EQ(*count.details, (Json{{"commandPath", "vmer query music"},
                                  {"rawError", "accepts 1 arg(s), received 2"}}));
  EXPECT_EQ(count.hint, "请运行 \"vmer query music --help\" 查看参数要求。");
  EXPECT_EQ(count.nextCommand, "vmer query music --help");

  // Every usage failure of the parser points at the command's help with its
  // own text as the message.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } usage[] = {
      {{"query", "music", "x", "--bogus"}, "unknown flag: --bogus"},
      {{"query", "music", "x", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"query", "music", "x", "--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"query", "records", "x", "y", "--json"}, "accepts 1 arg(s), received 2"},
  };
  // The --json cases show that a flag declared on the root is also parsed below it and is not
  // counted as an argument: x, y and --json make two.
  for (const auto& c : usage) {
    SCOPED_TRACE(c.message);
    Error e = Structured(*root, c.args);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.type, "validation_error");
    EXPECT_EQ((*e.details)["rawError"], c.message);
  }
  for (auto kind : {ParseFailure::Kind::UnknownFlag, ParseFailure::Kind::MissingFlagValue,
                    ParseFailure::Kind::InvalidFlagValue, ParseFailure::Kind::RequiredFlag,
                    ParseFailure::Kind::ArgumentCount}) {
    // Word and message are empty, so the kind alone has to decide.
    EXPECT_TRUE(vmer::cmd::IsCommandUsageError(ParseFailure{kind, "", ""}));
  }
  // Malformed flag syntax is a parser failure as well, yet it passes through with its plain text
  // and gains no hint or next command.
  Error raw = Structured(*root, {"query", "music", "x", "---x"});
  EXPECT_FALSE(raw.IsStructured());
  EXPECT_EQ(raw.message, "bad flag syntax: ---x");
  // A handler's own failure is never taken for a parser failure, whatever
  // its text says.
  Error remote = Error::Remote("accepts nothing");
  EXPECT_EQ(vmer::cmd::StructuredCommandError(nullptr, remote, std::nullopt).type, "remote_error");
  Error plain = Error::Plain("unknown command \"x\" in the answer");
  EXPECT_FALSE(vmer::cmd::StructuredCommandError(nullptr, plain, std::nullopt).IsStructured());
}

}  // namespace
