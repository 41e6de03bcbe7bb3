/*
 * Checks how placeholder payloads are generated from a schema, first for one property and then for
 * whole documents. ValueRules turns a property schema into a view and the view into an optional
 * value, where no value means the property is left out. Templates builds two payloads from the
 * same document, the init template and the minimal skeleton, and compares each with its expected
 * text. Both tests compare compact JSON, so member order and placeholder wording matter; the
 * expected objects list their keys in sorted order.
 */
#include "schema/template.hpp"

#include "core/json.hpp"
#include "support/json_fixture.hpp"
#include "support/schema_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

using testing::DocumentFrom;

// Uses EXPECT because ASSERT needs a function returning void. A failed write is recorded and gives
// empty text, so the caller's comparison still runs.
std::string Compact(const core::Json& value) {
  auto text = core::WriteJSON(value, {.indent = 0});
  EXPECT_TRUE(text.ok());
  return text ? *text : "";
}

TEST(SchemaTemplate, ValueRules) {
  struct Case {
    std::string property;  // the property schema
    // An optional property is left out unless a const, a default or an enum gives it a value: the
    // optional enum public, private yields public.
    bool required;
    std::string value;  // compact template value; empty: left out
  };
  // Sources are tried in the order const, default, first enum entry, then a placeholder by type.
  // With enum 1, 0 and default 0 the value is 0, and const false beats default 1. A null const or
  // default and an empty enum count as not set, but an empty string const is a real value. A null
  // type, a list of types or no type falls back to the name in angle brackets. An array gets one
  // element here when its items have an enum or a default, and otherwise stays empty.
  std::vector<Case> cases = {
      {R"({"type":"string"})", true, R"("<title>")"},
      {R"({"type":"string"})", false, ""},
      {R"({"type":"string","enum":["public","private"]})", false, R"("public")"},
      {R"({"type":"string","enum":[]})", true, R"("<title>")"},
      {R"({"type":"integer","enum":[1,0],"default":0})", false, "0"},
      {R"({"type":"integer","const":false,"default":1})", false, "false"},
      {R"({"type":"string","const":null,"default":null})", true, R"("<title>")"},
      {R"({"type":"string","const":""})", false, R"("")"},
      {R"({"type":"number"})", true, "0"},
      {R"({"type":"integer"})", true, "0"},
      {R"({"type":"boolean"})", true, "false"},
      {R"({"type":"null"})", true, R"("<title>")"},
      {R"({"type":["string","null"]})", true, R"("<title>")"},
      {R"({})", true, R"("<title>")"},
      {R"({"type":"object"})", true, "{}"},
      {R"({"type":"object","required":["id"],"properties":{"id":{"type":"string"},"text":{"type":"string"}}})",
       true, R"({"id":"<id>"})"},
      {R"({"type":"object","required":["id"],"properties":{"id":{"type":"string"}}})", false, ""},
      {R"({"type":"object","required":["a"],"properties":{"a":{"type":"object","required":["b"],"properties":{"b":{"type":"integer"}}}}})",
       true, R"({"a":{"b":0}})"},
      {R"({"type":"array","items":{"type":"string"}})", true, "[]"},
      {R"({"type":"array"})", true, "[]"},
      {R"({"type":"array","items":{"type":"string","enum":["x","y"]}})", true, R"(["x"])"},
      {R"({"type":"array","items":{"type":"object","required":["k"],"properties":{"k":{}}}})", true,
       "[]"},
      {R"({"type":"array","items":{"default":{"k":1}}})", true, R"([{"k":1}])"},
      {R"({"type":"array","default":[]})", false, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property + (c.required ? " required" : ""));
    // Required is passed in separately because JSON Schema lists it on the parent object, not in
    // the property's own schema.
    auto view = schema::BuildPropertyView(testing::ParseFixture(c.property), c.required);
    auto value = schema::BuildTemplateValue("title", view);
    // An empty expectation can stand for no value, since a written empty string is still two quote
    // characters.
    if (c.value.empty()) {
      EXPECT_FALSE(value.has_value());
    } else {
      // ASSERT, because the next line dereferences the optional; a failure here ends the whole
      // test, so later rows do not run.
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(Compact(*value), c.value);
    }
  }
}

constexpr const char* kImage =
    R"({"format":"<png|jpg|jpeg|webp>","height":0,"key":"<从 vmer upload 获取>","size":0,"width":0})";
constexpr const char* kVideo =
    R"({"duration":0,"format":"<mp4|mov>","height":0,"key":"<从 vmer upload 获取>","size":0,"width":0})";

// Continues the search after the inserted text, so a replacement that contains the searched word
// is not expanded again. The searched text must not be empty, as it would match at every position
// and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Compact JSON with IMAGE and VIDEO standing for the media placeholders.
std::string Expand(const std::string& text) {
  // Matching is case-sensitive, so keys such as images and video and the type imageText stay as
  // they are.
  return Replace(Replace(text, "IMAGE", kImage), "VIDEO", kVideo);
}

TEST(SchemaTemplate, Templates) {
  struct Case {
    std::string schema;
    // The result takes its platform and type from this name: Foo.custom gives platform Foo and
    // type custom, with no media placeholders.
    std::string file;
    std::string init;     // publish init template
    std::string minimal;  // schema get skeleton
  };
  // In each row init carries publishChannel and minimal does not, and the account ID hint differs.
  // The rows also fix where a value lands: for toutiaohao the required content moves out of the
  // form to publishArgs.content, while for the official account the form sits under platformForms,
  // with one sample article in init and an empty list in minimal. A declared horizontalCover is
  // added at account level although it is optional.
  std::vector<Case> cases = {
      {testing::kDouyinVideoSchema, "douyin.video.schema.json",
       R"({"action":"publish","platforms":["抖音"],"publishArgs":{"accountForms":[{"contentPublishForm":)"
       R"({"pubType":1,"title":"<title>","visibility":"public"},"cover":IMAGE,"coverKey":"<与 cover.key 一致>",)"
       R"("platformAccountId":"<platformAccountId>","video":VIDEO}]},"publishChannel":"cloud","publishType":"video"})",
       R"({"action":"publish","platforms":["抖音"],"publishArgs":{"accountForms":[{"contentPublishForm":)"
       R"({"cover":{},"title":"<title>","video":{}},"cover":IMAGE,"coverKey":"<与 cover.key 一致>",)"
       R"("platformAccountId":"<从 accounts list 获取>","video":VIDEO}]},"publishType":"video"})"},
      {R"({"properties":{"horizontalCover":{"type":"object"}}})", "douyin.video.schema.json",
       R"({"action":"publish","platforms":["抖音"],"publishArgs":{"accountForms":[{"contentPublishForm":{},)"
       R"("cover":IMAGE,"coverKey":"<与 cover.key 一致>","horizontalCover":IMAGE,)"
       R"("platformAccountId":"<platformAccountId>","video":VIDEO}]},"publishChannel":"cloud","publishType":"video"})",
       R"({"action":"publish","platforms":["抖音"],"publishArgs":{"accountForms":[{"contentPublishForm":{},)"
       R"("cover":IMAGE,"coverKey":"<与 cover.key 一致>","horizontalCover":IMAGE,)"
       R"("platformAccountId":"<从 accounts list 获取>","video":VIDEO}]},"publishType":"video"})"},
      {testing::kShipinhaoImageTextSchema, "shipinhao.imageText.schema.json",
       R"({"action":"publish","platforms":["视频号"],"publishArgs":{"accountForms":[{"contentPublishForm":)"
       R"({"pubType":1,"title":"<title>"},"cover":IMAGE,"coverKey":"<与 cover.key 一致>","images":[IMAGE],)"
       R"("platformAccountId":"<platformAccountId>"}]},"publishChannel":"cloud","publishType":"imageText"})",
       R"({"action":"publish","platforms":["视频号"],"publishArgs":{"accountForms":[{"contentPublishForm":)"
       R"({"cover":{"key":"<key>"},"coverKey":"<coverKey>","images":[],"pubType":1,"title":"<title>"},)"
       R"("cover":IMAGE,"coverKey":"<与 cover.key 一致>","images":[IMAGE],)"
       R"("platformAccountId":"<从 accounts list 获取>"}]},"publishType":"imageText"})"},
      {testing::kWeixinAccountArticleSchema, "weixin.account.article.schema.json",
       R"({"action":"publish","desc":"<desc>","platforms":["微信公众号"],"publishArgs":{"accountForms":[)"
       R"({"platformAccountId":"<platformAccountId>"}],)"
       R"("platformForms":{"微信公众号":{"articles":[{"content":"<content>","cover":{},"title":"<title>"}],)"
       R"("pubType":1}}},"publishChannel":"cloud","publishType":"article"})",
       R"({"action":"publish","desc":"<任务描述>","platforms":["微信公众号"],"publishArgs":{"accountForms":[)"
       R"({"platformAccountId":"<从 accounts list 获取>","platformName":"微信公众号"}],)"
       R"("platformForms":{"微信公众号":{"articles":[]}}},"publishType":"article"})"},
      {R"({"required":["title","content","cover"],"properties":{"title":{"type":"string"},"content":{"type":"string"},"cover":{"type":"object"}}})",
       "toutiaohao.article.schema.json",
       R"({"action":"publish","desc":"<desc>","platforms":["头条号"],"publishArgs":{"accountForms":[)"
       R"({"contentPublishForm":{"cover":{},"title":"<title>"},"platformAccountId":"<platformAccountId>"}],)"
       R"("content":"<content>"},"publishChannel":"cloud","publishType":"article"})",
       R"({"action":"publish","desc":"<任务描述>","platforms":["头条号"],"publishArgs":{"accountForms":[)"
       R"({"contentPublishForm":{"cover":{},"title":"<title>"},"platformAccountId":"<从 accounts list 获取>"}],)"
       R"("content":"<从正文生成>"},"publishType":"article"})"},
      {"{}", "Foo.custom.schema.json",
       R"({"action":"publish","platforms":["Foo"],"publishArgs":{"accountForms":[{"contentPublishForm":{},)"
       R"("platformAccountId":"<platformAccountId>"}]},"publishChannel":"cloud","publishType":"custom"})",
       R"({"action":"publish","platforms":["Foo"],"publishArgs":{"accountForms":[{"contentPublishForm":{},)"
       R"("platformAccountId":"<从 accounts list 获取>"}]},"publishType":"custom"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = DocumentFrom(c.schema, c.file);
    EXPECT_EQ(Compact(schema::BuildPayloadTemplate(doc)), Expand(c.init));
    EXPECT_EQ(Compact(schema::BuildMinimalPayloadTemplate(doc)), Expand(c.minimal));
  }
}

}  // namespace
}  // namespace vmer
