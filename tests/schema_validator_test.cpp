/*
 * Exercises the payload validator from the choice of the form to check down to the exact error
 * lines. ValidatePayload gets a parsed schema and payload, picks the account forms, the
 * official-account form or the payload itself, and returns its findings as ordered text; an empty
 * list means a valid payload. For articles it may first write content into the account forms, so
 * the payload passed in can change. ValidateStrictTest adds the step before that: it writes schema
 * files into a temporary folder and lets a Validator find and read the one for a platform and
 * type.
 */
#include "schema/validator.hpp"

#include "core/json.hpp"
#include "support/json_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vmer::core::Json;
using vmer::schema::NewValidator;
using vmer::schema::ValidatePayload;
using Lines = std::vector<std::string>;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

// One row of the table. The pointers own nothing, so the text behind them has to outlive the rows;
// literals do, and so does titleSchema, which is declared ahead of the table.
struct Case {
  const char* name;
  // A keyword with an unexpected shape is ignored, not reported: type as a list, enum or required
  // as a string, items as an array, additionalProperties as an object. Limits apply to the kind of
  // value they fit, so minLength says nothing about the number 3.
  const char* schema;
  // Null stands for the standard payload built in the loop. Otherwise the text decides what is
  // checked: nested publishArgs are unwrapped, and account forms with a contentPublishForm are
  // checked under their original index. Without such a form, the inner publishArgs or the bare
  // payload is checked as one form. In an accountForms list of 1 and a form, the error therefore
  // names accountForms[1].
  const char* payload;
  // Compared in order: missing required fields first, in the schema's order, then the payload's
  // members in byte order, with unexpected fields mixed in between nested errors. Required z, y
  // and members d, c, b, a give lines for z, y, a, b, c, d.
  Lines want;
  // For weixin.account or 微信公众号, article content is not copied into the account forms. Separately,
  // an object under platformForms is checked instead of the account forms, even in a douyin row.
  // The Chinese key is tried first, then weixin.account if the former is not an object, and the
  // label shows the Chinese name either way.
  const char* platform = "douyin";
  // Content is copied for article, and not when it is whitespace, the wide ideographic space
  // included. The copy fills forms without content: 四个汉字 lands in the empty form and breaks
  // maxLength 3, while the form holding ok keeps its own.
  const char* type = "video";
};

// A standard payload with the given account forms.
std::string Standard(const std::string& forms) {
  return R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":)" +
         forms + "}}";
}

// const and enum compare text forms, not JSON types: the number 1 matches the enum entry "1", and
// const 1000000 matches the string 1e+06. Messages print the same text form.
TEST(SchemaValidator, Table) {
  const std::string titleSchema =
      R"({"type":"object","required":["title"],"properties":{"title":{"type":"string","maxLength":30}}})";
  // A failed type ends the checks of that node, so its const, enum and limits stay silent. integer
  // takes whole numbers within the signed 64-bit range: -9223372036854775808 passes and
  // 9223372036854775808 fails. In a closed object coverKey and publishContentId are tolerated. A
  // child's label is the parent's without trailing slashes, plus a slash and the name, so under
  // member a/ the child b is reported as /a/b.
  const std::vector<Case> cases = {
      {"second form misses a required title",
       titleSchema.c_str(),
       nullptr,  // filled below
       {"accountForms[1].contentPublishForm: /: missing required field \"title\""}},
      {"null form under an object schema stops at the type",
       titleSchema.c_str(),
       R"({"publishArgs":{"accountForms":[{"contentPublishForm":null}]}})",
       {"accountForms[0].contentPublishForm: /: expected object"}},
      {"too long title",
       titleSchema.c_str(),
       R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"title":"1234567890123456789012345678901"}}]}})",
       {"accountForms[0].contentPublishForm: /title: must NOT have more than 30 characters"}},
      {"size, width and height are never missing",
       R"({"required":["size","width","height","key"]})",
       R"({"key":"k"})",
       {}},
      {"resource metadata skipped but others reported",
       R"({"required":["size","key",1,null]})",
       R"({})",
       {"/: missing required field \"key\"", "/: missing required field \"1\"",
        "/: missing required field \"<nil>\""}},
      {"a key holding null counts as present",
       R"({"required":["title"]})",
       R"({"title":null})",
       {}},
      {"closed object tolerates tool fields and reports others",
       R"({"type":"object","additionalProperties":false,"properties":{"title":{}}})",
       R"({"coverKey":"k","foo":1,"title":"t","zeta":true,"publishContentId":"x"})",
       {"/: unexpected field \"foo\" (not in schema)",
        "/: unexpected field \"zeta\" (not in schema)"}},
      {"open object by default", R"({"properties":{"title":{}}})", R"({"foo":1})", {}},
      {"additionalProperties true", R"({"additionalProperties":true})", R"({"foo":1})", {}},
      {"additionalProperties as an object is ignored",
       R"({"additionalProperties":{"type":"string"}})",
       R"({"foo":1})",
       {}},
      {"integers",
       R"({"properties":{"a":{"type":"integer"},"b":{"type":"integer"},"c":{"type":"integer"},"d":{"type":"integer"},"e":{"type":"integer"},"f":{"type":"integer"},"g":{"type":"integer"}}})",
       R"({"a":3,"b":-2,"c":3.5,"d":1e19,"e":-9223372036854775808,"f":9223372036854775808,"g":"3"})",
       {"/c: expected integer", "/d: expected integer", "/f: expected integer",
        "/g: expected integer"}},
      {"null fails each named type",
       R"({"properties":{"a":{"type":"string"},"b":{"type":"number"},"c":{"type":"boolean"},"d":{"type":"array"},"e":{"type":"object"},"f":{"type":"null"},"g":{"type":"integer"}}})",
       R"({"a":null,"b":null,"c":null,"d":null,"e":null,"f":null,"g":null})",
       {"/a: expected string", "/b: expected number", "/c: expected boolean", "/d: expected array",
        "/e: expected object", "/g: expected integer"}},
      {"type null and unknown names never fail",
       R"({"properties":{"a":{"type":"null"},"b":{"type":"whatever"}}})",
       R"({"a":5,"b":[1]})",
       {}},
      {"type of an unexpected shape is ignored",
       R"({"type":["string","null"],"minLength":3})",
       R"("ab")",
       {"/: must NOT have fewer than 3 characters"}},
      {"enum compares text forms", R"({"properties":{"v":{"enum":["1","2"]}}})", R"({"v":1})", {}},
      {"enum failure prints the whole list",
       R"({"properties":{"v":{"enum":["public","private"]}}})",
       R"({"v":"secret"})",
       {"/v: must be one of [public private]"}},
      {"enum of an unexpected shape is ignored", R"({"enum":"a"})", R"("b")", {}},
      {"const compares text forms",
       R"({"properties":{"v":{"const":true},"w":{"const":1000000}}})",
       R"({"v":"true","w":"1e+06"})",
       {}},
      {"const failures",
       R"({"properties":{"v":{"const":"publish"},"w":{"const":null},"x":{"const":[1,{"b":null,"a":2.5}]}}})",
       R"({"v":"draft","w":0,"x":[1]})",
       {"/v: must equal publish", "/w: must equal <nil>", "/x: must equal [1 map[a:2.5 b:<nil>]]"}},
      {"const null accepts null", R"({"const":null})", R"(null)", {}},
      {"type failure ends the node's checks",
       R"({"type":"object","const":1,"enum":[2],"minLength":10})",
       R"("text")",
       {"/: expected object"}},
      {"const and enum both reported",
       R"({"const":"a","enum":["b"]})",
       R"("c")",
       {"/: must equal a", "/: must be one of [b]"}},
      {"length limits without a type",
       R"({"minLength":2,"maxLength":3})",
       R"("abcd")",
       {"/: must NOT have more than 3 characters"}},
      {"lengths count code points", R"({"maxLength":5,"minLength":5})", R"("你好世界啊")", {}},
      {"six code points are too many",
       R"({"maxLength":5})",
       R"("你好世界啊！")",
       {"/: must NOT have more than 5 characters"}},
      {"limits are cut toward zero",
       R"({"minLength":2.9,"maxItems":1.9})",
       R"("a")",
       {"/: must NOT have fewer than 2 characters"}},
      {"array limits and element paths",
       R"({"properties":{"images":{"type":"array","minItems":3,"maxItems":1,"items":{"type":"object","required":["key"]}}}})",
       R"({"images":[{"key":"a"},{},"x"]})",
       {"/images: must have at most 1 items", "/images/1: missing required field \"key\"",
        "/images/2: expected object"}},
      {"too few items", R"({"minItems":1})", R"([])", {"/: must have at least 1 items"}},
      {"items as an array is ignored", R"({"items":[{"type":"string"}]})", R"([1,2])", {}},
      {"root array elements",
       R"({"items":{"type":"string"}})",
       R"(["a",2])",
       {"/1: expected string"}},
      {"nested paths",
       R"({"properties":{"cover":{"properties":{"key":{"type":"string","minLength":1}}}}})",
       R"({"cover":{"key":""}})",
       {"/cover/key: must NOT have fewer than 1 characters"}},
      {"property schemas that are not objects are ignored",
       R"({"additionalProperties":false,"properties":{"a":true,"b":"x"}})",
       R"({"a":1,"b":2})",
       {}},
      {"required not an array is ignored", R"({"required":"title"})", R"({})", {}},
      {"required first, then members in byte order with unexpected ones in between",
       R"({"additionalProperties":false,"required":["z","y"],"properties":{"b":{"type":"string"},"d":{"type":"string"}}})",
       R"({"d":1,"c":1,"b":1,"a":1})",
       {"/: missing required field \"z\"", "/: missing required field \"y\"",
        "/: unexpected field \"a\" (not in schema)", "/b: expected string",
        "/: unexpected field \"c\" (not in schema)", "/d: expected string"}},
      {"labels drop trailing slashes of the parent",
       R"({"properties":{"":{"properties":{"x":{"type":"string"}}},"a/":{"additionalProperties":false,"properties":{"b":{"type":"string"}}},"//":{"items":{"type":"string"}}}})",
       R"({"":{"x":1},"a/":{"b":1,"q":0},"//":[1]})",
       {"/x: expected string", "/0: expected string", "/a/b: expected string",
        "/a/: unexpected field \"q\" (not in schema)"}},
      {"numbers, booleans and null have no further checks",
       R"({"minLength":5,"minItems":2})",
       R"(3)",
       {}},
      {"payload without an envelope is one form",
       titleSchema.c_str(),
       R"({"title":5})",
       {"/title: expected string"}},
      {"publishArgs without account forms is one form",
       titleSchema.c_str(),
       R"({"publishArgs":{"title":"ok","accountForms":[{"x":1},5]}})",
       {}},
      {"account forms at the top level",
       titleSchema.c_str(),
       R"({"accountForms":[1,{"contentPublishForm":{}}]})",
       {"accountForms[1].contentPublishForm: /: missing required field \"title\""}},
      {"nested envelopes are unwrapped",
       titleSchema.c_str(),
       R"({"publishArgs":{"publishArgs":{"accountForms":[{"contentPublishForm":{"title":1}}]}}})",
       {"accountForms[0].contentPublishForm: /title: expected string"}},
      {"official-account form by Chinese name first",
       R"({"type":"object","required":["articles"],"properties":{"articles":{"type":"array"}}})",
       R"({"publishArgs":{"platformForms":{"微信公众号":{"articles":{}},"weixin.account":{}},"accountForms":[{"contentPublishForm":5}]}})",
       {"publishArgs.platformForms.微信公众号: /articles: expected array"},
       "douyin",
       "article"},
      {"official-account form under its key",
       R"({"type":"object","required":["articles"]})",
       R"({"publishArgs":{"platformForms":{"微信公众号":"x","weixin.account":{}},"accountForms":[{"contentPublishForm":5}]}})",
       {"publishArgs.platformForms.微信公众号: /: missing required field \"articles\""},
       "weixin.account",
       "article"},
      {"article content is copied into forms before the check",
       R"({"required":["content"],"properties":{"content":{"maxLength":3}}})",
       R"({"publishArgs":{"content":"四个汉字","accountForms":[{"contentPublishForm":{}},{"contentPublishForm":{"content":"ok"}}]}})",
       {"accountForms[0].contentPublishForm: /content: must NOT have more than 3 characters"},
       "toutiaohao",
       "article"},
      {"no copy for the official account",
       R"({"required":["content"]})",
       R"({"publishArgs":{"content":"text","accountForms":[{"contentPublishForm":{}}]}})",
       {"accountForms[0].contentPublishForm: /: missing required field \"content\""},
       "微信公众号",
       "article"},
      {"no copy for other types",
       R"({"required":["content"]})",
       R"({"publishArgs":{"content":"text","accountForms":[{"contentPublishForm":{}}]}})",
       {"accountForms[0].contentPublishForm: /: missing required field \"content\""},
       "douyin",
       "video"},
      {"no copy of blank content",
       R"({"required":["content"]})",
       R"({"publishArgs":{"content":" \n　","accountForms":[{"contentPublishForm":{}}]}})",
       {"accountForms[0].contentPublishForm: /: missing required field \"content\""},
       "douyin",
       "article"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first form has a title and the second has none, so the row without a payload must report
    // index 1.
    std::string payloadText =
        c.payload ? c.payload
                  : Standard(R"([{"contentPublishForm":{"title":"a"}},{"contentPublishForm":{}}])");
    Json schema = Parse(c.schema);
    // Parsed anew for each row, since ValidatePayload may write into it.
    Json payload = Parse(payloadText);
    EXPECT_EQ(ValidatePayload(schema, c.platform, c.type, payload), c.want);
  }
}

TEST(SchemaValidator, ArticleCopyHappensEvenWhenThePlatformFormIsTheTarget) {
  // The copy into the account forms comes first; the official-account form
  // found afterwards is then the only thing checked.
  Json schema = Parse(R"({"required":["articles"]})");
  // The one account form starts empty, so content found in it afterwards was put there by the
  // validator. The official-account form is present but lacks articles.
  Json payload = Parse(
      R"({"publishArgs":{"content":"正文","platformForms":{"weixin.account":{}},"accountForms":[{"contentPublishForm":{}}]}})");
  EXPECT_EQ(ValidatePayload(schema, "toutiaohao", "article", payload),
            Lines{"publishArgs.platformForms.微信公众号: /: missing required field \"articles\""});
  EXPECT_EQ(payload["publishArgs"]["accountForms"][0]["contentPublishForm"]["content"], "正文");
}

TEST(SchemaValidator, InvalidUTF8BytesCountAsOneCharacterEach) {
  // The limit of 3 turns the count into a result: three characters give no line, four give the
  // error.
  Json schema = Parse(R"({"maxLength":3})");
  // Two stray bytes, a truncated three-byte sequence (two bytes) and "a".
  Json ok = std::string("\xff\xfe") + "a";
  EXPECT_EQ(ValidatePayload(schema, "douyin", "video", ok), Lines{});
  // Two stray bytes plus two letters make four. The literal has to be split, because a hex escape
  // takes every hex digit that follows it, and a and b are hex digits.
  Json tooLong = std::string("\xe4\xbd") + "ab";
  EXPECT_EQ(ValidatePayload(schema, "douyin", "video", tooLong),
            Lines{"/: must NOT have more than 3 characters"});
  Json surrogate = std::string("\xed\xa0\x80");  // an encoded surrogate: three bytes
  // Three bytes pass at the limit, but so would a single character. The next case settles it by
  // adding an x: four characters fail, whereas a surrogate decoded as one would leave two and
  // pass.
  EXPECT_EQ(ValidatePayload(schema, "douyin", "video", surrogate), Lines{});
  Json surrogateAndOne = std::string("\xed\xa0\x80") + "x";
  EXPECT_EQ(ValidatePayload(schema, "douyin", "video", surrogateAndOne),
            Lines{"/: must NOT have more than 3 characters"});
}

TEST(SchemaValidator, HugeLimitsSaturate) {
  // 1e300 does not fit a 64-bit integer, and a plain conversion would be undefined in C++, so
  // limits have to be clamped. Three items then lie within both bounds, and maxLength has no say
  // for an array.
  Json schema = Parse(R"({"maxItems":1e300,"minItems":-1e300,"maxLength":1e300})");
  Json payload = Parse(R"([1,2,3])");
  EXPECT_EQ(ValidatePayload(schema, "douyin", "video", payload), Lines{});
  Json small = Parse(R"({"minItems":1e300})");
  // The message prints the clamped limit, the largest signed 64-bit value.
  EXPECT_EQ(ValidatePayload(small, "douyin", "video", payload),
            Lines{"/: must have at least 9223372036854775807 items"});
}

TEST(SchemaValidator, DeeplyNestedSchemaAndPayload) {
  // Nesting close to the reader's limit: every level is checked, and the
  // deepest one reports with its full path.
  const int depth = 490;
  std::string schema, payload, path;
  for (int i = 0; i < depth; ++i) {
    schema += R"({"type":"object","properties":{"a":)";
    payload += R"({"a":)";
    path += "/a";
  }
  schema += R"({"type":"string"})";
  payload += "1";
  for (int i = 0; i < depth; ++i) {
    // Each schema level opened two braces, the node and its properties, but each payload level
    // one. At depth 490 the schema nests 981 objects deep, counting the inner string node.
    schema += "}}";
    payload += "}";
  }
  Json s = Parse(schema);
  Json p = Parse(payload);
  EXPECT_EQ(ValidatePayload(s, "douyin", "video", p), Lines{path + ": expected string"});

  // Deep arrays under a deep items chain.
  const int arrayDepth = 900;
  // An items chain costs one brace per level, so 900 levels nest 901 deep.
  std::string arraySchema, arrayPayload, arrayPath;
  for (int i = 0; i < arrayDepth; ++i) {
    arraySchema += R"({"minItems":2,"items":)";
    arrayPayload += "[";
    arrayPath += "/0";
  }
  arraySchema += "{}";
  arrayPayload += "0";
  for (int i = 0; i < arrayDepth; ++i) {
    arraySchema += "}";
    arrayPayload += "]";
  }
  Json as = Parse(arraySchema);
  Json ap = Parse(arrayPayload);
  // Each of the 900 arrays holds one element under minItems 2 and so gives one line, outermost
  // first.
  auto lines = ValidatePayload(as, "douyin", "video", ap);
  ASSERT_EQ(lines.size(), static_cast<size_t>(arrayDepth));
  EXPECT_EQ(lines.front(), "/: must have at least 2 items");
  // The last /0 points at the number inside the innermost array, so dropping two characters gives
  // that array's own path.
  EXPECT_EQ(lines.back(),
            arrayPath.substr(0, arrayPath.size() - 2) + ": must have at least 2 items");
}

TEST(SchemaValidator, DeeplyNestedEnvelopes) {
  std::string payload;
  const int depth = 900;
  // The accountForms object sits under 900 wrappers, and the unwrapping has to pass through all of
  // them. The reported label starts at accountForms and does not show the wrappers.
  for (int i = 0; i < depth; ++i) payload += R"({"publishArgs":)";
  payload += R"({"accountForms":[{"contentPublishForm":{}}]})";
  for (int i = 0; i < depth; ++i) payload += "}";
  Json p = Parse(payload);
  Json s = Parse(R"({"required":["title"]})");
  EXPECT_EQ(ValidatePayload(s, "douyin", "video", p),
            Lines{"accountForms[0].contentPublishForm: /: missing required field \"title\""});
}

// GoogleTest builds a new fixture object for each test, so each one has its own folder. Schema
// files go to schemas/platforms below it, while the validator is pointed at schemas.
class ValidateStrictTest : public ::testing::Test {
 protected:
  void WriteSchema(const std::string& name, const std::string& content) {
    vmer::testing::WriteFile(dir_ / ("schemas/platforms/" + name), content);
  }
  // Makes a new validator per call, so a schema file rewritten within a test is not hidden by
  // anything an earlier one kept.
  vmer::schema::Validator validator() const { return NewValidator(dir_ / "schemas"); }

  vmer::testing::TempDir dir_;
};

TEST_F(ValidateStrictTest, ReadsTheSchemaFileOfThePlatform) {
  // The file starts with a UTF-8 byte order mark, which the reader has to accept.
  WriteSchema("douyin.video.schema.json",
              "\xEF\xBB\xBF"
              R"({"$schema":"x","type":"object","required":["title"]})");
  Json payload = Parse(Standard(R"([{"contentPublishForm":{}}])"));
  // The Chinese name leads to the file named after douyin, as does the upper-case name below. The
  // outer result fails when the schema cannot be loaded; problems in the payload are a successful
  // result with valid set to false.
  auto result = validator().ValidateStrict("抖音", "video", payload);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->valid);
  EXPECT_EQ(result->errors,
            Lines{"accountForms[0].contentPublishForm: /: missing required field \"title\""});

  Json good = Parse(Standard(R"([{"contentPublishForm":{"title":"t"}}])"));
  result = validator().ValidateStrict("DOUYIN", "video", good);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->valid);
  EXPECT_TRUE(result->errors.empty());
}

TEST_F(ValidateStrictTest, ArticleContentCopyStaysInTheCallersPayload) {
  WriteSchema("toutiaohao.article.schema.json", R"({"type":"object","required":["content"]})");
  // Three forms, three outcomes: the one without content takes the copy, own content is kept, and
  // a null form is not replaced by an object.
  Json payload = Parse(
      R"({"publishArgs":{"content":"  正文  ","accountForms":[{"contentPublishForm":{}},{"contentPublishForm":{"content":"own"}},{"contentPublishForm":null}]}})");
  auto result = validator().ValidateStrict("头条号", "article", payload);
  ASSERT_TRUE(result);
  // The first form meets the required content because the copy runs before the check.
  EXPECT_EQ(result->errors, Lines{"accountForms[2].contentPublishForm: /: expected object"});
  const Json& forms = payload["publishArgs"]["accountForms"];
  // Spaces around the text are kept, so the copy is the caller's string unchanged.
  EXPECT_EQ(forms[0]["contentPublishForm"]["content"], "  正文  ");
  EXPECT_EQ(forms[1]["contentPublishForm"]["content"], "own");
  EXPECT_TRUE(forms[2]["contentPublishForm"].is_null());
}

TEST_F(ValidateStrictTest, SchemaErrors) {
  // The payload can stay empty, as the calls below fail at the schema.
  Json payload = Json::object();
  auto missing = validator().ValidateStrict("douyin", "video", payload);
  ASSERT_FALSE(missing);
  // The error of the last candidate tried (douyin, then 抖音).
  EXPECT_EQ(missing.error().message, "open " + (dir_ / "schemas/platforms/抖音.video.schema.json") +
                                         ": no such file or directory");

  // The file of the first candidate now exists, so its own error is returned instead of the
  // missing-file error for 抖音.
  WriteSchema("douyin.video.schema.json", R"(["not","an","object"])");
  auto notObject = validator().ValidateStrict("douyin", "video", payload);
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().message, "json: cannot unmarshal array into an object");

  WriteSchema("douyin.video.schema.json", R"({"type":)");
  EXPECT_FALSE(validator().ValidateStrict("douyin", "video", payload));

  auto blank = validator().ValidateStrict("  ", "video", payload);
  EXPECT_FALSE(blank);
}

TEST_F(ValidateStrictTest, PlatformNamesCannotLeaveThePlatformsFolder) {
  // The file lies exactly where platforms/../x.video.schema.json would lead, so a plain join of
  // the names would find and load it.
  vmer::testing::WriteFile(dir_ / "schemas/x.video.schema.json", R"({"required":["a"]})");
  Json payload = Json::object();
  auto result = validator().ValidateStrict("../x", "video", payload);
  ASSERT_FALSE(result);
  // The reason is checked too, since a file that is merely missing would also give an error.
  EXPECT_NE(result.error().message.find("invalid schema file name"), std::string::npos);
}

}  // namespace
