/*
 * Checks how a platform's form schema becomes the tree of views for a whole publish payload. A
 * test builds a document from schema text and a file name, passes it to
 * BuildStandardPublishFieldView or a narrower builder, and reads the result through dotted paths.
 * At finds a node, Keys lists one level, and ExpectNodes compares nodes with compact JSON, so the
 * order of printed attributes is checked too. The file name matters as much as the text, because
 * the expected platform and publish type come from it.
 */
#include "schema/field_tree.hpp"

#include "core/json.hpp"
#include "support/schema_fixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vmer {
namespace {

using schema::PropertyView;
using schema::PropertyViews;
using testing::DocumentFrom;
using Names = std::vector<std::string>;

// A failed write is recorded by the EXPECT, which does not stop the test, so the empty string
// returned then avoids reading an absent value.
std::string Compact(const core::OrderedJson& value) {
  auto text = core::WriteJSON(value, {.indent = 0});
  EXPECT_TRUE(text.ok());
  return text ? *text : "";
}

// The view at a dotted path; "[]" after a name steps into its items.
const PropertyView* At(const PropertyViews& views, const std::string& path) {
  // The pointers walk the caller's tree without copying, so the result is valid only while that
  // tree lives. For publishArgs.accountForms[] the first part moves level to the properties of
  // publishArgs; the second is looked up as accountForms and then replaced by its items view,
  // whose properties form the next level.
  const PropertyViews* level = &views;
  const PropertyView* view = nullptr;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '.')) {
    bool element = part.ends_with("[]");
    if (element) part.resize(part.size() - 2);
    auto it = level->find(part);
    if (it == level->end()) return nullptr;
    view = &it->second;
    if (element) {
      if (!view->items) return nullptr;
      view = view->items.get();
    }
    level = &view->properties;
  }
  // Still null for an empty path, since getline then yields no part.
  return view;
}

Names Keys(const PropertyViews& views) {
  Names names;
  for (const auto& [name, view] : views) names.push_back(name);
  return names;
}

struct NodeCase {
  std::string path;
  std::string json;  // compact view; empty: the node must be absent
};

// ASSERT_NE leaves only this helper, not the calling test: a missing node skips the remaining
// cases of its list, while checks after the call still run. The macro needs the return type to
// stay void.
void ExpectNodes(const PropertyViews& tree, const std::vector<NodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PropertyView* view = At(tree, c.path);
    // Absence is a real expectation: it shows that a field was moved and not merely copied to its
    // new place.
    if (c.json.empty()) {
      EXPECT_EQ(view, nullptr);
      continue;
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Compact(ToJson(*view)), c.json);
  }
}

// The comparison is on text, so attributes and property names must stand in printing order. An
// optional property has no required attribute, rather than a false one.
const char* kImage =
    R"({"type":"object","properties":{"format":{"type":"string"},"height":{"type":"integer"},)"
    R"("key":{"type":"string","required":true},"size":{"type":"integer"},"width":{"type":"integer"}}})";

// Inserts after the 16 characters of the opening type attribute, before the comma that leads to
// properties, because required is printed directly after type. kImage has to keep that prefix for
// the offset to fit.
std::string RequiredImage() {
  std::string s = kImage;
  return s.insert(std::string(R"({"type":"object")").size(), R"(,"required":true)");
}

constexpr const char* kForm = "publishArgs.accountForms[]";

// For this video schema, video, cover and coverKey are required on the account form, while images
// and horizontalCover are listed there as optional. The cases with empty JSON check that video and
// cover do not show up again under contentPublishForm.
TEST(SchemaFieldTree, DouyinVideo) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  PropertyViews tree = schema::BuildStandardPublishFieldView(doc);
  EXPECT_EQ(Keys(tree),
            (Names{"action", "clientId", "cover", "coverKey", "desc", "isAppContent", "isDraft",
                   "platforms", "publishArgs", "publishChannel", "publishType"}));
  EXPECT_EQ(Keys(At(tree, "publishArgs")->properties),
            (Names{"accountForms", "content", "cover", "coverKey"}));
  EXPECT_EQ(Keys(At(tree, kForm)->properties),
            (Names{"account_id", "contentPublishForm", "cover", "coverKey", "horizontalCover",
                   "images", "platformAccountId", "video"}));
  EXPECT_EQ(Keys(At(tree, std::string(kForm) + ".contentPublishForm")->properties),
            (Names{"description", "location", "music", "pubType", "shopping_cart", "tags", "title",
                   "visibility"}));
  std::string f = kForm;
  ExpectNodes(
      tree,
      {
          {"action", R"({"type":"string","required":true,"const":"publish"})"},
          {"publishType", R"({"type":"string","required":true,"const":"video"})"},
          {"platforms",
           R"({"type":"array","required":true,"minItems":1,"items":{"type":"string","enum":["抖音"]}})"},
          {"publishChannel", R"({"type":"string","default":"cloud","enum":["cloud","local"]})"},
          {"clientId", R"({"type":"string"})"},
          {"cover", R"({"type":"object"})"},
          {"coverKey", R"({"type":"string"})"},
          {"desc", R"({"type":"string"})"},
          {"isDraft", R"({"type":"boolean","default":false})"},
          {"isAppContent", R"({"type":"boolean","default":false})"},
          {"publishArgs.content", R"({"type":"string"})"},
          {"publishArgs.cover", R"({"type":"object"})"},
          {"publishArgs.coverKey", R"({"type":"string"})"},
          {"publishArgs.platformForms", ""},
          {f + ".platformAccountId", R"({"type":"string","required":true})"},
          {f + ".account_id", R"({"type":"string"})"},
          {f + ".video",
           R"({"type":"object","required":true,"properties":{"duration":{"type":"number","required":true},)"
           R"("format":{"type":"string"},"height":{"type":"integer"},"key":{"type":"string","required":true},)"
           R"("size":{"type":"integer"},"width":{"type":"integer"}}})"},
          {f + ".images", std::string(R"({"type":"array","items":)") + kImage + "}"},
          {f + ".cover", RequiredImage()},
          {f + ".coverKey", R"({"type":"string","required":true})"},
          {f + ".horizontalCover", kImage},
          {f + ".contentPublishForm.title", R"({"type":"string","required":true,"maxLength":30})"},
          {f + ".contentPublishForm.location",
           R"({"type":"object","properties":{"id":{"type":"string","required":true},"text":{"type":"string"}}})"},
          {f + ".contentPublishForm.video", ""},
          {f + ".contentPublishForm.cover", ""},
      });
  // The accountForms view itself, without its (checked) items.
  PropertyView accountForms = *At(tree, "publishArgs.accountForms");
  // Works on a copy, so dropping the items leaves the tree intact; the checks below still step
  // through [] into them.
  accountForms.items.reset();
  EXPECT_EQ(Compact(ToJson(accountForms)), R"({"type":"array","required":true,"minItems":1})");
  EXPECT_EQ(At(tree, kForm)->type, "object");
  // The item view has no required flag of its own, although the array around it does.
  EXPECT_FALSE(At(tree, kForm)->required);
  EXPECT_TRUE(At(tree, f + ".contentPublishForm")->required);
}

// No required list names horizontalCover here, yet declaring it makes it required on the account
// form, and its bare object type is expanded to the image shape. The title, equally unlisted,
// stays optional in contentPublishForm.
TEST(SchemaFieldTree, HorizontalCoverInTheSchemaIsRequiredOnTheAccountForm) {
  auto doc = DocumentFrom(
      R"({"properties":{"title":{"type":"string"},"horizontalCover":{"type":"object"}}})",
      "douyin.video.schema.json");
  PropertyViews tree = schema::BuildStandardPublishFieldView(doc);
  std::string f = kForm;
  ExpectNodes(tree, {{f + ".horizontalCover", RequiredImage()},
                     {f + ".contentPublishForm.horizontalCover", ""},
                     {f + ".contentPublishForm.title", R"({"type":"string"})"}});
}

// The reverse of the video case: images becomes required with minItems 1 and video drops to
// optional. The key and duration inside video keep their required flags, which say what a given
// video must contain, not that one must be given.
TEST(SchemaFieldTree, ImagePostMovesItsResourcesToTheAccountForm) {
  auto doc = DocumentFrom(testing::kShipinhaoImageTextSchema, "shipinhao.imageText.schema.json");
  PropertyViews tree = schema::BuildStandardPublishFieldView(doc);
  std::string f = kForm;
  EXPECT_EQ(Keys(At(tree, f + ".contentPublishForm")->properties),
            (Names{"description", "location", "pubType", "title"}));
  ExpectNodes(
      tree,
      {
          {"platforms[]", R"({"type":"string","enum":["视频号"]})"},
          {"publishType", R"({"type":"string","required":true,"const":"imageText"})"},
          {f + ".images",
           std::string(R"({"type":"array","required":true,"minItems":1,"items":)") + kImage + "}"},
          {f + ".video",
           R"({"type":"object","properties":{"duration":{"type":"number","required":true},)"
           R"("format":{"type":"string"},"height":{"type":"integer"},"key":{"type":"string","required":true},)"
           R"("size":{"type":"integer"},"width":{"type":"integer"}}})"},
          {f + ".cover", RequiredImage()},
          {f + ".coverKey", R"({"type":"string","required":true})"},
          {f + ".horizontalCover", kImage},
          {f + ".contentPublishForm.pubType",
           R"({"type":"integer","required":true,"default":1,"enum":[1,0]})"},
          {"publishArgs.content", R"({"type":"string"})"},
      });
}

// Here content leaves contentPublishForm for publishArgs.content and keeps the required flag the
// schema gives it. Cover behaves differently from the video and image cases: it stays in
// contentPublishForm and is also offered, as optional, on the account form.
TEST(SchemaFieldTree, ArticleTextLivesInPublishArgs) {
  auto doc = DocumentFrom(
      R"({"required":["title","content"],"properties":{"title":{"type":"string"},"content":{"type":"string"},"cover":{"type":"object"}}})",
      "toutiaohao.article.schema.json");
  PropertyViews tree = schema::BuildStandardPublishFieldView(doc);
  std::string f = kForm;
  EXPECT_EQ(Keys(At(tree, f + ".contentPublishForm")->properties), (Names{"cover", "title"}));
  ExpectNodes(tree, {
                        {"publishArgs.content", R"({"type":"string","required":true})"},
                        {f + ".cover", kImage},
                        {f + ".coverKey", R"({"type":"string"})"},
                        {f + ".images", std::string(R"({"type":"array","items":)") + kImage + "}"},
                    });
}

// Both file names must lead to the same tree. The whole schema goes under platformForms, keyed by
// the platform's Chinese name, so publishArgs has no content and contentPublishForm is left as an
// optional object without properties.
TEST(SchemaFieldTree, OfficialAccountArticle) {
  for (const char* file :
       {"weixin.account.article.schema.json", "微信公众号.article.schema.json"}) {
    SCOPED_TRACE(file);
    auto doc = DocumentFrom(testing::kWeixinAccountArticleSchema, file);
    EXPECT_TRUE(schema::IsOfficialAccountArticle(doc));
    PropertyViews tree = schema::BuildStandardPublishFieldView(doc);
    std::string f = kForm;
    EXPECT_EQ(Keys(At(tree, "publishArgs")->properties),
              (Names{"accountForms", "cover", "coverKey", "platformForms"}));
    ExpectNodes(tree, {
                          {"platforms[]", R"({"type":"string","enum":["微信公众号"]})"},
                          {"publishArgs.content", ""},
                          {f + ".contentPublishForm", R"({"type":"object"})"},
                          {"publishArgs.platformForms.微信公众号.pubType",
                           R"({"type":"integer","const":1})"},
                          {"publishArgs.platformForms.微信公众号.content", R"({"type":"string"})"},
                      });
    const PropertyView* official = At(tree, "publishArgs.platformForms.微信公众号");
    ASSERT_NE(official, nullptr);
    EXPECT_EQ(official->type, "object");
    EXPECT_TRUE(official->required);
    // Nothing is moved out for this type, so the printed properties must equal those of the source
    // document.
    EXPECT_EQ(Compact(ToJson(official->properties)), Compact(ToJson(doc.properties)));
    EXPECT_EQ(Keys(At(tree, "publishArgs.platformForms")->properties), Names{"微信公众号"});
    EXPECT_FALSE(At(tree, "publishArgs.platformForms")->required);
  }
  // An article for the official account's video sibling is an ordinary one.
  auto other = DocumentFrom(testing::kWeixinAccountArticleSchema, "weixin.article.schema.json");
  // Platform and type must both match: weixin alone is a different platform, and weixin.account
  // with video a different type.
  EXPECT_FALSE(schema::IsOfficialAccountArticle(other));
  auto video = DocumentFrom("{}", "weixin.account.video.schema.json");
  EXPECT_FALSE(schema::IsOfficialAccountArticle(video));
}

// The leading part of the file name gives the platform. A known key and its Chinese name produce
// the same enum value, while an unknown one such as Foo is kept as written, capital included.
TEST(SchemaFieldTree, PlatformNameFromTheFileName) {
  for (const char* file : {"douyin.video.schema.json", "抖音.video.schema.json"}) {
    SCOPED_TRACE(file);
    PropertyViews tree = schema::BuildStandardPublishFieldView(DocumentFrom("{}", file));
    ExpectNodes(tree, {{"platforms[]", R"({"type":"string","enum":["抖音"]})"}});
  }
  PropertyViews unknown =
      schema::BuildStandardPublishFieldView(DocumentFrom("{}", "Foo.video.schema.json"));
  ExpectNodes(unknown, {{"platforms[]", R"({"type":"string","enum":["Foo"]})"}});
}

// The business form exists and is required even with nothing to put in it; an empty property map
// is left out of the printed view.
TEST(SchemaFieldTree, SchemaWithoutProperties) {
  PropertyViews tree =
      schema::BuildStandardPublishFieldView(DocumentFrom("{}", "douyin.video.schema.json"));
  ExpectNodes(
      tree, {{std::string(kForm) + ".contentPublishForm", R"({"type":"object","required":true})"}});
}

// The three builders share a source but differ in detail: the whole payload accepts additional
// properties and the business form does not. The payload's required names are expected in an order
// that is not alphabetical.
TEST(SchemaFieldTree, WholePayloadDocuments) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  auto whole = schema::BuildStandardPublishSchema(doc);
  EXPECT_EQ(whole.title, "抖音视频 Payload");
  EXPECT_EQ(whole.key, "douyin/video");
  EXPECT_EQ(whole.file, "schemas/platforms/douyin.video.schema.json");
  EXPECT_EQ(whole.required, (Names{"action", "publishType", "platforms", "publishArgs"}));
  EXPECT_TRUE(whole.additionalProperties);
  EXPECT_EQ(Compact(ToJson(whole.properties)),
            Compact(ToJson(schema::BuildStandardPublishFieldView(doc))));
  EXPECT_EQ(schema::BuildStandardPublishSchema(DocumentFrom("{}", "x.video.schema.json")).title,
            " Payload");

  auto form = schema::BuildContentPublishFormSchema(doc);
  EXPECT_EQ(form.key, "douyin/video#/publishArgs/accountForms/contentPublishForm");
  EXPECT_EQ(form.title, "抖音视频");
  EXPECT_FALSE(form.additionalProperties);
  EXPECT_EQ(form.required, Names{"title"});
  EXPECT_EQ(Keys(form.properties), (Names{"description", "location", "music", "pubType",
                                          "shopping_cart", "tags", "title", "visibility"}));

  auto account = schema::BuildAccountFormSchema(doc);
  // A reference into account.properties, so its last use has to come before the erase below.
  const PropertyView& business = account.properties.at("contentPublishForm");
  EXPECT_EQ(business.type, "object");
  EXPECT_TRUE(business.required);
  EXPECT_EQ(Compact(ToJson(business.properties)), Compact(ToJson(form.properties)));
  account.properties.erase("contentPublishForm");
  // Unlike in the tree, cover and video are bare objects here, neither expanded nor required, and
  // horizontalCover is missing.
  EXPECT_EQ(Compact(ToJson(account)),
            R"({"type":"object","required":true,"properties":{"account_id":{"type":"string"},)"
            R"("cover":{"type":"object"},"coverKey":{"type":"string"},"images":{"type":"array"},)"
            R"("platformAccountId":{"type":"string","required":true},"video":{"type":"object"}}})");

  auto official = schema::BuildAccountFormSchema(
      DocumentFrom(testing::kWeixinAccountArticleSchema, "weixin.account.article.schema.json"));
  EXPECT_EQ(Compact(ToJson(official.properties.at("contentPublishForm"))), R"({"type":"object"})");
  EXPECT_EQ(
      schema::BuildContentPublishFormSchema(
          DocumentFrom(testing::kWeixinAccountArticleSchema, "weixin.account.article.schema.json"))
          .properties.size(),
      0u);
}

// Sorted keys put the required names first and the optional ones after, each part by name:
// description follows title because it is optional. Resource keys are looked up by the exact type,
// so Video gives none.
TEST(SchemaFieldTree, KeyOrders) {
  auto doc = DocumentFrom(testing::kShipinhaoImageTextSchema, "shipinhao.imageText.schema.json");
  EXPECT_EQ(schema::RequiredPropertyKeys(doc.properties),
            (Names{"cover", "coverKey", "images", "pubType", "title"}));
  EXPECT_EQ(schema::SortedPropertyKeys(doc.properties),
            (Names{"cover", "coverKey", "images", "pubType", "title", "description", "location"}));
  EXPECT_EQ(schema::RequiredPropertyKeys({}), Names{});
  EXPECT_EQ(schema::AccountLevelResourceKeys("video"),
            (Names{"video", "cover", "coverKey", "horizontalCover"}));
  EXPECT_EQ(schema::AccountLevelResourceKeys("imageText"), (Names{"images", "cover", "coverKey"}));
  EXPECT_EQ(schema::AccountLevelResourceKeys("Video"), Names{});
  // An unknown key in the exclusion list is ignored: only cover is dropped, the size falls by one,
  // and the source map keeps its entry.
  PropertyViews clone = schema::ClonePropertyViewsWithoutKeys(doc.properties, {"cover", "nope"});
  EXPECT_EQ(clone.count("cover"), 0u);
  EXPECT_EQ(doc.properties.count("cover"), 1u);
  EXPECT_EQ(clone.size(), doc.properties.size() - 1);
}

}  // namespace
}  // namespace vmer
