// The shipped payloads work as they stand: every example passes validate and
// a publish dry run, and every shipped schema's publish init template, once
// its placeholders are replaced by uploaded-resource objects and real text,
// passes validate. None of this needs an API key or the service.
#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace vmer::testing {
namespace {

using core::Json;

// No API key, the repository root as the project folder.
class ShippedPayloadTest : public ::testing::Test {
 protected:
  TempHome home{""};
  ScopedEnv project{"MIVORA_PROJECT_DIR", SourceDir()};
  TempDir work;
};

struct Example {
  std::string file;
  std::string platform;  // as the validate and publish commands are given it
  std::string type;
  std::string chineseName;
};

const std::vector<Example> kExamples = {
    {"examples/douyin-video.json", "douyin", "video", "抖音"},
    {"examples/xhs-imageText.json", "xhs", "imageText", "小红书"},
    {"examples/douban-article.json", "douban", "article", "豆瓣"},
    {"examples/weixin.account-article.json", "weixin.account", "article", "微信公众号"},
};

TEST_F(ShippedPayloadTest, ExamplesPassValidateAndThePublishDryRun) {
  std::set<std::string> types;
  for (const auto& e : kExamples) {
    SCOPED_TRACE(e.file);
    types.insert(e.type);
    std::string path = SourceDir() + "/" + e.file;
    std::string before = ReadFile(path);

    CliRun v = RunVmer({"validate", e.platform, e.type, path});
    ASSERT_EQ(v.code, 0) << v.err;
    Json data = v.Doc()["data"];
    EXPECT_EQ(data["valid"], true);
    EXPECT_EQ(data["nextStep"],
              "vmer publish " + e.type + " " + e.platform + " " + path + " --dry-run");

    CliRun d = RunVmer({"publish", e.type, e.platform, path, "--dry-run"});
    ASSERT_EQ(d.code, 0) << d.err;
    Json doc = d.Doc();
    EXPECT_EQ(doc["action"], "publish.dry-run");
    EXPECT_EQ(doc["data"]["dryRun"], true);
    Json request = doc["data"]["request"];
    EXPECT_EQ(request["platforms"], Json::array({e.chineseName}));
    EXPECT_EQ(request["publishType"], e.type);
    EXPECT_EQ(request["publishChannel"], "cloud");
    EXPECT_FALSE(request.contains("action"));
    EXPECT_EQ(doc["data"]["meta"]["schemaChecked"], true);
    EXPECT_EQ(doc["data"]["meta"]["remoteChecks"], false);
    EXPECT_EQ(doc["data"]["meta"]["accountIds"].size(), 1u);

    EXPECT_EQ(ReadFile(path), before) << "the example file is never rewritten";
  }
  EXPECT_EQ(types, (std::set<std::string>{"video", "imageText", "article"}));
}

TEST_F(ShippedPayloadTest, DouyinExampleShowsItsTopicRewriteAndInferredFields) {
  std::string path = SourceDir() + "/examples/douyin-video.json";
  CliRun d = RunVmer({"publish", "video", "抖音", path, "--dry-run"});
  ASSERT_EQ(d.code, 0) << d.err;
  Json data = d.Doc()["data"];
  ASSERT_EQ(data["meta"]["normalizations"].size(), 1u);
  EXPECT_EQ(data["meta"]["normalizations"][0]["action"], "description_topic_html");
  Json form = data["request"]["publishArgs"]["accountForms"][0]["contentPublishForm"];
  EXPECT_EQ(form["description"],
            "<p>五点出发，终于赶上日出</p><p><topic text=\"徒步\">#徒步</topic><topic "
            "text=\"日出\">#日出</topic></p>");
  EXPECT_EQ(data["request"]["coverKey"], "cloud-publish/examples/weekend-hike-cover.jpg");
  EXPECT_EQ(data["meta"]["inferredFields"]["cover"]["sourcePath"],
            "publishArgs.accountForms[0].cover");
}

// What an agent does with a template: every placeholder text replaced, every
// media placeholder replaced by an uploaded-resource object.
class TemplateFiller {
 public:
  explicit TemplateFiller(std::string platform) : platform_(std::move(platform)) {}

  void Fill(Json& value, const std::string& key) {
    if (value.is_object()) {
      if (value.contains("key") && value.contains("format")) {
        FillResource(value, key);
        return;
      }
      for (auto& [k, v] : value.items()) Fill(v, k);
      if (value.contains("coverKey") && value.contains("cover") && value["cover"].is_object()) {
        value["coverKey"] = value["cover"]["key"];
      }
    } else if (value.is_array()) {
      for (auto& v : value) Fill(v, key);
    } else if (value.is_string() && IsPlaceholder(value.get<std::string>())) {
      value = Text(key);
    }
  }

 private:
  // "<...>" with no angle bracket inside and something between them.
  // (std::regex here trips a false maybe-uninitialized warning of g++ 12 in
  // the sanitizer build, which treats warnings as errors.)
  static bool IsPlaceholder(const std::string& text) {
    return text.size() > 2 && text.front() == '<' && text.back() == '>' &&
           text.find_first_of("<>", 1) == text.size() - 1;
  }
  std::string platform_;
  int next_ = 0;

  std::string Text(const std::string& key) const {
    if (key == "platformAccountId") return "acc-" + platform_ + "-01";
    if (key == "content") return "<p>正文第一段。</p>";
    if (key == "desc") return "任务描述";
    return "示例" + key;
  }

  void FillResource(Json& res, const std::string& key) {
    bool video = key == "video";
    std::string name = platform_ + "-" + std::to_string(++next_) + (video ? ".mp4" : ".jpg");
    res = Json{{"key", "cloud-publish/tests/" + name},
               {"contentType", video ? "video/mp4" : "image/jpeg"},
               {"bucket", "cloud-publish"},
               {"size", video ? 10485760 : 204800},
               {"width", 1080},
               {"height", 1920},
               {"format", video ? "mp4" : "jpg"}};
    if (video) res["duration"] = 12.5;
  }
};

TEST_F(ShippedPayloadTest, EveryShippedSchemaTemplateFilledWithUploadsPassesValidate) {
  CliRun list = RunVmer({"schema", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  Json items = list.Doc()["data"]["items"];
  ASSERT_GE(items.size(), 11u);
  for (const auto& item : items) {
    std::string platform = item["platform"];
    std::string type = item["type"];
    SCOPED_TRACE(platform + " " + type);
    std::string file = work / (platform + "." + type + ".json");

    CliRun init = RunVmer({"publish", "init", platform, type, "-o", file});
    ASSERT_EQ(init.code, 0) << init.err;
    Json payload = ParseFixture(ReadFile(file));

    // Unfilled, the template is refused: its placeholders must be replaced.
    CliRun raw = RunVmer({"validate", platform, type, file});
    EXPECT_EQ(raw.code, 2) << "a template with placeholders must not pass";

    // Fields sit where the schema's notes put them: an official-account
    // article's only in its platform form.
    for (const auto& form : payload["publishArgs"]["accountForms"]) {
      EXPECT_EQ(form.contains("contentPublishForm"), platform != "weixin.account");
    }
    EXPECT_EQ(init.Doc()["data"]["next"][0].get<std::string>().find(
                  "contentPublishForm 业务字段") != std::string::npos,
              platform != "weixin.account");

    TemplateFiller(platform).Fill(payload, "");
    WriteFile(file, payload.dump(2));

    CliRun v = RunVmer({"validate", platform, type, file});
    EXPECT_EQ(v.code, 0) << payload.dump(2) << "\n" << v.err;
    EXPECT_EQ(v.Doc()["data"]["valid"], true);
    CliRun d = RunVmer({"publish", type, platform, file, "--dry-run"});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.Doc()["data"]["meta"]["schemaChecked"], true);
  }
}

// The official-account article template holds the article package in its
// platform form, with one article whose cover is an upload placeholder, and
// nothing of it in the account form.
TEST_F(ShippedPayloadTest, OfficialAccountArticleTemplatePutsItsFieldsInThePlatformForm) {
  std::string file = work / "weixin.json";
  CliRun init = RunVmer({"publish", "init", "微信公众号", "article", "-o", file});
  ASSERT_EQ(init.code, 0) << init.err;
  Json payload = ParseFixture(ReadFile(file));
  Json form = payload["publishArgs"]["platformForms"]["微信公众号"];
  ASSERT_EQ(form["articles"].size(), 1u);
  EXPECT_EQ(form["articles"][0]["cover"]["key"], "<从 vmer upload 获取>");
  EXPECT_EQ(form["articles"][0]["coverKey"], "<与 cover.key 一致>");
  EXPECT_EQ(form["pubType"], 1);
  EXPECT_EQ(payload["publishArgs"]["accountForms"],
            Json::array({Json{{"platformAccountId", "<platformAccountId>"}}}));
  EXPECT_NE(init.Doc()["data"]["next"][0].get<std::string>().find(
                "publishArgs.platformForms[\"微信公众号\"]"),
            std::string::npos);
}

}  // namespace
}  // namespace vmer::testing
