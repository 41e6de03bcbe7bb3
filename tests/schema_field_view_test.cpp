/*
 * Checks how a platform schema is turned into the field guide shown to callers: a publish payload
 * tree, flattened to paths and sorted into required, optional and complex groups. Expected lists
 * are assembled from small row builders, since the payload envelope and the media objects repeat
 * across platforms. Further tests cover what is derived from those paths: query commands, platform
 * notes and example values for dynamic fields. The last two check the full and the brief data that
 * combine these parts. Row order is part of each flat list, so a change in ordering fails as
 * surely as a changed type.
 */
#include "schema/field_view.hpp"

#include "core/json.hpp"
#include "schema/field_tree.hpp"
#include "support/json_fixture.hpp"
#include "support/schema_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vmer {
namespace {

using schema::FlatFieldView;
using testing::DocumentFrom;
using Names = std::vector<std::string>;

// Indent 0 gives output on one line, so expected values can be written as plain strings. On a
// failed write the empty result makes the caller's comparison fail too.
std::string Compact(const core::OrderedJson& value) {
  auto text = core::WriteJSON(value, {.indent = 0});
  EXPECT_TRUE(text.ok());
  return text ? *text : "";
}

// One row of an expected flat list: the path, its type, its required flag
// and the group it lands in ("-" for the fixed envelope fields).
struct FlatRow {
  std::string path;
  std::string type;
  bool required;
  std::string group;
};

// Searches the groups in the order required, optional, complex and returns the first hit. It
// cannot notice a path that sits in two groups; the size check at the end of ExpectFlatList covers
// that.
std::string GroupOf(const schema::FieldGroups& groups, const std::string& path) {
  auto in = [&](const std::vector<FlatFieldView>& list) {
    for (const auto& f : list) {
      if (f.path == path) return true;
    }
    return false;
  };
  if (in(groups.required)) return "required";
  if (in(groups.optional)) return "optional";
  if (in(groups.complex)) return "complex";
  return "-";
}

// Runs the real pipeline, from document to payload tree to flat list to groups, and compares it
// row by row with the expected list. Both order and content must match.
void ExpectFlatList(const schema::Document& doc, const std::vector<FlatRow>& rows) {
  auto flat = schema::FlattenFieldViews(schema::BuildStandardPublishFieldView(doc));
  auto groups = schema::GroupFieldsByImportance(flat);
  // Stops here on a size mismatch, because the loop indexes flat by the row number and would run
  // past its end if it were shorter.
  ASSERT_EQ(flat.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(flat[i].path, rows[i].path);
    EXPECT_EQ(flat[i].type, rows[i].type);
    EXPECT_EQ(flat[i].required, rows[i].required);
    EXPECT_EQ(GroupOf(groups, flat[i].path), rows[i].group);
  }
  // Five envelope fields belong to no group: action, platforms, publishType, clientId and
  // publishChannel. The three groups must add up to the rest, so a field that was lost or placed
  // twice changes the sum.
  EXPECT_EQ(groups.required.size() + groups.optional.size() + groups.complex.size(),
            flat.size() - 5);
}

// The account form's media objects, as flattened under a prefix.
std::vector<FlatRow> MediaRows(const std::string& path, bool required, bool video,
                               const std::string& type = "object") {
  // The required flag applies only to the object itself and, for an array, to its element row.
  // "key" and, for videos, "duration" stay required inside an optional object, meaning they are
  // needed once the object is given. An optional "images" array thus gives seven rows: the array,
  // its element, a required key and four optional fields.
  std::vector<FlatRow> rows = {{path, type, required, required ? "required" : "optional"}};
  std::string at = type == "array" ? path + "[]" : path;
  if (type == "array") rows.push_back({at, "object", required, required ? "required" : "optional"});
  // Required children come before optional ones, and each set is sorted by name. That is why
  // duration and key precede format, height, size and width.
  if (video) rows.push_back({at + ".duration", "number", true, "required"});
  rows.push_back({at + ".key", "string", true, "required"});
  for (const char* name : {"format", "height", "size", "width"}) {
    rows.push_back(
        {at + "." + name, std::string(name) == "format" ? "string" : "integer", false, "optional"});
  }
  return rows;
}

// The elements of an initializer_list are const, so rows are copied out of each part rather than
// moved.
std::vector<FlatRow> Concat(std::initializer_list<std::vector<FlatRow>> parts) {
  std::vector<FlatRow> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// kC below is built from kF, so kF must stay defined first: globals in one source file are
// initialized in order of definition.
const std::string kF = "publishArgs.accountForms[]";
const std::string kC = kF + ".contentPublishForm";

// These rows open each of the three expected lists. "platforms" is one of the ungrouped fields
// while its element "platforms[]" is grouped as required, so the array and its element cannot be
// treated alike.
std::vector<FlatRow> EnvelopeHead() {
  return {{"action", "string", true, "-"},
          {"platforms", "array", true, "-"},
          {"platforms[]", "string", true, "required"},
          {"publishArgs", "object", true, "required"},
          {"publishArgs.accountForms", "array", true, "required"},
          {kF, "object", true, "required"}};
}

// Rows that follow the account form for ordinary content types. The article test spells out its
// own tail, because there "publishArgs.content" is absent and the platform forms come in before
// "publishType".
std::vector<FlatRow> EnvelopeTail(const std::string& contentGroup, bool contentRequired) {
  return {{"publishArgs.content", "string", contentRequired, contentGroup},
          {"publishArgs.cover", "object", false, "optional"},
          {"publishArgs.coverKey", "string", false, "optional"},
          {"publishType", "string", true, "-"},
          {"clientId", "string", false, "-"},
          {"cover", "object", false, "optional"},
          {"coverKey", "string", false, "optional"},
          {"desc", "string", false, "optional"},
          {"isAppContent", "boolean", false, "optional"},
          {"isDraft", "boolean", false, "optional"},
          {"publishChannel", "string", false, "-"}};
}

// Shows that complex outranks required: "location.id" carries the required flag but is grouped as
// complex, because its path lies under a dynamic field. Children of a dynamic field follow it into
// that group, down to "shopping_cart[].data". In the account form, cover and video are required
// here, so they come before account_id, the first optional row.
TEST(SchemaFieldView, DouyinVideoFlatList) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  ExpectFlatList(doc, Concat({
                          EnvelopeHead(),
                          {{kC, "object", true, "required"},
                           {kC + ".title", "string", true, "required"},
                           {kC + ".description", "string", false, "optional"},
                           {kC + ".location", "object", false, "complex"},
                           {kC + ".location.id", "string", true, "complex"},
                           {kC + ".location.text", "string", false, "complex"},
                           {kC + ".music", "object", false, "complex"},
                           {kC + ".music.mivoraId", "string", false, "complex"},
                           {kC + ".pubType", "integer", false, "optional"},
                           {kC + ".shopping_cart", "array", false, "complex"},
                           {kC + ".shopping_cart[]", "object", false, "complex"},
                           {kC + ".shopping_cart[].data", "object", false, "complex"},
                           {kC + ".shopping_cart[].sale_title", "string", false, "complex"},
                           {kC + ".tags", "array", false, "optional"},
                           {kC + ".tags[]", "string", false, "optional"},
                           {kC + ".visibility", "string", false, "optional"}},
                          MediaRows(kF + ".cover", true, false),
                          {{kF + ".coverKey", "string", true, "required"},
                           {kF + ".platformAccountId", "string", true, "required"}},
                          MediaRows(kF + ".video", true, true),
                          {{kF + ".account_id", "string", false, "optional"}},
                          MediaRows(kF + ".horizontalCover", false, false),
                          MediaRows(kF + ".images", false, false, "array"),
                          EnvelopeTail("optional", false),
                      }));
}

// The required media depend on the content type. For an image post "images" becomes required and
// moves up between coverKey and platformAccountId, while "video" becomes optional and drops to the
// end of the account form. The schema's own required list puts pubType ahead of title in the
// content form.
TEST(SchemaFieldView, ImagePostFlatList) {
  auto doc = DocumentFrom(testing::kShipinhaoImageTextSchema, "shipinhao.imageText.schema.json");
  ExpectFlatList(doc, Concat({
                          EnvelopeHead(),
                          {{kC, "object", true, "required"},
                           {kC + ".pubType", "integer", true, "required"},
                           {kC + ".title", "string", true, "required"},
                           {kC + ".description", "string", false, "optional"},
                           {kC + ".location", "object", false, "complex"},
                           {kC + ".location.data", "object", false, "complex"},
                           {kC + ".location.isScp", "boolean", false, "complex"}},
                          MediaRows(kF + ".cover", true, false),
                          {{kF + ".coverKey", "string", true, "required"}},
                          MediaRows(kF + ".images", true, false, "array"),
                          {{kF + ".platformAccountId", "string", true, "required"},
                           {kF + ".account_id", "string", false, "optional"}},
                          MediaRows(kF + ".horizontalCover", false, false),
                          MediaRows(kF + ".video", false, true),
                          EnvelopeTail("optional", false),
                      }));
}

// Articles do not use the common content form. The account form requires nothing but
// platformAccountId, contentPublishForm is an optional object without children, and the fields of
// the schema appear under the platform forms instead. The entry for the platform is required
// although its parent is optional: once platformForms is given, it must contain that entry.
TEST(SchemaFieldView, OfficialAccountArticleFlatList) {
  auto doc =
      DocumentFrom(testing::kWeixinAccountArticleSchema, "weixin.account.article.schema.json");
  const std::string wx = "publishArgs.platformForms.微信公众号";
  ExpectFlatList(doc, Concat({
                          EnvelopeHead(),
                          {{kF + ".platformAccountId", "string", true, "required"},
                           {kF + ".account_id", "string", false, "optional"},
                           {kF + ".contentPublishForm", "object", false, "optional"}},
                          MediaRows(kF + ".cover", false, false),
                          {{kF + ".coverKey", "string", false, "optional"}},
                          MediaRows(kF + ".horizontalCover", false, false),
                          MediaRows(kF + ".images", false, false, "array"),
                          MediaRows(kF + ".video", false, true),
                          {{"publishArgs.cover", "object", false, "optional"},
                           {"publishArgs.coverKey", "string", false, "optional"},
                           {"publishArgs.platformForms", "object", false, "optional"},
                           {wx, "object", true, "required"},
                           {wx + ".articles", "array", true, "required"},
                           {wx + ".articles[]", "object", true, "required"},
                           {wx + ".articles[].content", "string", true, "required"},
                           {wx + ".articles[].cover", "object", true, "required"},
                           {wx + ".articles[].title", "string", true, "required"},
                           {wx + ".articles[].digest", "string", false, "optional"},
                           {wx + ".content", "string", false, "optional"},
                           {wx + ".pubType", "integer", false, "optional"},
                           {"publishType", "string", true, "-"},
                           {"clientId", "string", false, "-"},
                           {"cover", "object", false, "optional"},
                           {"coverKey", "string", false, "optional"},
                           {"desc", "string", false, "optional"},
                           {"isAppContent", "boolean", false, "optional"},
                           {"isDraft", "boolean", false, "optional"},
                           {"publishChannel", "string", false, "-"}},
                      }));
}

TEST(SchemaFieldView, FlatEntriesCarryEnumConstAndDefault) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  auto flat = schema::FlattenFieldViews(schema::BuildStandardPublishFieldView(doc));
  // Reading a missing path with operator[] yields an empty string, so a lost field shows up as a
  // failed comparison.
  std::map<std::string, std::string> printed;
  for (const auto& f : flat) printed[f.path] = Compact(ToJson(f));
  // A flat entry prints "required" only when it is true, as the optional fields below show. A
  // default of false is still printed, because only an absent default is left out, and enum values
  // keep the schema's order: [1,0], not sorted.
  EXPECT_EQ(printed["action"],
            R"({"path":"action","type":"string","required":true,"const":"publish"})");
  // The allowed platform value is the Chinese display name, although the file name and the key say
  // "douyin". Payloads have to carry this name.
  EXPECT_EQ(printed["platforms[]"],
            R"({"path":"platforms[]","type":"string","required":true,"enum":["抖音"]})");
  EXPECT_EQ(
      printed["publishChannel"],
      R"({"path":"publishChannel","type":"string","enum":["cloud","local"],"default":"cloud"})");
  EXPECT_EQ(printed["isDraft"], R"({"path":"isDraft","type":"boolean","default":false})");
  EXPECT_EQ(printed[kC + ".pubType"],
            R"({"path":")" + kC + R"(.pubType","type":"integer","enum":[1,0]})");
  EXPECT_EQ(printed[kC + ".tags[]"], R"({"path":")" + kC + R"(.tags[]","type":"string"})");
}

TEST(SchemaFieldView, ComplexMarkers) {
  struct Case {
    std::string path;
    bool complex;
  };
  // A marker may match inside a longer name and at any depth, as in "a.poi_location.x" or
  // "category_id". Case counts, so "Location" is not complex, and spelling counts too: "mini_app"
  // and "hot_event" match but "miniapp" and "hotEvent" do not. An empty path is not complex.
  std::vector<Case> cases = {
      {"a.location", true}, {"a.poi_location.x", true}, {"music", true},
      {"challenges", true}, {"sub_collection", true},   {"category_id", true},
      {"goods", true},      {"shopping_cart[]", true},  {"groupShopping", true},
      {"mini_app", true},   {"hot_event", true},        {"game_id", true},
      {"sync_apps", true},  {"cooperation_info", true}, {"friends", true},
      {"groups", true},     {"Location", false},        {"title", false},
      {"miniapp", false},   {"hotEvent", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(schema::IsComplexField(c.path), c.complex);
  }
}

TEST(SchemaFieldView, QueryCommandsByKind) {
  // Only the path is filled in, so these cases prove that hints depend on paths alone and not on a
  // field's type or flags.
  auto hints = [](Names paths) {
    std::vector<FlatFieldView> list;
    for (auto& p : paths) {
      FlatFieldView f;
      f.path = p;
      list.push_back(std::move(f));
    }
    return schema::BuildQueryCommandHints(list);
  };
  using Hints = std::map<std::string, std::string>;
  // Three paths give one entry, because the result is keyed by kind. "music_location" counts as a
  // location, not as music, since the location kind is matched first.
  EXPECT_EQ(hints({"x.location", "x.location.id", "x.music_location"}),
            (Hints{{"location", "vmer query locations <account_id> [--query 关键词]"}}));
  // Thirteen paths give ten commands. The two shopping paths share "goods", and sync_apps and
  // cooperation_info have no query at all.
  EXPECT_EQ(
      hints({"x.sub_collection", "x.shopping_cart", "x.group_shopping", "x.sync_apps",
             "x.cooperation_info", "x.hot_event", "x.game", "x.friends", "x.group", "x.mini_app",
             "x.category", "x.challenge", "x.music"}),
      (Hints{{"category", "vmer query categories <account_id> [--type video|article]"},
             {"challenge", "vmer query challenges <account_id> [--query 关键词] [--type video]"},
             {"collection", "vmer query collections <account_id> [--type video|article]"},
             {"friends", "vmer query friends <account_id>"},
             {"game", "vmer query games <account_id> [--query 关键词]"},
             {"goods", "vmer query goods <account_id> [--query 关键词]"},
             {"group", "vmer query groups <account_id>"},
             {"hot_event", "vmer query hot-events <account_id> [--query 关键词]"},
             {"mini_app", "vmer query miniapps <account_id> [--query 关键词]"},
             {"music", "vmer query music <account_id> [--query 关键词]"}}));
  // The first kind in table order wins: a group-shopping path is goods.
  EXPECT_EQ(hints({"x.group_shopping"}).count("group"), 0u);
  // Being complex does not imply a query: IsComplexField accepts both of these names, yet there is
  // no command to fetch their values. Code that pairs the two results must allow for a missing
  // hint.
  EXPECT_TRUE(hints({"x.sync_apps", "x.cooperation_info"}).empty());
}

// Platform names are trimmed, compared without case and accepted in Chinese or Latin form, so "
// DouYin " and "抖音" reach the same notes. The type must match exactly, and "Video" finds nothing.
// Unknown names such as "dy" give an empty list, not an error.
TEST(SchemaFieldView, PlatformNotes) {
  struct Case {
    std::string platform, type;
    size_t count;
    std::string first;
  };
  std::vector<Case> cases = {
      {"douyin", "video", 2,
       "抖音视频支持挂车(shopping_cart)、话题(challenge)、合集(collection)、热点(hot_event)等高级功能"},
      {" DouYin ", "video", 2,
       "抖音视频支持挂车(shopping_cart)、话题(challenge)、合集(collection)、热点(hot_event)等高级功能"},
      {"抖音", "imageText", 1, "抖音图文需要1-35张图片"},
      {"dy", "video", 0, ""},
      {"douyin", "Video", 0, ""},
      {"xiaohongshu", "imageText", 1, "小红书图文需要1-9张图片，支持话题标签"},
      {"小红书", "video", 1, "小红书视频支持话题和位置"},
      {"快手", "video", 1, "快手视频支持话题(challenge)和位置(location)"},
      {"bilibili", "video", 1, "B站视频需要选择分区(category)"},
      {"bilibili", "article", 0, ""},
      {"微信公众号", "article", 2,
       "公众号文章使用 publishArgs.platformForms[\"微信公众号\"].articles[] 传递文章包，而不是通用 contentPublishForm"},
      {"weixin", "imageText", 2,
       "视频号图文除了 contentPublishForm.images，还需要在 accountForms[] 层同时提供 cover 和 coverKey"},
      {"微信视频号", "video", 1, "视频号支持位置(location)和话题"},
      {"shipinghao", "video", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + "/" + c.type);
    auto notes = schema::GetPlatformSpecificNotes(c.platform, c.type);
    // Must stop the test on a mismatch, because the next check reads the first note and would
    // otherwise index an empty list.
    ASSERT_EQ(notes.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(notes[0], c.first);
    }
  }
  EXPECT_EQ(schema::GetPlatformSpecificNotes("douyin", "video")[1], "标题和描述最大长度均为30字符");
  EXPECT_EQ(schema::GetPlatformSpecificNotes("weixin.account", "article")[1],
            "公众号文章必须单平台发布；accountForms 仅用于声明目标账号");
  EXPECT_EQ(schema::GetPlatformSpecificNotes("视频号", "imageText")[1],
            "平台草稿使用 contentPublishForm.pubType=0；这不同于Mivora草稿 isDraft=true");
}

// Only fields with a known recipe get an example, so title, description, pubType and visibility
// are absent. Examples with source "query" name the command that supplies the value, and their
// command ends in "--json", unlike the plain hints tested above. The "tags" example has source
// "schema" and therefore no command. The expected text is a run of adjacent literals that join
// into one string without separators.
TEST(SchemaFieldView, DynamicExamplesForDouyin) {
  auto doc = DocumentFrom(testing::kDouyinVideoSchema, "douyin.video.schema.json");
  auto examples = schema::BuildDynamicFieldExamples(doc);
  EXPECT_EQ(
      Compact(ToJson(examples)),
      R"({"location":{"field":"location","path":"publishArgs.accountForms[].contentPublishForm.location",)"
      R"("source":"query","queryCommand":"vmer query locations <account_id> [--query 关键词] --json",)"
      R"("note":"位置对象必须完整来自查询结果，并按 schema 显示的前端表单结构回填。",)"
      R"("value":{"id":"<from query mivoraId>","raw":{"mivoraId":"<from query>","mivoraName":"<from query>",)"
      R"("raw":{"...":"copy complete raw object from query result"}},"text":"<from query mivoraName>"}},)"
      R"("music":{"field":"music","path":"publishArgs.accountForms[].contentPublishForm.music",)"
      R"("source":"query","queryCommand":"vmer query music <account_id> [--query 关键词] --json",)"
      R"("note":"音乐对象必须完整来自查询结果，保留播放地址、时长等查询返回字段以及 raw。",)"
      R"("value":{"duration":0,"mivoraId":"<from query>","mivoraName":"<from query>","playUrl":"<from query>",)"
      R"("raw":{"...":"copy complete raw object from query result"}}},)"
      R"("shopping_cart":{"field":"shopping_cart","path":"publishArgs.accountForms[].contentPublishForm.shopping_cart",)"
      R"("source":"query","queryCommand":"vmer query goods <account_id> [--query 关键词] --json",)"
      R"("note":"购物车使用顶层 sale_title/images + 内层 data；直接把商品字段扁平放在根节点会在 dry-run 中被归一化，但新 payload 应直接使用该结构。",)"
      R"("value":[{"data":{"mivoraId":"<from query>","mivoraName":"<from query>",)"
      R"("raw":{"...":"copy complete goods raw object from query result"}},)"
      R"("images":["<from query images[0]>"],"sale_title":"点击购买"}]},)"
      R"("tags":{"field":"tags","path":"publishArgs.accountForms[].contentPublishForm.tags",)"
      R"("source":"schema","note":"话题标签使用字符串数组；CLI 不会改变 tags 字段结构。description 中的 #话题 会按描述规则归一化。",)"
      R"("value":["话题1","话题2"]}})");
}

TEST(SchemaFieldView, DynamicExampleValueShapes) {
  struct Case {
    std::string schema;
    std::string field;
    std::string value;  // compact; empty: no example for the field
  };
  const std::string base =
      R"({"mivoraId":"<from query>","mivoraName":"<from query>","raw":{"...":"copy complete raw object from query result"}})";
  const std::string goods =
      R"({"mivoraId":"<from query>","mivoraName":"<from query>","raw":{"...":"copy complete goods raw object from query result"}})";
  // The value follows the shape that the schema declares, not the field name alone. A location
  // with "isScp" wraps the queried object in "data", even if "id" is declared as well; a bare
  // location takes the queried object directly. For music, a declared "id" switches the value to
  // the id and text form.
  std::vector<Case> cases = {
      {R"({"properties":{"location":{"type":"object","properties":{"isScp":{},"id":{}}}}})",
       "location", R"({"data":)" + base + R"(,"isScp":false})"},
      {R"({"properties":{"location":{"type":"object"}}})", "location", base},
      {R"({"properties":{"music":{"type":"object","properties":{"id":{}}}}})", "music",
       R"({"duration":0,"id":"<from query mivoraId>","playUrl":"<from query>","raw":)" + base +
           R"(,"text":"<from query mivoraName>"})"},
      {R"({"properties":{"shopping_cart":{"type":"array","items":{"properties":{"title":{}}}}}})",
       "shopping_cart", "[" + goods + "]"},
      {R"({"properties":{"shopping_cart":{"type":"object","properties":{"Data":{}}}}})",
       "shopping_cart",
       R"([{"data":)" + goods +
           R"(,"images":["<from query images[0]>"],"sale_title":"点击购买"}])"},
      {R"({"properties":{"shopping_cart":{"type":"array","items":{"type":"string"},"properties":{"data":{}}}}})",
       "shopping_cart", "[" + goods + "]"},
      {R"({"properties":{"groupShopping":{},"shoppingCart":{}}})", "shoppingCart",
       "[" + goods + "]"},
      {R"({"properties":{"groupShopping":{},"shoppingCart":{}}})", "groupShopping", ""},
      {R"({"properties":{"location":true,"tags":{}}})", "location", ""},
      {R"({"properties":{"tags":{}}})", "tags", R"(["话题1","话题2"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    auto examples =
        schema::BuildDynamicFieldExamples(DocumentFrom(c.schema, "x.video.schema.json"));
    auto it = examples.find(c.field);
    // An empty expected value means the field must have no example. The loop moves on here because
    // there is no entry to read a value from.
    if (c.value.empty()) {
      EXPECT_EQ(it, examples.end());
      continue;
    }
    ASSERT_NE(it, examples.end());
    EXPECT_EQ(Compact(core::OrderedJson(it->second.value)), c.value);
  }
  // Without any examples the result prints as null, not as an empty object.
  EXPECT_TRUE(ToJson(schema::BuildDynamicFieldExamples(DocumentFrom("{}", "x.video.schema.json")))
                  .is_null());
}

// Empty parts do not all look alike, and readers of this data depend on the difference: "complex"
// and "dynamicFieldExamples" are null, "queryCommands" is an empty object and "platformNotes" is
// an empty array.
TEST(SchemaFieldView, FieldsDataForASchemaWithoutComplexFields) {
  auto doc = DocumentFrom(R"({"properties":{"title":{"type":"string"}}})", "foo.video.schema.json");
  auto data = schema::BuildSchemaFieldsData(doc, "foo", "video");
  EXPECT_TRUE(data["complex"].is_null());
  EXPECT_TRUE(data["dynamicFieldExamples"].is_null());
  EXPECT_EQ(data["queryCommands"], core::OrderedJson::object());
  EXPECT_EQ(data["platformNotes"], core::OrderedJson::array());
  EXPECT_EQ(data["recommendedResponse"], "required + optional（按需查看 complex）");
  const auto& summary = data["summary"];
  EXPECT_EQ(summary["total"].get<size_t>(), data["flatFields"].size());
  // The three counts leave out the same five envelope fields that ExpectFlatList subtracts, so
  // they are added back to reach the total.
  EXPECT_EQ(summary["requiredCount"].get<size_t>() + summary["optionalCount"].get<size_t>() +
                summary["complexCount"].get<size_t>() + 5,
            summary["total"].get<size_t>());
  // Collects the keys in the order in which they are stored, which must be alphabetical. A new key
  // has to be put in its sorted place here.
  Names keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Names{"alwaysRequired", "complex", "dynamicFieldExamples", "fields",
                         "flatFields", "key", "optional", "platform", "platformNotes",
                         "queryCommands", "recommendedResponse", "required", "summary", "type"}));
}

// The short view: what every payload needs down to its innermost paths,
// what an optional object needs once given (not what an optional object
// inside it needs), a dynamic object whole with its query, and the limits.
TEST(SchemaFieldView, BriefViewOfAFixture) {
  // Each property stands for one case: title is plain and required, category is required but
  // dynamic, poster is an optional object with nested needs, stickers is an optional array of
  // objects, music is optional and dynamic, and mood has only an enum.
  auto doc = DocumentFrom(R"({"required":["title","category"],"properties":{
    "title":{"type":"string","minLength":1,"maxLength":20},
    "category":{"type":"object","required":["id"],
                "properties":{"id":{"type":"string","maxLength":9},"text":{"type":"string"}}},
    "poster":{"type":"object","required":["url","size"],"properties":{
      "url":{"type":"string"},
      "size":{"type":"object","required":["w"],"properties":{"w":{"type":"integer","minimum":1}}},
      "extra":{"type":"object","required":["k"],"properties":{"k":{"type":"string"}}}}},
    "stickers":{"type":"array","maxItems":3,
                "items":{"type":"object","required":["key"],"properties":{"key":{"type":"string"}}}},
    "music":{"type":"object","properties":{"mivoraId":{"type":"string"}}},
    "mood":{"type":"string","enum":["a","b"]}}})",
                          "foo.video.schema.json");
  // The brief data goes through text and back, so the checks see what a reader of the output would
  // get, in the Json type used by the expected values.
  const core::Json data =
      core::Json::parse(Compact(schema::BuildSchemaFieldsBriefData(doc, "foo", "video")));
  const core::Json required = data["required"];
  auto has = [&](const std::string& path) {
    return std::find(required.begin(), required.end(), path) != required.end();
  };
  EXPECT_TRUE(has(kC + ".title"));
  EXPECT_TRUE(has(kC + ".category"));
  EXPECT_TRUE(has("platforms[]"));
  EXPECT_TRUE(has(kF + ".platformAccountId"));
  // Each of these is left out for its own reason. "category.id" belongs to a dynamic object that
  // is filled in whole, "poster.url" is needed only if a poster is given, the content form and
  // "publishArgs" are containers whose inner paths are listed instead, and "action" is a fixed
  // envelope field.
  for (const std::string& path : {kC + ".category.id", kC + ".poster.url", kC,
                                  std::string("publishArgs"), std::string("action")}) {
    EXPECT_FALSE(has(path)) << path;
  }
  // The required "size" object is replaced by its innermost required path, "size.w". The result is
  // sorted by path, so it comes before "url" although the schema names "url" first.
  EXPECT_EQ(data["optionalObjects"][kC + ".poster"],
            core::Json({kC + ".poster.size.w", kC + ".poster.url"}));
  EXPECT_EQ(data["optionalObjects"][kC + ".stickers"], core::Json({kC + ".stickers[].key"}));
  // Music is covered by its query, so it is not listed as an optional object. "poster.extra" gets
  // no entry of its own either, and its required "k" is missing from the poster list above.
  EXPECT_FALSE(data["optionalObjects"].contains(kC + ".music"));
  EXPECT_FALSE(data["optionalObjects"].contains(kC + ".poster.extra"));
  // Both dynamic fields are listed, whether required or not, each with the same command text that
  // BuildQueryCommandHints gives. Pairs of strings in this brace list form an object, whereas the
  // plain list of strings for the poster forms an array.
  EXPECT_EQ(
      data["dynamicFields"],
      core::Json({{kC + ".category", "vmer query categories <account_id> [--type video|article]"},
                  {kC + ".music", "vmer query music <account_id> [--query 关键词]"}}));
  // The wording depends on which bounds exist: both give a range, a lone maximum gives "≤" and a
  // lone minimum gives "≥". The leading word tells string length, item count and numeric value
  // apart. Limits are also given for optional fields and for paths nested in optional objects,
  // such as the poster's width.
  EXPECT_EQ(data["limits"][kC + ".title"], "length 1-20");
  EXPECT_EQ(data["limits"][kC + ".stickers"], "items ≤ 3");
  EXPECT_EQ(data["limits"][kC + ".poster.size.w"], "value ≥ 1");
  EXPECT_EQ(data["limits"][kC + ".mood"], "one of a, b");
  // A dynamic object's inside is its query's.
  EXPECT_FALSE(data["limits"].contains(kC + ".category.id"));
  EXPECT_EQ(data["platformNotes"], core::Json::array());
  EXPECT_EQ(data["brief"], true);
  EXPECT_EQ(data["key"], "foo/video");
}

}  // namespace
}  // namespace vmer
