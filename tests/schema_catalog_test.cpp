/*
 * Checks how schema files become catalog entries and readable field documents, first on in-memory
 * values, then on files in a temporary folder, then through the command line. A file name gives an
 * entry, file text is parsed and stripped of its ids, and both meet in BuildDocument, whose result
 * is compared as printed JSON. The folder tests reach the same steps through a Validator, which
 * tries candidate platform names in order until a file is found. The command tests run the CLI
 * against a project folder set through environment variables, so that folder and those variables
 * must be in place before a command runs.
 */
#include "schema/catalog.hpp"
#include "schema/document.hpp"
#include "schema/validator.hpp"

#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vmer::core::Json;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;
using Names = std::vector<std::string>;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a function with a result. A
// failed write returns an empty string, so the caller's comparison fails as well instead of
// reading a missing value.
std::string Write(const vmer::core::OrderedJson& value) {
  auto text = vmer::core::WriteJSON(value);
  EXPECT_TRUE(text);
  return text ? *text : "";
}

TEST(SchemaCatalog, CandidatePlatformNames) {
  using vmer::schema::SchemaPlatformKeys;
  // The order of the names matters, since SchemaFolderTest shows files being looked up in this
  // order. The typed name comes last, trimmed but with its case kept, and is not repeated when it
  // equals a known name: "抖音" gives two names, not three.
  EXPECT_EQ(SchemaPlatformKeys("抖音"), (Names{"douyin", "抖音"}));
  EXPECT_EQ(SchemaPlatformKeys(" XHS "), (Names{"xhs", "xiaohongshu", "小红书", "XHS"}));
  EXPECT_EQ(SchemaPlatformKeys("Foo"), (Names{"foo", "Foo"}));
  EXPECT_EQ(SchemaPlatformKeys("YouTube"), (Names{"youtube", "Youtube", "YouTube"}));
  EXPECT_EQ(SchemaPlatformKeys("weixin.account"), (Names{"weixin.account", "微信公众号"}));
  // Blank input gives no names at all, not one empty name, so no file can be looked up for it.
  EXPECT_EQ(SchemaPlatformKeys(" \t"), Names{});
}

TEST(SchemaCatalog, EntriesFromFileNames) {
  using vmer::schema::BuildEntry;
  // The type is the part after the last dot once ".schema.json" is gone, so a platform may itself
  // contain dots: "weixin.account" plus "article", not "weixin" plus "account.article".
  auto e = BuildEntry("weixin.account.article.schema.json");
  EXPECT_EQ(Write(ToJson(e)),
            R"({
  "key": "weixin.account/article",
  "platform": "weixin.account",
  "type": "article",
  "file": "schemas/platforms/weixin.account.article.schema.json",
  "rootSchema": "schemas/publish.schema.json"
})");
  // The type alone picks the root schema, and it is compared with its case: "account" selects the
  // account schema, while "Account" falls to the publish schema like other types.
  EXPECT_EQ(BuildEntry("foo.account.schema.json").rootSchema, "schemas/account.schema.json");
  EXPECT_EQ(BuildEntry("foo.Account.schema.json").rootSchema, "schemas/publish.schema.json");
  EXPECT_EQ(BuildEntry("抖音.video.schema.json").key, "抖音/video");
}

TEST(SchemaCatalog, SanitizeRemovesIdsAtEveryDepthButNotInNestedArrays) {
  // Objects that are direct elements of an array lose their "$id", but an array inside an array is
  // left as it is, so "kept" must survive. The non-object element "z" also stays in place.
  Json doc = Parse(
      R"({"$schema":"s","$id":"i","properties":{"a":{"$id":"x","type":"string"}},"allOf":[{"$id":"y","k":1},[{"$id":"kept"}],"z"]})");
  vmer::schema::SanitizeSchemaDocument(doc);
  EXPECT_EQ(
      doc,
      Parse(R"({"properties":{"a":{"type":"string"}},"allOf":[{"k":1},[{"$id":"kept"}],"z"]})"));

  // Each of the 490 rounds opens an object and an array, so the innermost {} sits inside 980
  // containers. One remaining "$id" in the dump would mean that the walk stopped before reaching
  // the bottom.
  std::string deep;
  for (int i = 0; i < 490; ++i) deep += R"({"$id":1,"p":[)";
  deep += "{}";
  for (int i = 0; i < 490; ++i) deep += "]}";
  Json parsed = Parse(deep);
  vmer::schema::SanitizeSchemaDocument(parsed);
  EXPECT_EQ(parsed.dump().find("$id"), std::string::npos);
}

TEST(SchemaCatalog, SchemaNestingIsBounded) {
  // Builds depth - 1 objects around one empty array, and the array counts as a level too.
  // nested(1000) is therefore 999 objects plus "[]", the deepest text accepted, and one more
  // object is refused.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += R"({"a":)";
    text += "[]";
    for (int i = 1; i < depth; ++i) text += "}";
    return text;
  };
  EXPECT_TRUE(vmer::schema::ParseSchemaDocument(nested(1000)));
  auto refused = vmer::schema::ParseSchemaDocument(nested(1001));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "exceeded max depth");
}

TEST(SchemaCatalog, ParseSchemaDocument) {
  using vmer::schema::ParseSchemaDocument;
  // Parsing drops a leading UTF-8 byte order mark and also removes the ids, so callers get an
  // already sanitized document.
  auto withBom = ParseSchemaDocument("\xEF\xBB\xBF{\"$id\":\"x\",\"a\":1}");
  ASSERT_TRUE(withBom);
  EXPECT_EQ(*withBom, Parse(R"({"a":1})"));
  // Valid JSON whose top level is not an object is refused just like empty or cut-off text. A lone
  // byte order mark counts as empty text.
  for (const char* bad : {"[1]", "\"s\"", "3", "true", "null", "", "{", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSchemaDocument(bad));
  }
  EXPECT_EQ(ParseSchemaDocument("[1]").error().message,
            "json: cannot unmarshal array into an object");
}

TEST(SchemaCatalog, DocumentView) {
  // Packs the edge cases of the document view into one schema: odd entries in "required", a
  // property that is not an object, a list of types, an empty enum, null and false values, a
  // fractional length and zero minimums. The expected text below shows which of them survive.
  const std::string schema =
      "\xEF\xBB\xBF"
      R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "$id": "douyin.video",
    "title": "抖音视频",
    "type": "object",
    "required": ["title", "", 7, "images"],
    "additionalProperties": false,
    "properties": {
      "title": {"type": "string", "minLength": 0, "maxLength": 30.9, "description": "shown"},
      "flag": true,
      "kinds": {"type": ["string", "null"], "enum": []},
      "visibility": {"type": "string", "enum": ["public", "private"], "default": "public", "const": null},
      "pubType": {"type": "integer", "const": false, "default": null, "minimum": 0, "maximum": 1.5},
      "images": {
        "type": "array", "minItems": 1, "maxItems": 9,
        "items": {"$id": "img", "type": "object", "required": ["key"],
                  "properties": {"key": {"type": "string", "format": "uri"}, "size": {"type": "number"}}}
      },
      "location": {"type": "object", "properties": {"raw": 1}, "required": ["raw"]},
      "empty": {}
    }
  })";
  Json parsed = vmer::schema::ParseSchemaDocument(schema).value();
  auto doc =
      vmer::schema::BuildDocument(vmer::schema::BuildEntry("douyin.video.schema.json"), parsed);
  // Properties print in sorted order, and "required" shows only where it is true. The empty
  // required name is dropped and 7 becomes "7". "flag" vanishes because it is not an object, and
  // "kinds" keeps neither its type list nor its empty enum. Null const and default are treated as
  // absent, while const false and minimum 0 are real values and stay. The length 30.9 is cut to
  // 30, but the numeric maximum keeps 1.5.
  EXPECT_EQ(Write(ToJson(doc)), R"({
  "key": "douyin/video",
  "platform": "douyin",
  "type": "video",
  "file": "schemas/platforms/douyin.video.schema.json",
  "rootSchema": "schemas/publish.schema.json",
  "title": "抖音视频",
  "required": [
    "title",
    "7",
    "images"
  ],
  "additionalProperties": false,
  "properties": {
    "empty": {},
    "images": {
      "type": "array",
      "required": true,
      "minItems": 1,
      "maxItems": 9,
      "items": {
        "type": "object",
        "properties": {
          "key": {
            "type": "string",
            "required": true,
            "format": "uri"
          },
          "size": {
            "type": "number"
          }
        }
      }
    },
    "kinds": {},
    "location": {
      "type": "object"
    },
    "pubType": {
      "type": "integer",
      "const": false,
      "minimum": 0,
      "maximum": 1.5
    },
    "title": {
      "type": "string",
      "description": "shown",
      "required": true,
      "minLength": 0,
      "maxLength": 30
    },
    "visibility": {
      "type": "string",
      "default": "public",
      "enum": [
        "public",
        "private"
      ]
    }
  }
})");
}

TEST(SchemaCatalog, DocumentWithoutPropertiesOrTitle) {
  // A title that is not a string is left out. An "additionalProperties" given as a schema object
  // reads as false, since only a literal true is shown to open the document. "properties" is
  // omitted because its sole member is not an object.
  Json parsed =
      Parse(R"({"title":5,"additionalProperties":{"type":"string"},"properties":{"a":1}})");
  auto doc = vmer::schema::BuildDocument(vmer::schema::BuildEntry("x.video.schema.json"), parsed);
  EXPECT_EQ(Write(ToJson(doc)), R"({
  "key": "x/video",
  "platform": "x",
  "type": "video",
  "file": "schemas/platforms/x.video.schema.json",
  "rootSchema": "schemas/publish.schema.json",
  "additionalProperties": false
})");
  Json open = Parse(R"({"additionalProperties":true,"const":"x"})");
  auto openDoc = vmer::schema::BuildDocument(vmer::schema::BuildEntry("x.video.schema.json"), open);
  EXPECT_TRUE(openDoc.additionalProperties);
}

TEST(SchemaCatalog, DeepPropertyViewsAreBuiltAndPrinted) {
  std::string schema;
  const int depth = 450;
  // Each round nests two objects, one for "properties" and one for its content, so 450 rounds give
  // 900 objects around the leaf.
  for (int i = 0; i < depth; ++i) schema += R"({"properties":{"a":)";
  schema += R"({"type":"string"})";
  for (int i = 0; i < depth; ++i) schema += "}}";
  Json parsed = Parse(schema);
  auto doc = vmer::schema::BuildDocument(vmer::schema::BuildEntry("x.video.schema.json"), parsed);
  const vmer::schema::PropertyView* view = &doc.properties.at("a");
  // Counting starts at 1 because view already points at the outermost "a". The leaf has no
  // properties, which ends the loop after 449 more steps.
  int levels = 1;
  while (!view->properties.empty()) {
    view = &view->properties.at("a");
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(view->type, "string");
  auto copy = doc;  // views copy deeply
  EXPECT_EQ(copy.properties.at("a").properties.size(), 1u);
  EXPECT_NE(Write(ToJson(doc)).find("\"type\": \"string\""), std::string::npos);
}

// Gives each test its own temporary folder to fill with platform schemas. validator() builds a new
// Validator on each call, so a file added or removed in the middle of a test is seen by the next
// call without any reset.
class SchemaFolderTest : public ::testing::Test {
 protected:
  // The default content is a minimal valid object, enough for tests that look only at file names.
  void Put(const std::string& name, const std::string& content = R"({"type":"object"})") {
    WriteFile(dir_ / ("schemas/platforms/" + name), content);
  }
  vmer::schema::Validator validator() const { return vmer::schema::NewValidator(dir_ / "schemas"); }

  TempDir dir_;
};

// With both files present, asking by the Chinese name still returns the canonical file, because
// "douyin" comes first among the candidates.
TEST_F(SchemaFolderTest, CanonicalKeyFileWinsOverChineseName) {
  Put("douyin.video.schema.json", R"({"title":"canonical"})");
  Put("抖音.video.schema.json", R"({"title":"chinese"})");
  auto doc = validator().Schema("抖音", "video");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->key, "douyin/video");
  EXPECT_EQ(doc->title, "canonical");

  // With the canonical file gone, the lookup moves on to the Chinese name even though "douyin" was
  // asked for. Key, platform and file then describe the file that was found, not the name in the
  // request.
  std::filesystem::remove(dir_ / "schemas/platforms/douyin.video.schema.json");
  doc = validator().Schema("douyin", "video");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->key, "抖音/video");
  EXPECT_EQ(doc->platform, "抖音");
  EXPECT_EQ(doc->file, "schemas/platforms/抖音.video.schema.json");
}

// "XHS" leads to the candidates "xhs" and then "xiaohongshu". The first has no file, so the second
// is used and its name ends up in the key.
TEST_F(SchemaFolderTest, XiaohongshuFileForXhs) {
  Put("xiaohongshu.imageText.schema.json", R"({"properties":{"title":{"type":"string"}}})");
  auto fields = validator().Fields("XHS", "imageText");
  ASSERT_TRUE(fields) << fields.error().message;
  ASSERT_EQ(fields->size(), 1u);
  EXPECT_EQ(fields->at("title").type, "string");
  EXPECT_EQ(validator().Schema("小红书", "imageText")->key, "xiaohongshu/imageText");
  // The type is used letter for letter.
  EXPECT_FALSE(validator().Schema("xhs", "imagetext"));
  // Only the platform is trimmed; a leading space in the type makes the lookup fail.
  EXPECT_FALSE(validator().Schema("xhs", " imageText"));
}

TEST_F(SchemaFolderTest, LowerCasedNameBeforeTheNameAsTyped) {
  // An unknown platform is tried lower-cased first, then exactly as typed.
  Put("MyPlat.video.schema.json", R"({"title":"typed"})");
  auto doc = validator().Schema(" MyPlat ", "video");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->title, "typed");
  EXPECT_EQ(doc->key, "MyPlat/video");
  EXPECT_EQ(doc->platform, "MyPlat");

  // From here both spellings exist as separate files, which needs a file system that tells upper
  // and lower case apart.
  Put("myplat.video.schema.json", R"({"title":"lower"})");
  doc = validator().Schema("MyPlat", "video");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->title, "lower");
  EXPECT_EQ(doc->key, "myplat/video");
}

TEST_F(SchemaFolderTest, SchemaErrors) {
  // When no candidate has a file, the error names the last one tried, the platform as typed:
  // "Foo", not "foo".
  auto missing = validator().Schema("Foo", "video");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + (dir_ / "schemas/platforms/Foo.video.schema.json") +
                                         ": no such file or directory");
  Put("foo.video.schema.json", "[]");
  EXPECT_FALSE(validator().Schema("foo", "video"));
  EXPECT_FALSE(validator().Fields("foo", "video"));
  // A folder with the name of a schema file gets past the open step and fails on reading, so the
  // message starts with "read" instead of "open".
  std::filesystem::create_directories(dir_ / "schemas/platforms/bar.video.schema.json");
  auto dir = validator().Schema("bar", "video");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message,
            "read " + (dir_ / "schemas/platforms/bar.video.schema.json") + ": is a directory");
  // A blank platform has no candidate names, and a type made of path steps is refused as well;
  // both come back as errors.
  EXPECT_FALSE(validator().Schema("", "video"));
  EXPECT_FALSE(validator().Schema("douyin", "../../x"));
}

// Sorting by type first puts account, article and imageText before video, and only then does
// douyin come before xhs. A name without both a platform and a type, such as "plain.schema.json",
// is skipped without an error, so nine files give five entries.
TEST_F(SchemaFolderTest, ListSortsByTypeThenPlatformAndSkipsOtherNames) {
  Put("xhs.video.schema.json");
  Put("douyin.video.schema.json");
  Put("weixin.account.article.schema.json");
  Put("foo.account.schema.json");
  Put("抖音.imageText.schema.json");
  Put("plain.schema.json");
  Put(".schema.json");
  Put("notes.json");
  Put("README.md", "x");
  auto entries = validator().List();
  ASSERT_TRUE(entries);
  Names keys;
  for (const auto& e : *entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (Names{"foo/account", "weixin.account/article", "抖音/imageText", "douyin/video",
                         "xhs/video"}));
  EXPECT_EQ((*entries)[0].rootSchema, "schemas/account.schema.json");
}

// A folder that does not exist counts as an empty catalog, not as an error.
TEST_F(SchemaFolderTest, MissingFolderListsNothing) {
  auto entries = vmer::schema::NewValidator(dir_ / "nowhere").List();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(SchemaFolderTest, CatalogRecord) {
  Put("douyin.video.schema.json");
  auto catalog = validator().Catalog();
  ASSERT_TRUE(catalog);
  // The two root entries appear although this test writes no root schema files, so their listing
  // does not depend on files on disk. The folder path is pasted in without JSON escaping, so it
  // must not contain characters that JSON would escape.
  EXPECT_EQ(Write(ToJson(*catalog)), R"({
  "schemaDir": ")" + (dir_ / "schemas") + R"(",
  "rootSchemas": [
    {
      "key": "root/account",
      "platform": "root",
      "type": "account",
      "file": "schemas/account.schema.json",
      "rootSchema": "schemas/account.schema.json"
    },
    {
      "key": "root/publish",
      "platform": "root",
      "type": "publish",
      "file": "schemas/publish.schema.json",
      "rootSchema": "schemas/publish.schema.json"
    }
  ],
  "platforms": [
    {
      "key": "douyin/video",
      "platform": "douyin",
      "type": "video",
      "file": "schemas/platforms/douyin.video.schema.json",
      "rootSchema": "schemas/publish.schema.json"
    }
  ]
})");
}

// The schema commands end to end, against a fixture project folder.
class SchemaCommandTest : public ::testing::Test {
 protected:
  // The variables are set from dir_, so dir_ has to stay declared before them: members are
  // initialized in declaration order, whatever this list says. It is also destroyed after them for
  // the same reason.
  SchemaCommandTest()
      : project_("MIVORA_PROJECT_DIR", dir_.path()),
        config_("MIVORA_CONFIG", dir_ / "home/.vmer/config.json"),
        home_("HOME", dir_ / "home") {
    std::filesystem::create_directories(dir_ / "schemas");
    std::filesystem::create_directories(dir_ / "workflows");
  }

  using Run = vmer::testing::CliRun;
  static Run Exec(const std::vector<std::string>& args) { return vmer::testing::RunVmer(args); }

  TempDir dir_;
  vmer::testing::ScopedEnv project_;
  vmer::testing::ScopedEnv config_;
  vmer::testing::ScopedEnv home_;
};

TEST_F(SchemaCommandTest, ListPrintsEntries) {
  WriteFile(dir_ / "schemas/platforms/douyin.video.schema.json", "{}");
  WriteFile(dir_ / "schemas/platforms/xhs.imageText.schema.json", "{}");
  Run r = Exec({"schema", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Compares the whole output, so field order, indentation and the final newline all count. The
  // command adds "platformName" to the catalog entry, and the xhs item comes first because its
  // type sorts before "video".
  EXPECT_EQ(r.out, R"({
  "ok": true,
  "action": "schema.list",
  "version": "3.2.2",
  "data": {
    "count": 2,
    "items": [
      {
        "key": "xhs/imageText",
        "platform": "xhs",
        "type": "imageText",
        "file": "schemas/platforms/xhs.imageText.schema.json",
        "rootSchema": "schemas/publish.schema.json",
        "platformName": "小红书"
      },
      {
        "key": "douyin/video",
        "platform": "douyin",
        "type": "video",
        "file": "schemas/platforms/douyin.video.schema.json",
        "rootSchema": "schemas/publish.schema.json",
        "platformName": "抖音"
      }
    ],
    "schemaDir": ")" + (dir_ / "schemas") +
                       R"("
  }
}
)");
}

// The fixture creates "schemas" but not "schemas/platforms", so this covers a new project: exit
// code 0, a zero count and an empty array rather than null.
TEST_F(SchemaCommandTest, ListWithoutPlatformsFolder) {
  Run r = Exec({"schema", "list", "--json"});
  EXPECT_EQ(r.code, 0);
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["data"]["count"], 0);
  EXPECT_EQ(doc["data"]["items"], Json::array());
  EXPECT_EQ(doc["data"]["schemaDir"], dir_ / "schemas");
}

TEST_F(SchemaCommandTest, CatalogPrintsTheRecordInFieldOrder) {
  Run r = Exec({"schema", "catalog"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["action"], "schema.catalog");
  EXPECT_EQ(doc["data"]["platforms"], Json::array());
  EXPECT_EQ(doc["data"]["rootSchemas"].size(), 2u);
  // Field order is read from positions in the raw output, because lookups in the parsed document
  // say nothing about it. The checks above already prove that both arrays exist, so a failed find
  // cannot pass here as a large position.
  auto schemaDirAt = r.out.find("\"schemaDir\"");
  auto rootsAt = r.out.find("\"rootSchemas\"");
  auto platformsAt = r.out.find("\"platforms\"");
  EXPECT_LT(schemaDirAt, rootsAt);
  EXPECT_LT(rootsAt, platformsAt);
}

TEST_F(SchemaCommandTest, GroupAloneShowsHelp) {
  Run r = Exec({"schema"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["action"], "help");
  EXPECT_EQ(doc["data"]["commandPath"], "vmer schema");
  EXPECT_EQ(doc["data"]["short"], "查询 Agent 可用的参数 Schema");
  EXPECT_EQ(doc["data"]["subcommands"], Json::array({"catalog", "fields", "get", "list"}));
}

// Usage errors leave stdout empty and put the JSON report on stderr with exit code 2, so a script
// reading stdout never mistakes one for a result.
TEST_F(SchemaCommandTest, OneArgumentAsksForPlatformAndType) {
  Run r = Exec({"schema", "抖音"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, R"({
  "ok": false,
  "version": "3.2.2",
  "error": {
    "type": "validation_error",
    "code": "MIVORA_USAGE_ERR",
    "category": "validation_error",
    "message": "schema requires <platform> and <type>",
    "hint": "请同时提供平台和发布类型，例如：vmer schema get 抖音 video。",
    "retryable": true,
    "nextCommand": "vmer schema list"
  }
}
)");
}

TEST_F(SchemaCommandTest, ArgumentErrors) {
  // The first two subcommands take no arguments, and the bare group refuses three words.
  for (const auto& args : {std::vector<std::string>{"schema", "list", "x"},
                           std::vector<std::string>{"schema", "catalog", "x"},
                           std::vector<std::string>{"schema", "a", "b", "c"}}) {
    Run r = Exec(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Json::parse(r.err)["error"]["type"], "validation_error");
  }
}

TEST_F(SchemaCommandTest, ProjectFolderErrorsPassThrough) {
  // Overrides the fixture's project folder for this test only. Being a local, it is destroyed
  // before the fixture's own variables.
  vmer::testing::ScopedEnv bad("MIVORA_PROJECT_DIR", dir_ / "missing");
  Run r = Exec({"schema", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(Json::parse(r.err)["error"]["message"], "project directory not found");
}

}  // namespace
