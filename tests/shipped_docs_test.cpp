// The shipped documents (the mivora skill package, the publish workflows and
// the README) show vmer command lines to agents; every one of them must name
// a real command path and real flags, and every whole command line in a code
// block must give the command a number of positional arguments it accepts.
#include "cmd/root.hpp"

#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vmer::testing {
namespace {

cli::Command* FindChild(cli::Command& cmd, const std::string& word) {
  for (const auto& child : cmd.Children()) {
    if (child->Name() == word || child->HasAlias(word)) return child.get();
  }
  return nullptr;
}

// A flag by its one-letter form, on the command or inherited from above.
const cli::Flag* FindShorthand(cli::Command& cmd, char c) {
  for (cli::Command* at = &cmd; at != nullptr; at = at->Parent()) {
    for (const auto* set : {&at->PersistentFlags(), &at->Flags()}) {
      if (at != &cmd && set == &at->Flags()) continue;
      for (const auto& f : set->All()) {
        if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
      }
    }
  }
  return nullptr;
}

bool AcceptsCount(const cli::Args& rule, int n) {
  switch (rule.kind) {
    case cli::Args::Kind::None: return n == 0;
    case cli::Args::Kind::Exact: return n == rule.min;
    case cli::Args::Kind::AtMost: return n <= rule.max;
    case cli::Args::Kind::Between: return n >= rule.min && n <= rule.max;
    case cli::Args::Kind::Any:
    case cli::Args::Kind::Unchecked: return true;
  }
  return true;
}

// What is wrong with one documented command line; empty when nothing is.
// Words in square brackets are optional parts: their flags are checked, their
// positional words are not counted.
std::string CheckCommand(cli::Command& root, const std::string& text, bool complete) {
  std::vector<std::string> words = SplitCommandLine(text);
  if (words.empty() || words[0] != "vmer") return "does not start with vmer";
  cli::Command* cmd = &root;
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    cli::Command* child = FindChild(*cmd, words[i]);
    if (child == nullptr) break;
    cmd = child;
  }
  if (cmd == &root && i < words.size() && words[i][0] != '-') {
    return "unknown command \"" + words[i] + "\"";
  }
  int positional = 0;
  bool optional = false;
  auto strip = [&](std::string& w) {
    if (!w.empty() && w.front() == '[') {
      optional = true;
      w.erase(0, 1);
    }
    bool closes = !w.empty() && w.back() == ']';
    if (closes) w.pop_back();
    return closes;
  };
  for (; i < words.size(); ++i) {
    std::string w = words[i];
    bool closes = strip(w);
    if (w.rfind("--", 0) == 0 && w.size() > 2) {
      std::string name = w.substr(2);
      bool inlineValue = name.find('=') != std::string::npos;
      name = name.substr(0, name.find('='));
      if (name == "help" || (name == "version" && cmd == &root)) continue;
      const cli::Flag* flag = cmd->FindFlag(name);
      if (flag == nullptr) return "unknown flag --" + name + " for \"" + cmd->CommandPath() + "\"";
      if (flag->kind != cli::FlagKind::Bool && !inlineValue) {
        if (++i >= words.size()) return "flag --" + name + " has no value";
        std::string value = words[i];
        closes = strip(value) || closes;
      }
    } else if (w.size() == 2 && w[0] == '-' && w[1] != '-') {
      if (w[1] == 'h' || (w[1] == 'v' && cmd == &root)) continue;
      const cli::Flag* flag = FindShorthand(*cmd, w[1]);
      if (flag == nullptr) return "unknown flag " + w + " for \"" + cmd->CommandPath() + "\"";
      if (flag->kind != cli::FlagKind::Bool) {
        if (++i >= words.size()) return "flag " + w + " has no value";
        std::string value = words[i];
        closes = strip(value) || closes;
      }
    } else if (!optional) {
      ++positional;
    }
    if (closes) optional = false;
  }
  if (complete && !AcceptsCount(cmd->args, positional)) {
    return "\"" + cmd->CommandPath() + "\" does not accept " + std::to_string(positional) +
           " positional argument(s)";
  }
  return "";
}

std::vector<DocCommand> AllDocCommands() {
  std::vector<std::string> files = MarkdownFilesUnder("skills/mivora");
  for (const auto& f : MarkdownFilesUnder("workflows")) files.push_back(f);
  files.push_back("README.md");
  std::vector<DocCommand> all;
  for (const auto& f : files) {
    for (auto& c : ExtractDocCommands(f)) all.push_back(std::move(c));
  }
  return all;
}

TEST(ShippedDocs, CheckerRejectsWhatTheTreeDoesNotHave) {
  auto root = cmd::NewRootCommand();
  struct Case {
    std::string line;
    bool complete;
    bool ok;
  } cases[] = {
      {"vmer accounts list 抖音 --status 1", true, true},
      {"vmer accounts ls --all", true, true},
      {"vmer query locations <account_id> [--query 关键词] --json", true, true},
      {"vmer query records list --limit=10", true, true},
      {"vmer --version", true, true},
      {"vmer query --help", true, true},
      {"vmer accounts list --colour red", true, false},
      {"vmer query locations --query 咖啡", true, false},
      {"vmer query locations a b", true, false},
      {"vmer query locations", false, true},
      {"vmer config set-api-key", true, false},
      {"vmer config get -x", false, false},
      {"vmer query records list --limit", false, false},
      {"vmer accounts list 抖音 小红书", true, false},
      {"vmer accounts list 抖音  # 在线账号", true, true},
      {"vmer nosuch", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string problem = CheckCommand(*root, c.line, c.complete);
    EXPECT_EQ(problem.empty(), c.ok) << problem;
  }
}

TEST(ShippedDocs, EveryDocumentedCommandExistsInTheCommandTree) {
  auto root = cmd::NewRootCommand();
  std::vector<DocCommand> all = AllDocCommands();
  std::set<std::string> files;
  int complete = 0;
  for (const auto& c : all) {
    files.insert(c.file);
    complete += c.complete ? 1 : 0;
    std::string problem = CheckCommand(*root, c.text, c.complete);
    EXPECT_TRUE(problem.empty()) << c.file << ":" << c.line << ": " << c.text << ": " << problem;
  }
  // The documents are full of commands; a sudden drop means the extraction broke.
  EXPECT_GT(all.size(), 150u);
  EXPECT_GT(complete, 30);
  EXPECT_TRUE(files.count("skills/mivora/SKILL.md"));
  EXPECT_TRUE(files.count("skills/mivora/QUICKSTART.md"));
  EXPECT_TRUE(files.count("workflows/publish-video.md"));
}

TEST(ShippedDocs, SkillPackagePassesTheSkillCheckWithNoIssues) {
  TempHome home;
  ScopedEnv skill("MIVORA_SKILL_DIR", SourceDir() + "/skills/mivora");
  CliRun run = RunVmer({"skill", "check"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json doc = run.Doc();
  EXPECT_EQ(doc["action"], "skill.check");
  const core::Json& report = doc["data"];
  EXPECT_EQ(report["valid"], true);
  EXPECT_EQ(report["invalidChecks"], 0);
  for (const char* part : {"format", "structure", "links"}) {
    EXPECT_FALSE(report[part].contains("issues")) << part << ": " << report[part].dump(2);
  }
  EXPECT_EQ(report["structure"]["checkedDomainDocs"], 5);
  EXPECT_GT(report["links"]["linksChecked"].get<int>(), 40);
}

}  // namespace
}  // namespace vmer::testing
