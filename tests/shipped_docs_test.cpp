// The shipped documents (the mivora skill package, the publish workflows and
// the README) show vmer command lines to agents; every one of them must name
// a real command path and real flags, and every whole command line in a code
// block must give the command a number of positional arguments it accepts.
// Every JSON fragment they show is held to the program: a payload must pass
// validate, an answer must be what the program answers (through the fake
// service), and every field path they name must be one the schemas describe.
#include "cmd/distribute_plan.hpp"
#include "cmd/root.hpp"
#include "core/next_command.hpp"

#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/media_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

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
  std::vector<DocCommand> all;
  for (const auto& f : ShippedDocFiles()) {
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

// Where the fragment says something that the real answer does not; empty
// when every key of the fragment has the same value in the answer (objects of
// the answer may hold more keys). With shapeOnly, values need only be of the
// same kind (the fragment's sizes and keys are examples).
std::string Mismatch(const core::Json& fragment, const core::Json& answer, const std::string& path,
                     bool shapeOnly = false) {
  if (fragment.is_object()) {
    if (!answer.is_object()) return path + ": the program answers " + answer.dump();
    for (const auto& [k, v] : fragment.items()) {
      if (!answer.contains(k))
        return path + "." + k + ": not in the program's answer " + answer.dump();
      if (auto m = Mismatch(v, answer[k], path + "." + k, shapeOnly); !m.empty()) return m;
    }
    return "";
  }
  if (fragment.is_array()) {
    if (!answer.is_array() || answer.size() != fragment.size()) {
      return path + ": the program answers " + answer.dump();
    }
    for (std::size_t i = 0; i < fragment.size(); ++i) {
      if (auto m =
              Mismatch(fragment[i], answer[i], path + "[" + std::to_string(i) + "]", shapeOnly);
          !m.empty()) {
        return m;
      }
    }
    return "";
  }
  if (shapeOnly ? fragment.type() == answer.type() : fragment == answer) return "";
  return path + ": the document says " + fragment.dump() + ", the program answers " + answer.dump();
}

struct Fragment {
  std::string where;  // file:line
  core::Json value;
};

std::vector<Fragment> JsonFragments() {
  std::vector<Fragment> all;
  for (const auto& file : ShippedDocFiles()) {
    for (const auto& block : ExtractFencedBlocks(file)) {
      if (block.info != "json") continue;
      std::string where = file + ":" + std::to_string(block.line);
      SCOPED_TRACE(where);
      all.push_back({where, ParseFixture(block.text)});
    }
  }
  return all;
}

// An answer the documents show, produced for real: the command that prints
// it, run against the fake service.
core::Json RealAnswer(const core::Json& shown, FakeService& service, const TempDir& work) {
  if (shown["ok"] == true && shown.value("action", "") == "accounts.list") {
    service.On("GET", "/v2/platform/accounts",
               Reply::Json(R"({"data":{"list":[],"totalSize":0}})"));
    return RunVmer({"accounts", "list", "抖音", "--status", "1"}).Doc();
  }
  if (shown["ok"] == false && shown.contains("error") &&
      shown["error"].value("message", "") == "Schema validation failed") {
    // The shipped Douyin example with a title longer than its 30 characters.
    core::Json payload = ParseFixture(ReadFile(SourceDir() + "/examples/douyin-video.json"));
    payload["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] =
        "周末徒步：五点摸黑出发，沿着山脊一路向上，终于在山顶赶上日出和云海";
    WriteFile(work / "long-title.json", payload.dump());
    // validate explains each problem; publish and its dry run list the lines.
    if (shown["error"]["details"].is_array()) {
      return RunVmer({"publish", "video", "douyin", work / "long-title.json", "--dry-run"}).Doc();
    }
    return RunVmer({"validate", "douyin", "video", work / "long-title.json"}).Doc();
  }
  ADD_FAILURE() << "no command known to print this answer: " << shown.dump();
  return core::Json();
}

TEST(ShippedDocs, EveryJsonFragmentIsWhatTheProgramAcceptsOrAnswers) {
  std::vector<Fragment> fragments = JsonFragments();
  ASSERT_GE(fragments.size(), 8u);
  std::set<std::string> kinds;
  {
    // Answers and uploaded objects: produced by the program through the fake service.
    ServiceEnv env;
    ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
    TempDir work;
    ASSERT_TRUE(MakeVideo(work / "clip.mp4"));
    ASSERT_TRUE(MakeImage(work / "poster.jpg", "64x48"));
    env.service.ServeUploads("cloud-publish/docs/", {"clip.mp4", "poster.jpg"});
    for (const auto& f : fragments) {
      SCOPED_TRACE(f.where);
      const core::Json& shown = f.value;
      if (shown.contains("ok")) {
        kinds.insert("answer");
        EXPECT_EQ(Mismatch(shown, RealAnswer(shown, env.service, work), "$"), "");
      } else if (shown.contains("key") && shown.contains("bucket")) {
        kinds.insert("upload");
        CliRun up =
            RunVmer({"upload", work / (shown.contains("duration") ? "clip.mp4" : "poster.jpg")});
        ASSERT_EQ(up.code, 0) << up.err;
        EXPECT_EQ(Mismatch(shown, up.Doc()["data"], "data", true), "");
      } else if (shown.contains("mcpServers")) {
        // An MCP host's configuration: it starts this program's server.
        kinds.insert("mcp host");
        EXPECT_EQ(shown["mcpServers"]["vmer"]["command"], "vmer");
        ASSERT_EQ(shown["mcpServers"]["vmer"]["args"], core::Json::array({"mcp"}));
        EXPECT_EQ(RunVmer({"mcp", "--help"}).code, 0);
      } else if (shown.contains("filePath")) {
        kinds.insert("material");
        WriteFile(work / "material.json", shown.dump());
        CliRun create = RunVmer({"material", "create", work / "material.json", "--dry-run"});
        EXPECT_EQ(create.code, 0) << create.err;
        EXPECT_EQ(Mismatch(shown, create.Doc()["data"]["request"], "request"), "");
      }
    }
  }
  {
    // Payloads: they pass validate as they stand (no API key, so no account lookup).
    TempHome home("");
    ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
    TempDir work;
    for (const auto& f : fragments) {
      SCOPED_TRACE(f.where);
      const core::Json& shown = f.value;
      if (shown.is_object() && shown.contains("items") && !shown.contains("ok")) {
        // A distribute plan: the plan reader takes it as it stands.
        kinds.insert("plan");
        auto plan = cmd::ParsePlan(shown.dump());
        EXPECT_TRUE(plan.ok()) << plan.error().message << " " << shown.dump();
        continue;
      }
      if (!shown.is_object() || shown.value("action", "") != "publish") {
        EXPECT_TRUE(shown.contains("ok") || shown.contains("key") || shown.contains("filePath") ||
                    shown.contains("mcpServers"))
            << "a fragment that is neither a payload nor a known answer: " << shown.dump();
        continue;
      }
      kinds.insert("payload");
      WriteFile(work / "payload.json", shown.dump());
      CliRun v = RunVmer({"validate", shown["platforms"][0].get<std::string>(),
                          shown["publishType"].get<std::string>(), work / "payload.json"});
      EXPECT_EQ(v.code, 0) << v.err;
    }
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"answer", "mcp host", "upload", "material", "payload", "plan"}));
}

// Paths as a document writes them, as the schema views write them:
// ["微信公众号"] becomes .微信公众号, an index becomes [], and the path ends
// at the first character that cannot be part of one.
std::string NormalizePath(std::string text) {
  for (const char* name : {"[\"微信公众号\"]", "[\"weixin.account\"]"}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, std::string(name).size(),
                   std::string(".") + (name[2] == 'w' ? "weixin.account" : "微信公众号"));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '[' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += "[]";
      i = text.find(']', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '[' || c == ']' || c >= 0x80)) break;
    out += text[i];
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// Every payload path that the shipped schemas describe: the field views and
// placements of every platform schema, and the standard payload's own schema.
struct SchemaPaths {
  std::set<std::string> all;
  std::map<std::string, std::set<std::string>> byDoc;  // platform document -> paths
};

void AddTreePaths(const core::Json& schema, const std::string& path, std::set<std::string>& out) {
  if (!schema.is_object()) return;
  if (const auto* props = core::Member(schema, "properties"); props && props->is_object()) {
    for (const auto& [k, v] : props->items()) {
      std::string p = path.empty() ? k : path + "." + k;
      out.insert(p);
      AddTreePaths(v, p, out);
    }
  }
  if (const auto* items = core::Member(schema, "items")) {
    out.insert(path + "[]");
    AddTreePaths(*items, path + "[]", out);
  }
}

SchemaPaths ShippedSchemaPaths() {
  SchemaPaths paths;
  TempHome home("");
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  const core::Json list = RunVmer({"schema", "list"}).Doc();
  for (const auto& item : list["data"]["items"]) {
    std::string platform = item["platform"].get<std::string>();
    std::string type = item["type"].get<std::string>();
    std::string doc = "skills/mivora/references/platforms/" + type + "/" + platform + ".md";
    std::set<std::string>& mine = paths.byDoc[doc];
    const core::Json fields = RunVmer({"schema", "fields", platform, type}).Doc();
    for (const auto& field : fields["data"]["flatFields"]) {
      mine.insert(field["path"].get<std::string>());
    }
    const core::Json placements =
        RunVmer({"schema", "get", platform, type}).Doc()["data"]["fieldPlacements"];
    for (const auto& [name, placement] : placements.items()) {
      for (const auto& p : placement["inputPaths"]) mine.insert(p.get<std::string>());
    }
    paths.all.insert(mine.begin(), mine.end());
  }
  AddTreePaths(ParseFixture(ReadFile(SourceDir() + "/schemas/publish.schema.json")), "", paths.all);
  return paths;
}

// The path is in the set, or (for a path relative to an account form or a
// platform form) is how some path of the set ends.
bool Names(const std::set<std::string>& paths, const std::string& path) {
  if (paths.count(path)) return true;
  if (path.rfind("publishArgs", 0) == 0) return false;
  for (const auto& p : paths) {
    if (p.size() > path.size() && p.compare(p.size() - path.size(), path.size(), path) == 0 &&
        p[p.size() - path.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

TEST(ShippedDocs, EveryFieldPathNamedByADocumentIsInTheSchemas) {
  SchemaPaths schemas = ShippedSchemaPaths();
  ASSERT_EQ(schemas.byDoc.size(), 12u);
  EXPECT_TRUE(schemas.all.count("publishArgs.accountForms[].contentPublishForm.scheduledTime"));
  EXPECT_TRUE(schemas.all.count("publishArgs.platformForms.微信公众号.pubType"));
  int checked = 0;
  for (const auto& file : ShippedDocFiles()) {
    for (const auto& span : ExtractCodeSpans(file)) {
      bool isPath = false;
      for (const char* root :
           {"publishArgs", "accountForms", "contentPublishForm", "platformForms"}) {
        isPath = isPath || span.text.rfind(root, 0) == 0;
      }
      if (!isPath) continue;
      ++checked;
      std::string path = NormalizePath(span.text);
      EXPECT_TRUE(Names(schemas.all, path))
          << file << ":" << span.line << ": `" << span.text << "`";
    }
  }
  EXPECT_GT(checked, 40);

  // A platform document's field tables name fields of its own schema.
  int fields = 0;
  for (const auto& [doc, paths] : schemas.byDoc) {
    std::istringstream in(ReadFile(SourceDir() + "/" + doc));
    std::string line;
    int column = -1;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.rfind("|", 0) != 0) {
        column = -1;
        continue;
      }
      std::vector<std::string> cells;
      for (std::size_t at = 1, next; (next = line.find('|', at)) != std::string::npos;
           at = next + 1) {
        cells.push_back(line.substr(at, next - at));
      }
      if (column < 0) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (column < 0 && cells[i].find("字段") != std::string::npos)
            column = static_cast<int>(i);
        }
        continue;
      }
      if (static_cast<std::size_t>(column) >= cells.size() ||
          cells[column].find("---") != std::string::npos)
        continue;
      const std::string& cell = cells[column];
      for (std::size_t open = cell.find('`'); open != std::string::npos;
           open = cell.find('`', open + 1)) {
        std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        std::string name = NormalizePath(cell.substr(open + 1, close - open - 1));
        ++fields;
        EXPECT_TRUE(Names(paths, name)) << doc << ":" << number << ": `" << name << "`";
        open = close;
      }
    }
  }
  EXPECT_GT(fields, 40);
}

std::string SkillDoc(const std::string& relative) {
  return ReadFile(SourceDir() + "/skills/mivora/" + relative);
}

// The line of a document that holds text, or empty.
std::string LineWith(const std::string& doc, const std::string& text) {
  std::istringstream in(doc);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// Article forms and covers are described once, in the same words, by every
// document that talks about them, and the words are what the schemas and
// the field view say.
TEST(ShippedDocs, ArticleFormsAndCoversAreStatedAsTheSchemasHaveThem) {
  const std::string statement =
      "文章的表单和封面：豆瓣文章的字段写在 `accountForms[].contentPublishForm`，不需要封面；"
      "微信公众号文章没有 `contentPublishForm`，封面写在每篇文章的 `articles[].cover`"
      "（`coverKey` 与它一致），账号表单不放封面。";
  for (const char* doc :
       {"references/platforms/article/index.md", "references/platforms/article/weixin.account.md",
        "references/mivora-shared.md"}) {
    SCOPED_TRACE(doc);
    EXPECT_NE(SkillDoc(doc).find(statement), std::string::npos);
  }
  for (const auto& file : ShippedDocFiles()) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(SourceDir() + "/" + file);
    for (const char* wrong : {"文章除豆瓣外也要封面", "除豆瓣外账号表单还需要", "每个账号表单有"}) {
      EXPECT_EQ(text.find(wrong), std::string::npos) << wrong;
    }
  }

  TempHome home{""};
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  auto always = [](const std::string& platform) {
    CliRun run = RunVmer({"schema", "fields", platform, "article"});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.Doc()["data"]["alwaysRequired"].get<std::vector<std::string>>();
  };
  auto has = [](const std::vector<std::string>& paths, const std::string& part) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return p.find(part) != std::string::npos; });
  };
  const auto douban = always("douban");
  EXPECT_TRUE(has(douban, "accountForms[].contentPublishForm.title"));
  EXPECT_FALSE(has(douban, "cover"));
  const auto weixin = always("weixin.account");
  EXPECT_FALSE(has(weixin, "contentPublishForm"));
  EXPECT_FALSE(has(weixin, "accountForms[].cover"));
  EXPECT_TRUE(has(weixin, "articles[].cover.key"));
}

// The documents say which command checks what: the dry run stays local
// (meta.remoteChecks false), validate and the publish itself ask the
// service about the accounts; and after a publish the task answer is the
// evidence to report.
TEST(ShippedDocs, ChecksOfEachCommandAndTheEvidenceOfAPublish) {
  for (const char* doc : {"QUICKSTART.md", "references/domains/publish.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = SkillDoc(doc);
    const std::string checks = LineWith(text, "哪条命令检查什么");
    EXPECT_NE(checks.find("`vmer validate`"), std::string::npos);
    EXPECT_NE(checks.find("`--dry-run` 不联系服务端"), std::string::npos);
    EXPECT_NE(checks.find("`data.meta.remoteChecks` 为 false"), std::string::npos);
    EXPECT_NE(checks.find("在线"), std::string::npos);
    const std::string evidence = LineWith(text, "汇报结果以服务端的任务回答为证据");
    EXPECT_NE(evidence.find("`vmer query details <task_set_id>`"), std::string::npos);
    // The states of vmer status, never the service's words alone.
    EXPECT_NE(evidence.find("`vmer status <task_set_id>`"), std::string::npos);
    EXPECT_NE(evidence.find("不要只看 `statusText`"), std::string::npos);
    EXPECT_NE(evidence.find("“已存为平台草稿”"), std::string::npos);
    EXPECT_NE(evidence.find("“已定时到 <时间>”"), std::string::npos);
    EXPECT_NE(evidence.find("绝不说成已发布"), std::string::npos);
  }
  // What the documents say of the dry run is what it answers.
  TempHome home{""};
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  CliRun dry = RunVmer(
      {"publish", "video", "douyin", SourceDir() + "/examples/douyin-video.json", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["data"]["meta"]["remoteChecks"], false);
}

// Keys and next commands the documents explain are the ones the program
// prints.
TEST(ShippedDocs, ApiUrlAndTheAccountFailureAreExplainedAsPrinted) {
  ServiceEnv service;
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"config", "get"}, std::vector<std::string>{"doctor"}}) {
    CliRun run = RunVmer(command);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.Doc()["data"].contains("apiUrl")) << command[0];
  }
  const std::string env = SkillDoc("references/domains/accounts-and-env.md");
  const std::string apiUrl = LineWith(env, "`data.apiUrl`（");
  EXPECT_NE(apiUrl.find("`vmer config get` 和 `vmer doctor`"), std::string::npos);
  EXPECT_NE(apiUrl.find("Mivora 服务地址"), std::string::npos);

  // The row of the account failure names the account list the error's
  // nextCommand names, with the platform as the document writes it.
  const std::string row =
      LineWith(SkillDoc("references/domains/troubleshooting.md"), "| `Account preflight failed` |");
  ASSERT_FALSE(row.empty());
  EXPECT_NE(row.find("`nextCommand`"), std::string::npos);
  EXPECT_NE(
      row.find("`" + core::next::FillCommand(core::next::kAccounts, {{"platform", "<平台>"}}) +
               "`"),
      std::string::npos)
      << row;
}

// What the documents say of answers, held to the program: query data is the
// service's as it comes (a bare list or an object), the field view's keys
// and examples are the ones it prints, history lists unknown outcomes too,
// and an empty location search gets the advice the tool cannot give.
TEST(ShippedDocs, StatementsAboutAnswersAreWhatTheProgramAnswers) {
  const std::string asItComes = "原样输出，结构以服务端为准";
  for (const char* doc :
       {"QUICKSTART.md", "references/domains/publish.md", "references/mivora-shared.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = SkillDoc(doc);
    EXPECT_NE(text.find(asItComes), std::string::npos);
    EXPECT_EQ(text.find("`data.list`"), std::string::npos);
  }
  for (const char* doc : {"QUICKSTART.md", "references/domains/publish.md"}) {
    SCOPED_TRACE(doc);
    const std::string advice = LineWith(SkillDoc(doc), "位置搜索没有结果时");
    EXPECT_NE(advice.find("更短的关键词"), std::string::npos);
  }
  {
    ServiceEnv env;
    ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
    struct Case {
      std::vector<std::string> args;
      std::string path;
      std::string data;
    } cases[] = {
        {{"query", "categories", "A"}, "/platform-accounts/A/categories", R"([{"id":"1"}])"},
        {{"query", "locations", "A", "--query", "咖啡"},
         "/platform-accounts/A/location",
         R"({"list":[{"id":"p"}],"nextPage":"t"})"},
        // An empty search succeeds with nothing in it: the documents advise.
        {{"query", "locations", "A", "--query", "很长的店名和地址"},
         "/platform-accounts/A/location",
         R"({"list":[]})"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      env.service.On("GET", c.path, Reply::Json(R"({"data":)" + c.data + "}"));
      CliRun run = RunVmer(c.args);
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.Doc()["data"], core::Json::parse(c.data));
    }
  }

  TempHome home{""};
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  // The short view's keys the quick start explains, and its example.
  const std::string quick = SkillDoc("QUICKSTART.md");
  ASSERT_NE(quick.find("vmer schema fields douyin video --brief"), std::string::npos);
  const core::Json brief =
      RunVmer({"schema", "fields", "douyin", "video", "--brief"}).Doc()["data"];
  for (const char* key :
       {"required", "optionalObjects", "dynamicFields", "limits", "platformNotes"}) {
    EXPECT_NE(quick.find(std::string("`data.") + key + "`"), std::string::npos) << key;
    EXPECT_TRUE(brief.contains(key)) << key;
  }
  const core::Json image =
      RunVmer({"schema", "fields", "xhs", "imageText", "--brief"}).Doc()["data"];
  EXPECT_NE(LineWith(quick, "`data.optionalObjects`").find("publishArgs.accountForms[].video"),
            std::string::npos);
  const core::Json& within = image["optionalObjects"]["publishArgs.accountForms[].video"];
  EXPECT_NE(std::find(within.begin(), within.end(), "publishArgs.accountForms[].video.key"),
            within.end());

  // The fields the shared document promises examples for have one in every
  // shipped schema that has them, Bilibili's required category among them.
  const std::string shared =
      LineWith(SkillDoc("references/mivora-shared.md"), "`data.dynamicFieldExamples` 给出");
  EXPECT_NE(shared.find("位置、音乐、分类、话题标签和购物车"), std::string::npos);
  const std::string form = "publishArgs.accountForms[].contentPublishForm.";
  for (const auto& [platform, type] : ShippedSchemas()) {
    SCOPED_TRACE(platform + " " + type);
    const core::Json full = RunVmer({"schema", "fields", platform, type}).Doc()["data"];
    std::set<std::string> paths;
    for (const auto& f : full["flatFields"]) paths.insert(f["path"]);
    for (const char* field : {"location", "music", "category", "tags", "shopping_cart"}) {
      if (!paths.count(form + field)) continue;
      EXPECT_TRUE(full["dynamicFieldExamples"].contains(field)) << field;
    }
  }
  const core::Json bilibili = RunVmer({"schema", "fields", "bilibili", "video"}).Doc()["data"];
  EXPECT_EQ(bilibili["dynamicFieldExamples"]["category"]["path"], form + "category");

  // history lists what was sent and what may have been.
  const std::string help = RunVmer({"history", "--help"}).Doc()["data"]["long"];
  EXPECT_NE(help.find("发出或结果未知"), std::string::npos);
  EXPECT_EQ(help.find("实际发出"), std::string::npos);
}

}  // namespace
}  // namespace vmer::testing
