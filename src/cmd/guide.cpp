// The guide command: the documents an agent reads before publishing, in the
// answer itself, for hosts that cannot open files: the workflow and the
// platform documents of a platform and publish type, or one topic.
#include "cmd/commands.hpp"

#include "cmd/argorder.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "skills/documents.hpp"
#include "skills/package.hpp"

#include <algorithm>

namespace vmer::cmd {
namespace {

// Keeps the order of skills::GuideTopics() and drops the paths. GuideUsage calls it for both the
// hint and the error details, so the two list the same topics.
std::vector<std::string> TopicNames() {
  std::vector<std::string> names;
  for (const auto& [name, path] : skills::GuideTopics()) names.push_back(name);
  return names;
}

// Builds the error for each wrong use of the arguments. The topics are joined for the hint, with a
// separator only once the text is not empty, so "skill" and "mcp" become "skill, mcp"; the details
// carry them as a list, next to the publish types.
core::Error GuideUsage(const std::string& message) {
  std::string topics;
  for (const auto& name : TopicNames()) topics += (topics.empty() ? "" : ", ") + name;
  return core::Error::Usage(message, core::Json{{"topics", TopicNames()}, {"types", kPublishTypes}})
      .WithHint("请传入平台和发布类型（例如 抖音 video），或用 --topic 指定主题：" + topics + "。");
}

// Works in two stages: the arguments are turned into a list of document paths, then the paths are
// read below the project folder. A topic of nothing but spaces is trimmed to empty and counts as
// not given.
core::Status RunGuide(cli::Context& ctx, const std::string& topicFlag) {
  const std::string topic = core::TrimSpace(topicFlag);
  std::vector<std::string> paths;
  core::Json data = core::Json::object();
  if (!topic.empty()) {
    if (!ctx.args.empty())
      return GuideUsage("guide takes a topic or a platform and type, not both");
    const auto& topics = skills::GuideTopics();
    // Topics are compared exactly, letter case included, unlike the publish types below.
    auto it =
        std::find_if(topics.begin(), topics.end(), [&](const auto& t) { return t.first == topic; });
    if (it == topics.end()) return GuideUsage("unknown guide topic " + core::Quote(topic));
    paths.push_back(it->second);
    data["topic"] = topic;
  } else {
    // The parser lets zero to two arguments through because a topic needs none. Without a topic
    // both are required, so "guide 抖音" passes the parser and is refused here.
    if (ctx.args.size() != 2) return GuideUsage("guide needs a platform and a publish type");
    // The type as the documents spell it, whatever its letter case.
    auto known = std::find_if(kPublishTypes.begin(), kPublishTypes.end(), [&](const auto& t) {
      return core::ToLower(t) == core::ToLower(ctx.args[1]);
    });
    if (known == kPublishTypes.end()) {
      return GuideUsage("unknown publish type " + core::Quote(ctx.args[1]));
    }
    const std::string& type = *known;
    // The key is not checked against a list here, only the type is. What exists for the platform
    // shows when its paths are read.
    const std::string key = platform::CanonicalKey(ctx.args[0]);
    paths = skills::GuidePaths(key, type);
    data["platform"] = key;
    data["platformName"] = platform::ChineseName(key);
    data["type"] = type;
  }
  // Loaded only after the arguments have been accepted, so a wrong topic or type is reported as
  // such even when the configuration cannot be loaded.
  auto cfg = config::Load();
  if (!cfg.ok()) return std::move(cfg).error();
  core::Json documents = core::Json::array();
  core::Json missing = core::Json::array();
  for (const auto& path : paths) {
    // There are three outcomes: a read error ends the command, an absent file is noted in missing
    // and the loop goes on, and a text is added to the documents. Each path therefore ends in
    // exactly one of the two lists.
    auto text =
        core::ReadFileIfExists(core::JoinPath(cfg->projectDir, path), skills::kMaxDocumentBytes);
    if (!text.ok()) return std::move(text).error();
    if (!*text) {
      missing.push_back(path);
      continue;
    }
    // JSON strings must be valid UTF-8, so the file's bytes are converted before they go into the
    // answer.
    documents.push_back({{"path", path}, {"text", core::ToValidUTF8(**text)}});
  }
  // The platform's own document is what the guide is for.
  if (documents.empty() || (topic.empty() && missing.size() == paths.size())) {
    return core::Error::Usage("no guide found", core::Json{{"missing", missing}})
        .WithHint("请用 schema_list 确认平台和发布类型；平台文档不存在时直接使用 schema_fields。");
  }
  data["documents"] = std::move(documents);
  // A partial result is still a success: with three paths and one absent file the answer holds two
  // documents and a "missing" list of one path. The key is left out when every file was found.
  if (!missing.empty()) data["missing"] = std::move(missing);
  return core::Success(ctx.reply, "guide", std::move(data));
}

}  // namespace

void RegisterGuide(cli::Command& root) {
  auto& guide = root.Add("guide [中文平台名|platform-key] [type]",
                         "输出平台和发布类型的工作流与平台文档", cli::Args::AtMost(2));
  // Written for agent hosts without files; the CLI's help lists stay as they
  // were.
  guide.hidden = true;
  // Owned by the command because the flag parser writes to it and the run handler reads it long
  // after this function has returned.
  auto& topic = guide.Own<std::string>();
  guide.Flags().String("topic", "", "a document by topic instead of a platform and type", &topic);
  guide.tool = {
      .group = "publish",
      .argChoices = {{"type", kPublishTypes}},
      .title = "Read the guide",
      .about =
          "The documents to read before publishing, as text: for a platform and type the "
          "workflow and the platform's rules; or one topic. Call before schema_fields.",
      .inputs = {{"platform", kPublishInputs.at("platform")},
                 {"type", kPublishInputs.at("type")},
                 {"topic",
                  "instead of platform and type: skill, quickstart, shared, mcp, publish, "
                  "draft-and-material, accounts-and-env, troubleshooting, "
                  "install-and-sync"}}};
  guide.run = [&topic](cli::Context& ctx) { return RunGuide(ctx, topic); };
}

}  // namespace vmer::cmd
