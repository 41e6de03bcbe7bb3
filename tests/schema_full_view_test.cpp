/*
 * Pins the view of a schema that tells a caller where each business field goes in a publish
 * payload. Placement and envelope checks use documents with an empty schema body, so the platform
 * comes from the file name alone, while BuildSchemaGetData runs on a full fixture and then on an
 * empty one. Its combined output is checked by key list and by a few values. The Chinese texts are
 * compared whole, so a change of wording in the library has to be made here as well.
 */
#include "schema/full_view.hpp"

#include "core/json.hpp"
#include "support/schema_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

using testing::DocumentFrom;
using Names = std::vector<std::string>;

const std::string kCover =
    "平台端可能从 accountForms[] 层读取 cover；若 schema 在 contentPublishForm 暴露该字段，也要同步填写 accountForms[].cover。";
const std::string kVideo =
    "视频资源运行时从 accountForms[] 层读取；请使用 vmer upload 返回的完整对象，并保留 duration。";
const std::string kImages =
    "图文图片运行时从 accountForms[] 层读取；CLI 会从 contentPublishForm.images 归一化，但推荐直接填写 accountForms[].images。";
const std::string kCoverKey =
    "coverKey 需要和 accountForms[].cover.key 保持一致；若 contentPublishForm 也有该字段，两个层级都要同步。";
// Expected for toutiaohao.article in the table below; content of douyin.video stays in the form
// and has an empty note.
const std::string kContent =
    "文章正文应写在 publishArgs.content；CLI 会在校验阶段补齐内层副本，并在最终发布体移除 contentPublishForm.content。";
const std::string kOfficial =
    "微信公众号文章平台字段应填写在 publishArgs.platformForms[\"微信公众号\"] 下，不走 accountForms[].contentPublishForm。";

TEST(SchemaFullView, FieldPlacements) {
  struct Case {
    std::string file;  // decides platform and type
    std::string field;
    // Compared in order: where a field has two paths, the account-level one comes first.
    Names inputPaths;
    std::string note;
  };
  const std::string form = "publishArgs.accountForms[].contentPublishForm.";
  const std::string account = "publishArgs.accountForms[].";
  // weixin.account contains a dot itself, so weixin.account.article must be read as platform
  // weixin.account and type article. The official-account path also needs the article type:
  // weixin.account.video gets the same two cover paths as douyin.video.
  std::vector<Case> cases = {
      {"douyin.video", "cover", {account + "cover", form + "cover"}, kCover},
      {"douyin.video", "video", {account + "video", form + "video"}, kVideo},
      {"douyin.video", "images", {account + "images", form + "images"}, kImages},
      {"douyin.video", "coverKey", {account + "coverKey", form + "coverKey"}, kCoverKey},
      {"douyin.video", "content", {form + "content"}, ""},
      {"douyin.video", "title", {form + "title"}, ""},
      {"toutiaohao.article", "content", {"publishArgs.content"}, kContent},
      {"toutiaohao.article", "cover", {account + "cover", form + "cover"}, kCover},
      {"weixin.account.article",
       "content",
       {"publishArgs.platformForms.微信公众号.content"},
       kOfficial},
      {"微信公众号.article", "cover", {"publishArgs.platformForms.微信公众号.cover"}, kOfficial},
      {"weixin.account.video", "cover", {account + "cover", form + "cover"}, kCover},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.field);
    // The empty schema shows that placement does not depend on the field being declared.
    auto doc = DocumentFrom("{}", c.file + ".schema.json");
    auto placement = schema::FieldPlacementFor(c.field, doc);
    EXPECT_EQ(placement.schemaPath, "businessFields." + c.field);
    EXPECT_EQ(placement.inputPaths, c.inputPaths);
    EXPECT_EQ(placement.note, c.note);
  }
  // title has no note, and the JSON then drops the note member instead of writing an empty string.
  auto plain = schema::FieldPlacementFor("title", DocumentFrom("{}", "douyin.video.schema.json"));
  auto text = core::WriteJSON(ToJson(plain), {.indent = 0});
  EXPECT_EQ(
      *text,
      R"({"schemaPath":"businessFields.title","inputPaths":["publishArgs.accountForms[].contentPublishForm.title"]})");
}

TEST(SchemaFullView, EnvelopeLines) {
  auto lines = schema::StandardEnvelopeLines(DocumentFrom("{}", "shipinhao.imageText.schema.json"),
                                             "imageText");
  EXPECT_EQ(
      lines,
      (Names{
          "action: 'publish' (固定值)",
          "publishType: 'imageText' (固定值)",
          "platforms: ['视频号'] (固定值)",
          "publishChannel: 'cloud' | 'local' (默认 cloud)",
          "publishArgs: { ... } (必填，包含 accountForms)",
          "publishArgs.accountForms[]: 账号级表单数组",
          "publishArgs.accountForms[].platformAccountId: 账号ID (必填)",
          "publishArgs.accountForms[].cover / coverKey: 账号层资源字段；若 businessFields 也出现 cover / coverKey，需要同步填写",
          "publishArgs.accountForms[].contentPublishForm: 业务字段 (必填，见 businessFields)",
          "视频号图文额外要求 publishArgs.accountForms[].cover 和 coverKey；建议与首图保持一致",
      }));
  // The extra line goes by the file name's platform part, not the registry.
  auto chinese = schema::StandardEnvelopeLines(DocumentFrom("{}", "视频号.imageText.schema.json"),
                                               "imageText");
  // Nine is the list above without its last line; the display name on the platform line is the
  // same for both spellings.
  EXPECT_EQ(chinese.size(), 9u);
  EXPECT_EQ(chinese[2], "platforms: ['视频号'] (固定值)");
  // The type line shows the argument as typed.
  EXPECT_EQ(
      schema::StandardEnvelopeLines(DocumentFrom("{}", "douyin.video.schema.json"), " video")[1],
      "publishType: ' video' (固定值)");
}

// Returns the keys in the order the object yields them, so comparing two results checks member
// order as well as presence.
Names Keys(const core::OrderedJson& object) {
  Names keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SchemaFullView, GetData) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  auto data = schema::BuildSchemaGetData(doc, "dy", "video", false);
  EXPECT_EQ(Keys(data), (Names{"businessFields", "dynamicFieldExamples", "fieldPlacements", "file",
                               "guidance", "key", "minimalTemplate", "platform",
                               "recommendedCommand", "standardStructure", "type"}));
  // The command repeats the platform as it was typed, dy, while the platform member holds the
  // resolved douyin.
  EXPECT_EQ(data["recommendedCommand"], "vmer schema fields dy video");
  EXPECT_EQ(data["platform"], "douyin");
  // One placement per business field, in the same order.
  EXPECT_EQ(Keys(data["fieldPlacements"]), Keys(data["businessFields"]));
  EXPECT_EQ(data["standardStructure"]["description"], "所有平台统一使用的标准 payload 结构");
  EXPECT_EQ(data["guidance"].size(), 5u);
  EXPECT_EQ(data["guidance"][0], "1. 优先使用 'vmer schema fields' 查看紧凑字段列表");

  // The verbose flag adds accountFormSchema, contentPublishFormSchema, fullDocument and
  // verboseNote, and keeps the other eleven members.
  auto verbose = schema::BuildSchemaGetData(doc, "dy", "video", true);
  EXPECT_EQ(Keys(verbose),
            (Names{"accountFormSchema", "businessFields", "contentPublishFormSchema",
                   "dynamicFieldExamples", "fieldPlacements", "file", "fullDocument", "guidance",
                   "key", "minimalTemplate", "platform", "recommendedCommand", "standardStructure",
                   "type", "verboseNote"}));
  EXPECT_EQ(verbose["verboseNote"],
            "完整 schema 仅用于调试，日常使用建议查看 businessFields 或使用 schema fields 命令");
  EXPECT_EQ(verbose["fullDocument"]["title"], "抖音视频 Payload");
  // The key joins platform and type, then the path inside the document after #, with accountForms
  // written without its brackets.
  EXPECT_EQ(verbose["contentPublishFormSchema"]["key"],
            "douyin/video#/publishArgs/accountForms/contentPublishForm");

  auto empty = schema::BuildSchemaGetData(DocumentFrom("{}", "douyin.video.schema.json"), "douyin",
                                          "video", false);
  // With an empty schema these three members read as null rather than as empty objects, so code
  // that iterates them has to test first.
  EXPECT_TRUE(empty["businessFields"].is_null());
  EXPECT_TRUE(empty["fieldPlacements"].is_null());
  EXPECT_TRUE(empty["dynamicFieldExamples"].is_null());
}

}  // namespace
}  // namespace vmer
