#include "cli/completion.hpp"

#include "core/process.hpp"
#include "platform/platform.hpp"
#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmer::cli {
namespace {

using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// A tree whose arguments are declared as the program's are: closed sets on
// the command, named value sets on the root.
std::unique_ptr<Command> DeclaredTree() {
  auto root = std::make_unique<Command>("app", "app");
  root->PersistentFlags().Bool("json", false, "output JSON", nullptr);
  root->valueSets["platform-key"] = {"douyin", "xhs"};
  root->valueSets["中文平台名"] = {"抖音", "小红书"};
  root->valueSets["platform"] = {"douyin", "抖音"};
  auto& publish = root->Add("publish <type> <中文平台名|platform-key> <payload.json>", "publish",
                            Args::Exact(3), [](Context&) -> core::Status { return std::nullopt; });
  publish.tool.argChoices = {{"type", {"video", "imageText"}}};
  publish.Flags().String("client-id", "", "client", nullptr, "c");
  publish.Flags().Bool("dry-run", false, "dry run", nullptr);
  publish
      .Add("init <中文平台名> <type>", "init", Args::Exact(2),
           [](Context&) -> core::Status { return std::nullopt; })
      .tool.argChoices = {{"type", {"video", "imageText"}}};
  root->Add("records", "records", Args::NoArgs(),
            [](Context&) -> core::Status { return std::nullopt; })
      .Flags()
      .String("platform", "", "platform", nullptr);
  AddCompletionCommand(*root);
  return root;
}

// What a shell's completion offers for each line, the last word being
// typed; nothing when the shell is not installed. zsh and fish are given a
// stand-in for the piece of their completion system the script calls.
std::optional<std::vector<std::string>> ShellOffers(
    const std::string& shell, const std::string& script,
    const std::vector<std::vector<std::string>>& lines) {
  auto path = core::FindExecutable(shell);
  if (!path) return std::nullopt;
  TempDir dir;
  WriteFile(dir / "complete", script);
  auto quoted = [](const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += " '" + words[i] + "'";
    return out;
  };
  std::string run;
  if (shell == "zsh") run = "compdef() {}\ncompadd() { shift; echo \"${(j: :)@}\" }\n";
  run += "source " + (dir / "complete") + "\n";
  for (const auto& words : lines) {
    if (shell == "bash") {
      run += "COMP_WORDS=(" + quoted(words, words.size()) +
             "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; COMPREPLY=(); __" + words[0] +
             "_complete; echo \"${COMPREPLY[*]}\"\n";
    } else if (shell == "zsh") {
      run +=
          "words=(" + quoted(words, words.size()) + "); CURRENT=${#words}; ___" + words[0] + "\n";
    } else {
      // commandline -opc: the words before the one being typed.
      run += "function commandline\n  printf '%s\\n'" + quoted(words, words.size() - 1) +
             "\nend\nstring join -- ' ' (__" + words[0] + "_candidates)\n";
    }
  }
  auto result = core::RunProcess(*path, {"-c", run}, {});
  EXPECT_TRUE(result.ok() && result->Success()) << (result.ok() ? result->err : "");
  std::vector<std::string> offers;
  if (!result.ok()) return offers;
  for (std::size_t at = 0; at < result->out.size();) {
    std::size_t nl = result->out.find('\n', at);
    offers.push_back(result->out.substr(at, nl - at));
    at = nl + 1;
  }
  return offers;
}

std::vector<std::string> BashOffers(const std::string& script,
                                    const std::vector<std::vector<std::string>>& lines) {
  auto offers = ShellOffers("bash", script, lines);
  EXPECT_TRUE(offers.has_value()) << "bash is installed";
  return offers.value_or(std::vector<std::string>{});
}

TEST(Completion, BashOffersTheDeclaredValuesOfEachArgumentAndFlag) {
  auto root = DeclaredTree();
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{"app", "publish", ""}, "init --client-id --dry-run --help --json video imageText"},
      {{"app", "publish", "im"}, "imageText"},
      // The second argument takes a Chinese name or a key.
      {{"app", "publish", "video", ""},
       "--client-id --dry-run --help --json 抖音 小红书 douyin xhs"},
      {{"app", "publish", "video", "x"}, "xhs"},
      {{"app", "publish", "video", "抖"}, "抖音"},
      // Flags and their values do not count as arguments.
      {{"app", "publish", "--dry-run", "-c", "client-1", "video", "d"}, "douyin"},
      {{"app", "publish", "--client-id=c1", "video", "d"}, "douyin"},
      {{"app", "publish", "video", "douyin", "p"}, ""},
      // A subcommand's own arguments.
      {{"app", "publish", "init", ""}, "--help --json 抖音 小红书"},
      {{"app", "publish", "init", "抖音", "v"}, "video"},
      // A flag named for a value set takes its values; another takes none.
      {{"app", "records", "--platform", ""}, "douyin 抖音"},
      {{"app", "records", "--platform", "douyin", "--"}, "--help --json --platform"},
      {{"app", "publish", "--client-id", "v"}, ""},
  };
  std::vector<std::vector<std::string>> lines;
  for (const auto& c : cases) lines.push_back(c.words);
  auto offers = BashOffers(CompletionScript(*root, "bash"), lines);
  ASSERT_EQ(offers.size(), std::size(cases));
  for (std::size_t i = 0; i < offers.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i].words));
    EXPECT_EQ(offers[i], cases[i].offered);
  }
}

TEST(Completion, ZshAndFishOfferTheSameValues) {
  auto root = DeclaredTree();
  // Without the prefix matching bash does: every word offered at that place.
  const std::vector<std::vector<std::string>> lines = {
      {"app", "publish", "-c", "client-1", "video", ""},
      {"app", "records", "--platform", ""},
      {"app", "publish", "init", "抖音", ""},
  };
  const std::vector<std::string> expected = {
      "--client-id --dry-run --help --json 抖音 小红书 douyin xhs",
      "douyin 抖音",
      "--help --json video imageText",
  };
  bool ran = false;
  for (const char* shell : {"zsh", "fish"}) {
    SCOPED_TRACE(shell);
    auto offers = ShellOffers(shell, CompletionScript(*root, shell), lines);
    if (!offers) continue;
    ran = true;
    EXPECT_EQ(*offers, expected);
  }
  if (!ran) GTEST_SKIP() << "neither zsh nor fish is installed";
}

// Where zsh and fish are not installed, their scripts still show the same
// cases.
TEST(Completion, ZshAndFishCarryTheSameValues) {
  auto root = DeclaredTree();
  const std::string zsh = CompletionScript(*root, "zsh");
  EXPECT_NE(zsh.find("'app publish|1') candidates+=('抖音' '小红书' 'douyin' 'xhs')"),
            std::string::npos);
  EXPECT_NE(zsh.find("'app records|--platform') candidates=('douyin' '抖音')"), std::string::npos);
  EXPECT_NE(zsh.find("'app publish|-c') skip=1"), std::string::npos);
  const std::string fish = CompletionScript(*root, "fish");
  EXPECT_NE(fish.find("case 'app publish|0'\n      printf '%s\\n' 'video' 'imageText'"),
            std::string::npos);
  EXPECT_NE(fish.find("case 'app records|--platform'\n        printf '%s\\n' 'douyin' '抖音'"),
            std::string::npos);
}

// The program's own script offers every platform of the registry where a
// command takes one, and the publish types where it takes a type.
TEST(Completion, TheProgramsScriptOffersThePlatformRegistry) {
  auto script = core::RunProcess(VMER_BINARY, {"completion", "bash"}, {});
  ASSERT_TRUE(script.ok());
  ASSERT_TRUE(script->Success());
  std::string keys, names;
  for (const auto& p : platform::All()) {
    keys += (keys.empty() ? "" : " ") + std::string(p.key);
    names += (names.empty() ? "" : " ") + std::string(p.chineseName);
  }
  auto offers = BashOffers(script->out, {{"vmer", "schema", "fields", "--json", ""},
                                         {"vmer", "publish", "video", "weix"},
                                         {"vmer", "validate", ""},
                                         {"vmer", "query", "records", "--platform", ""},
                                         {"vmer", "prepare", "douyin", ""}});
  ASSERT_EQ(offers.size(), 5u);
  EXPECT_NE(offers[0].find(names + " " + keys), std::string::npos) << offers[0];
  EXPECT_EQ(offers[1], "weixin.account");
  EXPECT_NE(offers[2].find(names), std::string::npos);
  EXPECT_EQ(offers[2].find("douyin"), std::string::npos);
  EXPECT_EQ(offers[3], keys + " " + names);
  EXPECT_NE(offers[4].find("video imageText article"), std::string::npos);
}

}  // namespace
}  // namespace vmer::cli
