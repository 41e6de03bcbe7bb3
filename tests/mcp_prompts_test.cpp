/*
 * Calls the prompt functions directly: PromptList for names and arguments, GetPrompt for the
 * messages built from arguments and documents, and Complete for the suggestions offered while an
 * argument is typed. The documents are temporary files wrapped as resources, so the expected texts
 * are fixed here. A refusal shows as an empty result with code -32602, JSON-RPC's invalid params.
 */
#include "mcp/prompts.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

namespace vmer::mcp {
namespace {

using core::Json;

TEST(McpPrompts, OnePerPublishTypeAndALaunch) {
  auto list = PromptList()["prompts"];
  std::vector<std::string> names;
  for (const auto& p : list) {
    names.push_back(p["name"]);
    EXPECT_TRUE(p["title"].is_string());
    // Every argument is required but the account to publish from.
    for (const auto& a : p["arguments"]) EXPECT_EQ(a["required"], a["name"] != "account");
  }
  // Comparing whole vectors pins the order too, so adding, dropping or moving a prompt means
  // changing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"publish_video", "publish_imageText",
                                             "publish_article", "launch"}));
}

TEST(McpPrompts, GetFillsInThePlatformAndEmbedsTheDocuments) {
  testing::TempDir dir;
  testing::WriteFile(dir / "workflow.md", "# 发布流程\n");
  testing::WriteFile(dir / "douyin.md", "# 抖音视频\n");
  // The first argument is the path a document is known by, the second the file it is read from.
  // The type and platform are in the former, as in platforms/video/douyin.md.
  const std::vector<Resource> docs = {
      DocumentResource("skills/mivora/references/domains/publish.md", dir / "workflow.md"),
      DocumentResource("skills/mivora/references/platforms/video/douyin.md", dir / "douyin.md")};
  auto got =
      GetPrompt(docs, Json{{"name", "publish_video"}, {"arguments", {{"platform", "抖音"}}}});
  ASSERT_TRUE(got.result) << got.message;
  const auto& messages = (*got.result)["messages"];
  // The instruction text comes first, then the workflow, then the platform's document; the indexes
  // below rely on that order.
  ASSERT_EQ(messages.size(), 3u);
  const std::string text = messages[0]["content"]["text"];
  EXPECT_NE(text.find("抖音（douyin）"), std::string::npos) << text;
  EXPECT_NE(text.find("douyin video"), std::string::npos) << text;
  EXPECT_EQ(messages[1]["content"]["resource"]["text"], "# 发布流程\n");
  EXPECT_EQ(messages[2]["content"]["resource"]["text"], "# 抖音视频\n");
  // The account to publish from, when given, is named in the text.
  auto from =
      GetPrompt(docs, Json{{"name", "publish_video"},
                           {"arguments", {{"platform", "douyin"}, {"account", " acc-7 "}}}});
  ASSERT_TRUE(from.result) << from.message;
  const std::string fromText = (*from.result)["messages"][0]["content"]["text"];
  // The account was sent as " acc-7 " and must appear without its spaces.
  EXPECT_NE(fromText.find("抖音（douyin）的账号 acc-7。"), std::string::npos) << fromText;
  EXPECT_NE(fromText.find("accounts_list 确认账号 acc-7 在线"), std::string::npos) << fromText;
  // This looks back at the first answer, made without an account, where no account phrase may be
  // left.
  EXPECT_EQ(text.find("账号 "), std::string::npos) << text;
  // A platform without a document of this type gets the workflow only.
  auto article =
      GetPrompt(docs, Json{{"name", "publish_article"}, {"arguments", {{"platform", "douban"}}}});
  ASSERT_TRUE(article.result);
  EXPECT_EQ((*article.result)["messages"].size(), 2u);
  auto launch =
      GetPrompt(docs, Json{{"name", "launch"},
                           {"arguments", {{"platforms", "douyin, 小红书"}, {"type", "video"}}}});
  ASSERT_TRUE(launch.result) << launch.message;
  const std::string launchText = (*launch.result)["messages"][0]["content"]["text"];
  // The list "douyin, 小红书" mixes an id and a Chinese name; each is resolved on its own, and both
  // come out as name and id, in the order given.
  EXPECT_NE(launchText.find("抖音（douyin）、小红书（xhs）"), std::string::npos) << launchText;
  EXPECT_NE(launchText.find("distribute"), std::string::npos);

  struct Case {
    const char* what;
    Json params;
  };
  // The platforms value " , " has only blank items and so counts as no platforms, while
  // "douyin,nope" is refused as a whole although douyin is known.
  const Case refused[] = {
      {"no name", Json::object()},
      {"unknown prompt", {{"name", "publish_podcast"}, {"arguments", {{"platform", "douyin"}}}}},
      {"no platform", {{"name", "publish_video"}}},
      {"unknown platform", {{"name", "publish_video"}, {"arguments", {{"platform", "myspace"}}}}},
      {"launch without platforms",
       {{"name", "launch"}, {"arguments", {{"platforms", " , "}, {"type", "video"}}}}},
      {"launch of an unknown platform",
       {{"name", "launch"}, {"arguments", {{"platforms", "douyin,nope"}, {"type", "video"}}}}},
      {"launch of an unknown type",
       {{"name", "launch"}, {"arguments", {{"platforms", "douyin"}, {"type", "audio"}}}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto r = GetPrompt(docs, c.params);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.code, -32602);
  }
}

TEST(McpPrompts, CompletesPlatformsAndTypes) {
  auto values = [](const std::string& prompt, const std::string& arg, const std::string& value) {
    auto r = Complete(Json{{"ref", {{"type", "ref/prompt"}, {"name", prompt}}},
                           {"argument", {{"name", arg}, {"value", value}}}});
    EXPECT_TRUE(r.result) << r.message;
    std::vector<std::string> out;
    if (r.result) {
      for (const auto& v : (*r.result)["completion"]["values"]) out.push_back(v);
      // This equality suits answers that list every match; one that is cut short reports a total
      // above the number of its values.
      EXPECT_EQ((*r.result)["completion"]["total"], out.size());
    }
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  auto dou = values("publish_video", "platform", "DOU");
  EXPECT_TRUE(has(dou, "douyin"));
  EXPECT_TRUE(has(dou, "douban"));
  // rfind with position 0 tests for a prefix. Typing DOU offers only values that start with dou
  // themselves, so 抖音 is not among them even though it names the same platform as douyin.
  for (const auto& v : dou) EXPECT_TRUE(v.rfind("dou", 0) == 0) << v;
  EXPECT_TRUE(has(values("publish_video", "platform", "抖"), "抖音"));
  auto all = values("publish_video", "platform", "");
  EXPECT_TRUE(has(all, "xhs") && has(all, "小红书"));
  // The last item of a list is completed, the ones before kept.
  auto list = values("launch", "platforms", "douyin, xh");
  EXPECT_TRUE(has(list, "douyin, xhs"));
  // Only the item after the last comma is matched: xh becomes xhs, and "douyin, " is put back in
  // front so that the suggestion replaces the whole typed value.
  for (const auto& v : list) EXPECT_EQ(v.rfind("douyin, x", 0), 0u) << v;
  // Matching is by the start of a value: video also contains an i but is not offered.
  EXPECT_EQ(values("launch", "type", "i"), std::vector<std::string>{"imageText"});
  // An argument the prompt does not have yields a result with no values, not an error; the helper
  // would report a missing result.
  EXPECT_TRUE(values("launch", "unknown", "x").empty());
  // Another server's prompt has nothing to suggest.
  EXPECT_TRUE(values("test_prompt", "platform", "dou").empty());
  // A resource has no templates, so nothing to complete; other refs are refused.
  auto resource = Complete(Json{{"ref", {{"type", "ref/resource"}, {"uri", "vmer://docs/x"}}},
                                {"argument", {{"name", "a"}, {"value", ""}}}});
  ASSERT_TRUE(resource.result);
  EXPECT_TRUE((*resource.result)["completion"]["values"].empty());
  // In turn: a ref type that is neither prompt nor resource, no ref at all, and a value that is a
  // number instead of text.
  for (const Json& bad :
       {Json{{"ref", {{"type", "ref/tool"}}}, {"argument", {{"name", "platform"}}}},
        Json{{"argument", {{"name", "platform"}}}},
        Json{{"ref", {{"type", "ref/prompt"}, {"name", "launch"}}},
             {"argument", {{"name", "type"}, {"value", 3}}}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(Complete(bad).code, -32602);
  }
}

}  // namespace
}  // namespace vmer::mcp
