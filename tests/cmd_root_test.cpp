/*
 * Checks what a caller of the command line sees at the root: exit codes, which stream carries the
 * answer, and the JSON documents for help, version and errors. Most tests pass an argument list to
 * Exec and compare the code, out and err it gives back. The Binary tests go through Shell instead
 * and run the built executable, so process start-up is covered too. The RootValue tests give the
 * same arguments to Exec and to ExecuteForValue and require both answers to agree. Two tests build
 * the tree with NewRootCommand and inspect it without running a command.
 */
#include "cmd/root.hpp"

#include "cli/command.hpp"

#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

using vmer::core::Json;

namespace {

using Outcome = vmer::testing::CliRun;
const auto Exec = vmer::testing::RunVmer;

// Runs a shell command line; returns its exit code and standard output.
Outcome Shell(const std::string& command) {
  Outcome r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  // Output is taken in chunks of up to 4096 bytes and appended by length, so NUL bytes survive.
  // Reading until fread gives 0 also drains the pipe before pclose waits; a child blocked on a
  // full pipe would never exit.
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  // pclose returns a wait status, not an exit code. A normal exit with 2 unpacks to 2; a shell
  // ended by a signal becomes -1, which matches none of the codes expected here.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Root, HelpEnvelopeForTheRoot) {
  // No arguments at all, and root flags without a command, must answer exactly like the three
  // explicit ways of asking for help.
  for (auto args :
       {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help"}, {"--json", "--debug"}}) {
    Outcome r = Exec(args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["action"], "help");
    EXPECT_EQ(doc["data"]["commandPath"], "vmer");
    EXPECT_EQ(doc["data"]["use"], "vmer [flags]");
    EXPECT_EQ(doc["data"]["short"], "Mivora多平台内容分发 CLI");
    EXPECT_EQ(doc["data"]["flags"], Json::array({"debug", "help", "json", "version"}));
    // The long text points to the skill package and gives the order of a
    // publish, each step a command of the tree.
    const std::string text = doc["data"].value("long", "");
    EXPECT_NE(text.find("skills/mivora"), std::string::npos);
    EXPECT_NE(text.find("vmer skill show"), std::string::npos);
    size_t at = 0;
    for (const char* step :
         {"vmer doctor", "vmer accounts list", "vmer schema fields", "vmer query", "vmer upload",
          "vmer publish init", "vmer validate", "--dry-run", "vmer query details", "vmer mcp"}) {
      SCOPED_TRACE(step);
      // Each search starts where the previous step was found, so the steps must occur in this
      // order. "vmer query details" therefore has to come after "--dry-run"; an earlier mention
      // does not count. The ASSERT stops the loop before npos could become the next start.
      at = text.find(step, at);
      ASSERT_NE(at, std::string::npos);
    }
    EXPECT_TRUE(doc["data"]["subcommands"].is_array());
    // rfind with position 0 can match only at the very start, which makes it a prefix test. It
    // reads the raw text because parsing would lose the indentation and key order checked here.
    EXPECT_EQ(
        r.out.rfind(
            "{\n  \"ok\": true,\n  \"action\": \"help\",\n  \"version\": \"3.2.2\",\n  \"data\": {\n    \"commandPath\"",
            0),
        0u);
  }
}

TEST(Root, HelpDescribesEachFlagWithItsTypeDefaultAndOtherNames) {
  Outcome r = Exec({"query", "members", "--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json data = Json::parse(r.out)["data"];
  // The name list stays as it was; the details follow it entry for entry.
  ASSERT_TRUE(data["flagDetails"].is_array());
  ASSERT_EQ(data["flagDetails"].size(), data["flags"].size());
  std::map<std::string, Json> byName;
  for (size_t i = 0; i < data["flags"].size(); ++i) {
    EXPECT_EQ(data["flagDetails"][i]["name"], data["flags"][i]);
    byName[data["flagDetails"][i]["name"]] = data["flagDetails"][i];
  }
  // The wanted value is the whole details object, so a missing or extra key fails as well as a
  // wrong value. Of these cases only "help" has a shorthand key; a flag without one omits it.
  struct Case {
    const char* name;
    Json want;
  };
  // "query" and "keyword" each list the other as an alias, although only the help of "keyword"
  // says so. Defaults keep their JSON type: an empty string, an empty array, the number 10 or
  // false.
  const Case cases[] = {
      {"query",
       {{"aliases", {"keyword"}},
        {"default", ""},
        {"help", "member name or phone keyword"},
        {"name", "query"},
        {"type", "string"}}},
      {"keyword",
       {{"aliases", {"query"}},
        {"default", ""},
        {"help", "member name or phone keyword (alias for --query)"},
        {"name", "keyword"},
        {"type", "string"}}},
      {"status",
       {{"aliases", Json::array()},
        {"default", Json::array()},
        {"help", "member status; repeat or comma-separate for multiple"},
        {"name", "status"},
        {"type", "array"}}},
      {"size",
       {{"aliases", Json::array()},
        {"default", 10},
        {"help", "page size"},
        {"name", "size"},
        {"type", "integer"}}},
      // Inherited from the root and added by the parser: described alike.
      {"json",
       {{"aliases", Json::array()},
        {"default", false},
        {"help", "output JSON"},
        {"name", "json"},
        {"type", "boolean"}}},
      {"help",
       {{"aliases", Json::array()},
        {"default", false},
        {"help", "help for members"},
        {"name", "help"},
        {"shorthand", "h"},
        {"type", "boolean"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A flag absent from the output makes byName create a null entry, which differs from the
    // wanted object and fails here.
    EXPECT_EQ(byName[c.name], c.want);
  }
}

TEST(Root, EveryFlagAliasNamesAFlagOfTheSameCommand) {
  std::unique_ptr<vmer::cli::Command> root = vmer::cmd::NewRootCommand();
  int aliases = 0;
  // The visitor calls itself for child commands, so it needs a named std::function that it can
  // capture by reference. A failed ASSERT inside leaves only the current call; the walk goes on
  // with that command's siblings.
  std::function<void(const vmer::cli::Command&)> visit = [&](const vmer::cli::Command& c) {
    for (const vmer::cli::Flag* f : c.VisibleFlags()) {
      if (f->aliasOf.empty()) continue;
      ++aliases;
      SCOPED_TRACE(c.CommandPath() + " --" + f->name);
      const vmer::cli::Flag* target = c.FindFlag(f->aliasOf);
      ASSERT_NE(target, nullptr);
      // An alias must lead to a main flag in one step, never to another alias, and both must hold
      // the same kind of value.
      EXPECT_TRUE(target->aliasOf.empty());
      EXPECT_EQ(target->kind, f->kind);
    }
    for (const auto& child : c.Children()) visit(*child);
  };
  visit(*root);
  // Without this count the test would also pass on a tree that declares no alias.
  EXPECT_GT(aliases, 0);
}

TEST(Root, TheWholeTreeBuildsWithoutDeclarationMistakes) {
  // Every command family's flags are declared while the tree is built; a
  // repeated flag or a required flag that does not exist throws here.
  std::unique_ptr<vmer::cli::Command> root;
  ASSERT_NO_THROW(root = vmer::cmd::NewRootCommand());
  EXPECT_FALSE(root->AvailableSubcommandNames().empty());
}

TEST(Root, Version) {
  for (const char* flag : {"--version", "-v"}) {
    Outcome r = Exec({flag});
    EXPECT_EQ(r.code, 0);
    // The version answer is compact, on one line with a final newline, unlike the indented help
    // document.
    EXPECT_EQ(
        r.out,
        "{\"ok\":true,\"action\":\"version\",\"version\":\"3.2.2\",\"data\":{\"version\":\"3.2.2\"}}\n");
    EXPECT_EQ(r.err, "");
  }
}

// In these cases unusable arguments give code 2 with a specific message, while "---" gives code 5
// with the general one. The bytes that are not valid UTF-8 and the 100000-character name must
// still produce a document that parses, with the fixed text "unknown command".
TEST(Root, FailuresPrintOneErrorDocument) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"nosuchcommand"}, 2, "unknown command"},
      {{"--bogus"}, 2, "unknown flag: --bogus"},
      {{"-x"}, 2, "unknown shorthand flag: 'x' in -x"},
      {{"---"}, 5, "Failed to run command"},
      {{"\xff\xfe"}, 2, "unknown command"},
      {{std::string(100000, 'a')}, 2, "unknown command"},
      {{"--json=nope"},
       2,
       "invalid argument \"nope\" for \"--json\" flag: strconv.ParseBool: parsing \"nope\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Outcome r = Exec(c.args);
    // Only the first ten characters go into the failure message, because one argument is 100000
    // long.
    EXPECT_EQ(r.code, c.code) << c.args[0].substr(0, 10);
    EXPECT_EQ(r.out, "");
    Json doc = Json::parse(r.err);  // exactly one document
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["error"]["message"], c.message);
    EXPECT_EQ(r.err.back(), '\n');
  }
}

TEST(Root, HelpTopicUnknownIsPlainText) {
  Outcome r = Exec({"help", "nosuch"});
  // An unknown topic is not a failure: the exit code is 0 and the text goes to standard output.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The topic line, then the root's usage text.
  EXPECT_EQ(
      r.out.rfind(
          "Unknown help topic [`nosuch`]\nUsage:\n  vmer [command]\n\nAvailable Commands:\n", 0),
      0u);
  // Names are padded to the longest command name, at least 11 columns.
  size_t pad = std::string("completion").size() + 1;
  // The parsed document is kept in a variable: a range over a member of a
  // temporary would outlive the temporary.
  const Json rootHelp = Json::parse(Exec({}).out);
  // The width starts at 10 + 1 = 11 and grows only for a longer name; a 13-character command would
  // make it 13.
  for (const auto& name : rootHelp["data"]["subcommands"]) {
    pad = std::max(pad, name.get<std::string>().size());
  }
  // With a width of 11, "config" gets five padding spaces and one separator before its text. The
  // newlines on both sides make the match cover a complete line.
  auto row = [&](const std::string& name, const std::string& text) {
    return "\n  " + name + std::string(pad - name.size(), ' ') + " " + text + "\n";
  };
  EXPECT_NE(r.out.find(row("config", "管理 CLI 本地配置")), std::string::npos);
  EXPECT_NE(r.out.find(row("help", "Help about any command")), std::string::npos);
  const std::string tail =
      "\n\nFlags:\n      --debug   show debug logs\n      --json    output JSON\n\n"
      "Use \"vmer [command] --help\" for more information about a command.\n";
  // The sizes are unsigned, so a shorter output would wrap the subtraction below and make substr
  // throw; the ASSERT ends the test first.
  ASSERT_GT(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(Root, FailedSuccessWriteIsInternalError) {
  std::ostringstream out, err;
  // With badbit set every write to out fails, so a help request that would otherwise return 0 must
  // report the failure on err.
  out.setstate(std::ios::badbit);
  int code = vmer::cmd::ExecuteWithIO({"--help"}, out, err);
  EXPECT_EQ(code, 5);
  Json doc = Json::parse(err.str());
  EXPECT_EQ(doc["error"]["message"], "Failed to run command");
}

// The built binary itself: start-up paths that need no configuration.
Outcome Binary(const std::string& args, bool stderrOnly = false) {
  // Redirections apply from left to right. "2>&1 >/dev/null" first sends stderr to the pipe and
  // then discards stdout; the reverse order would discard both.
  return Shell(std::string(VMER_BINARY) + " " + args +
               (stderrOnly ? " 2>&1 >/dev/null" : " 2>/dev/null"));
}

TEST(Binary, VersionHelpAndUnknownCommand) {
  Outcome v = Binary("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(
      v.out,
      "{\"ok\":true,\"action\":\"version\",\"version\":\"3.2.2\",\"data\":{\"version\":\"3.2.2\"}}\n");
  Outcome h = Binary("--help");
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(Json::parse(h.out)["action"], "help");
  Outcome u = Binary("nosuchcommand");
  EXPECT_EQ(u.code, 2);
  EXPECT_EQ(u.out, "");
  Outcome e = Binary("nosuchcommand", true);
  EXPECT_EQ(Json::parse(e.out)["error"]["code"], "MIVORA_USAGE_ERR");
}

}  // namespace

namespace {

TEST(Binary, BashCompletionScriptCompletes) {
  // COMP_WORDS and COMP_CWORD are set by hand, as bash does on Tab. Index 2 selects "z", which
  // completes to zsh; index 1 selects "--j", which completes to --json.
  std::string script =
      std::string("source <(") + VMER_BINARY +
      " completion bash); COMP_WORDS=(vmer completion z); COMP_CWORD=2; "
      "__vmer_complete; echo \"${COMPREPLY[@]}\"; COMP_WORDS=(vmer --j); COMP_CWORD=1; "
      "__vmer_complete; echo \"${COMPREPLY[@]}\"";
  // bash is named explicitly because process substitution is not part of plain sh. The single
  // quotes keep the outer shell from expanding COMPREPLY, so the script itself must contain none.
  Outcome r = Shell("bash -c '" + script + "'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "zsh\n--json\n");
}

}  // namespace

namespace {

// Commands that never reach the service start without the HTTP library and
// its dependencies.
TEST(Binary, StartsWithoutLoadingTheHTTPLibrary) {
  // LD_DEBUG=files makes the glibc loader report the libraries it opens on stderr, the only stream
  // kept here.
  Outcome r = Shell(std::string("LD_DEBUG=files ") + VMER_BINARY + " --version 2>&1 >/dev/null");
  EXPECT_EQ(r.code, 0);
  // Finding libc proves that a trace was written; without it, the absence of libcurl would prove
  // nothing.
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << "the loader trace is available";
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos);
}

}  // namespace

namespace {

// The document a run gives as a value is the one the command line prints,
// with the same exit code; text that is not a document stays text.
TEST(RootValue, AnswersAreThePrintedDocuments) {
  vmer::testing::TempHome home;
  const std::vector<std::vector<std::string>> lines = {
      {"--help"},                                            // help envelope
      {"schema", "list"},                                    // a record
      {"config", "get"},                                     // generic data
      {"nosuch"},                                            // parser failure
      {"accounts", "--page", "x"},                           // flag failure
      {"validate", "抖音", "video", "/nonexistent/p.json"},  // a command's own error
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome printed = Exec(args);
    vmer::core::Outcome value = vmer::cmd::ExecuteForValue(args);
    EXPECT_EQ(value.exitCode, printed.code);
    ASSERT_TRUE(value.document);
    auto text = vmer::core::WriteJSON(*value.document);
    ASSERT_TRUE(text.ok());
    // The serialised value has no final newline, so one is added. The printed copy is on stdout
    // after success and on stderr otherwise.
    EXPECT_EQ(*text + "\n", printed.code == 0 ? printed.out : printed.err);
    EXPECT_EQ(value.text, "");
  }
  // These two succeed with plain text, so the document is empty and the text filled, the reverse
  // of the runs above.
  for (const auto& args : {std::vector<std::string>{"help", "nosuch"},
                           std::vector<std::string>{"completion", "bash"}}) {
    SCOPED_TRACE(args.front());
    Outcome printed = Exec(args);
    vmer::core::Outcome value = vmer::cmd::ExecuteForValue(args);
    EXPECT_EQ(value.exitCode, 0);
    EXPECT_FALSE(value.document);
    EXPECT_EQ(value.text, printed.out);
    EXPECT_FALSE(value.text.empty());
  }
}

// A payload handed in is taken instead of the file, which need not exist;
// answers keep naming the file argument as given.
TEST(RootValue, HandedInPayloadReadsNoFile) {
  vmer::testing::TempHome home;
  const std::vector<std::string> args = {"draft", "save", "<payload.json>", "--dry-run"};
  Outcome fromFile = Exec(args);
  EXPECT_NE(fromFile.code, 0);  // no such file

  vmer::core::Outcome given = vmer::cmd::ExecuteForValue(
      args, {.payload = Json{{"title", "t"}, {"content", "c"}}, .settings = {}});
  ASSERT_EQ(given.exitCode, 0) << given.text;
  ASSERT_TRUE(given.document);
  EXPECT_EQ((*given.document)["action"], "draft.save.dry-run");
  EXPECT_EQ((*given.document)["data"]["request"]["title"], "t");

  // A JSON null counts as a payload that was handed in, not as none: it is refused with code 2,
  // like an array or a string.
  for (const Json& notObject : {Json::array({1}), Json(nullptr), Json("text")}) {
    SCOPED_TRACE(notObject.dump());
    vmer::core::Outcome bad =
        vmer::cmd::ExecuteForValue(args, {.payload = notObject, .settings = {}});
    EXPECT_EQ(bad.exitCode, 2);
    ASSERT_TRUE(bad.document);
    EXPECT_EQ((*bad.document)["error"]["message"], "Invalid JSON payload");
  }
}

}  // namespace
