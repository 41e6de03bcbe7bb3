// "schema fields", "schema get" and the two-argument "schema" form, end to
// end against a fixture project folder.
#include "core/json.hpp"
#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/schema_fixtures.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vmer {
namespace {

using core::Json;
using core::OrderedJson;
using testing::CliRun;
using testing::RunVmer;
using testing::TempDir;
using testing::WriteFile;
using Names = std::vector<std::string>;

// Gives each test its own project folder and points the project, config and home variables into
// it, so a run reads the schemas the test wrote. A test writes its files with Schema, runs a
// command, and picks the printed data apart with Data, Keys and Paths.
class SchemaFieldsCommandTest : public ::testing::Test {
 protected:
  SchemaFieldsCommandTest()
      : project_("MIVORA_PROJECT_DIR", dir_.path()),
        config_("MIVORA_CONFIG", dir_ / "home/.vmer/config.json"),
        home_("HOME", dir_ / "home") {
    std::filesystem::create_directories(dir_ / "schemas/platforms");
    std::filesystem::create_directories(dir_ / "workflows");
  }

  // The file name carries the lookup key as platform, type and the ending ".schema.json", so
  // "douyin.video.schema.json" answers for douyin/video.
  void Schema(const std::string& fileName, const std::string& text) {
    WriteFile(dir_ / ("schemas/platforms/" + fileName), text);
  }

  // The printed data with its keys in printed order.
  static OrderedJson Data(const CliRun& run) {
    // These are EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return OrderedJson::parse(run.out, nullptr, false)["data"];
  }

  // OrderedJson keeps the keys as they were read, so comparing this list checks their printed
  // order as well as their presence.
  static Names Keys(const OrderedJson& object) {
    Names keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }

  // Takes lists of objects that carry a "path" key. A plain list of strings, such as
  // alwaysRequired, is converted to Names directly instead.
  static Names Paths(const OrderedJson& list) {
    Names paths;
    for (const auto& entry : list) paths.push_back(entry["path"]);
    return paths;
  }

  // Must stay the first member: members are initialised in declaration order and the three below
  // take their values from it. Destruction runs backwards, so the folder also outlives them.
  TempDir dir_;
  testing::ScopedEnv project_;
  testing::ScopedEnv config_;
  testing::ScopedEnv home_;
};

TEST_F(SchemaFieldsCommandTest, DouyinVideoFields) {
  Schema("douyin.video.schema.json", testing::kDouyinVideoSchema);
  CliRun run = RunVmer({"schema", "fields", "抖音", "video"});
  OrderedJson data = Data(run);
  EXPECT_EQ(OrderedJson::parse(run.out)["action"], "schema.fields");
  // The top-level keys are printed alphabetically. The objects inside dynamicFieldExamples are
  // not: they keep a fixed order that starts with field and path.
  EXPECT_EQ(Keys(data),
            (Names{"alwaysRequired", "complex", "dynamicFieldExamples", "fields", "flatFields",
                   "key", "optional", "platform", "platformNotes", "queryCommands",
                   "recommendedResponse", "required", "summary", "type"}));
  EXPECT_EQ(data["key"], "douyin/video");
  EXPECT_EQ(data["platform"], "douyin");
  EXPECT_EQ(data["type"], "video");
  EXPECT_EQ(
      data["platformNotes"],
      OrderedJson::array(
          {"抖音视频支持挂车(shopping_cart)、话题(challenge)、合集(collection)、热点(hot_event)等高级功能",
           "标题和描述最大长度均为30字符"}));
  EXPECT_EQ(data["queryCommands"].dump(),
            R"({"goods":"vmer query goods <account_id> [--query 关键词]",)"
            R"("location":"vmer query locations <account_id> [--query 关键词]",)"
            R"("music":"vmer query music <account_id> [--query 关键词]"})");
  EXPECT_EQ(Keys(data["dynamicFieldExamples"]),
            (Names{"location", "music", "shopping_cart", "tags"}));
  EXPECT_EQ(Keys(data["dynamicFieldExamples"]["location"]),
            (Names{"field", "path", "source", "queryCommand", "note", "value"}));
  // Unlike location, the tags example has no queryCommand, and the key is left out rather than
  // printed as null or empty.
  EXPECT_EQ(Keys(data["dynamicFieldExamples"]["tags"]),
            (Names{"field", "path", "source", "note", "value"}));
  EXPECT_EQ(Keys(data["dynamicFieldExamples"]["location"]["value"]), (Names{"id", "raw", "text"}));

  const std::string c = "publishArgs.accountForms[].contentPublishForm";
  // A complex object is listed along with what lies below it, parent first. An array takes one
  // entry for itself and one with "[]" for its elements. That makes nine entries here, the 9 used
  // in the sums below.
  EXPECT_EQ(Paths(data["complex"]),
            (Names{c + ".location", c + ".location.id", c + ".location.text", c + ".music",
                   c + ".music.mivoraId", c + ".shopping_cart", c + ".shopping_cart[]",
                   c + ".shopping_cart[].data", c + ".shopping_cart[].sale_title"}));
  Names flat = Paths(data["flatFields"]);
  ASSERT_GE(flat.size(), 7u);
  // The flat list opens with the containers on the way down to the business form, each one before
  // its contents.
  EXPECT_EQ(Names(flat.begin(), flat.begin() + 7),
            (Names{"action", "platforms", "platforms[]", "publishArgs", "publishArgs.accountForms",
                   "publishArgs.accountForms[]", c}));
  // After the business fields come publishType and then seven more top-level fields in
  // alphabetical order, clientId to publishChannel.
  EXPECT_EQ(Names(flat.end() - 8, flat.end()),
            (Names{"publishType", "clientId", "cover", "coverKey", "desc", "isAppContent",
                   "isDraft", "publishChannel"}));
  EXPECT_EQ(Keys(data["flatFields"][0]), (Names{"path", "type", "required", "const"}));
  // An optional field is recognised by the absence of the "required" key: the first entry, action,
  // has the key and this one does not.
  EXPECT_EQ(
      data["flatFields"].back().dump(),
      R"({"path":"publishChannel","type":"string","enum":["cloud","local"],"default":"cloud"})");
  // The required list starts with "platforms[]" although action and platforms come earlier in the
  // flat list, because the fixed top-level fields checked next are left out of it.
  Names required = Paths(data["required"]);
  EXPECT_EQ(required.front(), "platforms[]");
  for (const char* fixed : {"action", "publishType", "platforms", "publishChannel", "clientId"}) {
    EXPECT_EQ(std::count(flat.begin(), flat.end(), fixed), 1) << fixed;
    EXPECT_EQ(std::count(required.begin(), required.end(), fixed), 0) << fixed;
  }
  // Only the complex count is written as a number. The others are taken from the lists themselves,
  // so the test checks that the summary agrees with them.
  EXPECT_EQ(data["summary"].dump(),
            R"({"complexCount":9,"optionalCount":)" + std::to_string(data["optional"].size()) +
                R"(,"requiredCount":)" + std::to_string(data["required"].size()) + R"(,"total":)" +
                std::to_string(flat.size()) + "}");
  // The required, optional and complex lists do not add up to the whole flat list. The 9 is the
  // complex count, and the 5 stands for the fixed top-level fields tested in the loop above.
  EXPECT_EQ(data["required"].size() + data["optional"].size() + 9 + 5, flat.size());
  // The nested view holds just the eleven top-level names, sorted; deeper fields sit inside
  // publishArgs, under properties and items.
  EXPECT_EQ(Keys(data["fields"]),
            (Names{"action", "clientId", "cover", "coverKey", "desc", "isAppContent", "isDraft",
                   "platforms", "publishArgs", "publishChannel", "publishType"}));
  EXPECT_EQ(Keys(data["fields"]["action"]), (Names{"type", "required", "const"}));
}

// An image post whose schema explains one field: the description reaches
// both views, and the paths every payload needs leave out the keys of the
// optional video object that the account form offers.
TEST_F(SchemaFieldsCommandTest, ImagePostDescriptionsAndThePathsEveryPayloadNeeds) {
  std::string schema = testing::kShipinhaoImageTextSchema;
  const std::string pubType = R"("pubType": {"type": "integer",)";
  // If the fixture's spelling of pubType changed, find would give npos and replace would throw;
  // this reports the cause instead.
  ASSERT_NE(schema.find(pubType), std::string::npos);
  // The matched opening is written back with a description behind it, so the rest of the pubType
  // definition stays as the fixture has it.
  schema.replace(schema.find(pubType), pubType.size(),
                 pubType + R"( "description": "0 存为平台草稿，1 直接发表",)");
  Schema("shipinhao.imageText.schema.json", schema);

  OrderedJson fields = Data(RunVmer({"schema", "fields", "视频号", "imageText"}));
  const std::string form = "publishArgs.accountForms[].";
  bool described = false;
  for (const auto& f : fields["flatFields"]) {
    if (f["path"] == form + "contentPublishForm.pubType") {
      EXPECT_EQ(f["description"], "0 存为平台草稿，1 直接发表");
      described = true;
    } else {
      // A field whose schema has no description must lack the key altogether; an empty string
      // would fail.
      EXPECT_FALSE(f.contains("description")) << f["path"];
    }
  }
  // Shows that the loop met the pubType path at all; otherwise a missing entry would go unnoticed.
  EXPECT_TRUE(described);
  EXPECT_EQ(fields["fields"]["publishArgs"]["properties"]["accountForms"]["items"]["properties"]
                  ["contentPublishForm"]["properties"]["pubType"]["description"],
            "0 存为平台草稿，1 直接发表");

  // "required" keeps what it listed; the new list drops what only an
  // optional parent requires.
  const Names required = Paths(fields["required"]);
  EXPECT_NE(std::find(required.begin(), required.end(), form + "video.key"), required.end());
  const Names always = fields["alwaysRequired"];
  // These paths are needed at every level above them: images, its elements and each element's key
  // are all listed, so every container appears beside its contents.
  for (const std::string& path :
       {form + "platformAccountId", form + "images", form + "images[]", form + "images[].key",
        form + "cover.key", form + "coverKey", form + "contentPublishForm.title",
        form + "contentPublishForm.pubType", std::string("publishArgs.accountForms[]")}) {
    SCOPED_TRACE(path);
    EXPECT_NE(std::find(always.begin(), always.end(), path), always.end());
  }
  // The video object is optional, so its key and duration drop out with it, even though video.key
  // is still in the required list. The top-level action is left out as well.
  for (const std::string& path : {form + "video", form + "video.key", form + "video.duration",
                                  form + "horizontalCover.key", std::string("action")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(std::find(always.begin(), always.end(), path), always.end());
  }
  // Every listed path is a required field of the flat list.
  for (const std::string& path : always) {
    bool found = false;
    for (const auto& f : fields["flatFields"]) {
      // An optional entry has no "required" key, so the lookup falls back to false. A path that is
      // missing from the flat list leaves found false too.
      if (f["path"] == path) found = f.value("required", false);
    }
    EXPECT_TRUE(found) << path;
  }

  OrderedJson get = Data(RunVmer({"schema", "get", "视频号", "imageText"}));
  // In the get view a business field is reached by its bare name, without the path prefix used by
  // the flat list.
  EXPECT_EQ(get["businessFields"]["pubType"]["description"], "0 存为平台草稿，1 直接发表");
  EXPECT_FALSE(get["businessFields"]["title"].contains("description"));
}

// Raw text is compared, so a key order that changed between runs would fail even with equal
// values. The verbose form is checked separately because it prints more views.
TEST_F(SchemaFieldsCommandTest, OutputIsTheSameOnEveryRun) {
  Schema("douyin.video.schema.json", testing::kDouyinVideoSchema);
  CliRun first = RunVmer({"schema", "fields", "douyin", "video"});
  ASSERT_EQ(first.code, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(RunVmer({"schema", "fields", "douyin", "video"}).out, first.out);
  CliRun get = RunVmer({"schema", "get", "douyin", "video", "--verbose"});
  ASSERT_EQ(get.code, 0);
  EXPECT_EQ(RunVmer({"schema", "get", "douyin", "video", "--verbose"}).out, get.out);
}

TEST_F(SchemaFieldsCommandTest, PlatformLookupForms) {
  // Empty schemas are enough, since the lookup depends on the file names alone. The set mixes
  // Latin, Chinese and mixed-case platform names.
  Schema("douyin.video.schema.json", "{}");
  Schema("抖音.imageText.schema.json", "{}");
  Schema("xiaohongshu.imageText.schema.json", "{}");
  Schema("shipinhao.video.schema.json", "{}");
  Schema("MyPlat.video.schema.json", "{}");
  struct Case {
    Names args;  // platform, type
    std::string key;
    std::string platform;
    size_t notes;
  };
  // Spaces and letter case are ignored, so " DOUYIN " finds douyin. The key follows the file
  // found: douyin with imageText gives 抖音/imageText, because only the Chinese-named file has that
  // type. The note count can differ for one file: shipinghao and 微信视频号 both reach shipinhao/video,
  // with 0 notes and 1 note.
  std::vector<Case> cases = {
      {{"douyin", "video"}, "douyin/video", "douyin", 2},
      {{" DOUYIN ", "video"}, "douyin/video", "douyin", 2},
      {{"抖音", "video"}, "douyin/video", "douyin", 2},
      {{"douyin", "imageText"}, "抖音/imageText", "抖音", 1},
      {{"XHS", "imageText"}, "xiaohongshu/imageText", "xiaohongshu", 1},
      {{"小红书", "imageText"}, "xiaohongshu/imageText", "xiaohongshu", 1},
      {{"shipinghao", "video"}, "shipinhao/video", "shipinhao", 0},
      {{"微信视频号", "video"}, "shipinhao/video", "shipinhao", 1},
      {{"MyPlat", "video"}, "MyPlat/video", "MyPlat", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    for (const char* command : {"fields", "get"}) {
      CliRun run = RunVmer({"schema", command, c.args[0], c.args[1]});
      OrderedJson data = Data(run);
      EXPECT_EQ(data["key"], c.key);
      EXPECT_EQ(data["platform"], c.platform);
      if (std::string(command) == "fields") {
        EXPECT_EQ(data["platformNotes"].size(), c.notes);
      }
      if (std::string(command) == "get") {
        // The recommended command repeats the arguments as typed, not the resolved key; for "
        // DOUYIN " even its spaces are kept.
        EXPECT_EQ(data["recommendedCommand"], "vmer schema fields " + c.args[0] + " " + c.args[1]);
      }
    }
  }
}

TEST_F(SchemaFieldsCommandTest, SchemaNotFound) {
  Schema("douyin.video.schema.json", "{}");
  // These four files exist but cannot serve as a schema: cut-off JSON, a null, an array, and
  // brackets nested 5000 deep. Each must be reported just like a missing file.
  Schema("bad.video.schema.json", "{");
  Schema("null.video.schema.json", "null");
  Schema("array.video.schema.json", "[{}]");
  Schema("deep.video.schema.json", std::string(5000, '[') + std::string(5000, ']'));
  struct Case {
    Names args;
    std::string hint;
    std::string next;
  };
  const std::string fieldsHint =
      "未找到对应平台和发布类型的 schema，请确认平台别名和类型名称是否正确。";
  const std::string getHint = "未找到对应平台和发布类型的 schema，请先查看支持的平台和类型列表。";
  const std::string initHint = "请先用 vmer schema list 确认平台和类型。";
  std::vector<Case> cases;
  // Nine targets with four commands each give 36 cases. "Video" fails although douyin.video
  // exists, so the type is matched with its letter case, unlike the platform.
  for (const Names& target :
       {Names{"nowhere", "video"}, Names{"douyin", "Video"}, Names{"douyin", "article"},
        Names{"bad", "video"}, Names{"null", "video"}, Names{"array", "video"},
        Names{"deep", "video"}, Names{"../douyin", "video"}, Names{"", "video"}}) {
    cases.push_back({{"schema", "fields", target[0], target[1]}, fieldsHint, "vmer schema list"});
    cases.push_back({{"schema", "get", target[0], target[1]}, getHint, "vmer schema list"});
    cases.push_back({{"schema", target[0], target[1]}, getHint, "vmer schema list"});
    // An output path is given so that the check after the loop can tell whether a failed init left
    // a file behind.
    cases.push_back({{"publish", "init", target[0], target[1], "-o", dir_ / "p.json"},
                     initHint,
                     "vmer schema list"});
  }
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    CliRun run = RunVmer(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    Json error = run.Doc()["error"];
    EXPECT_EQ(error["type"], "validation_error");
    EXPECT_EQ(error["code"], "MIVORA_USAGE_ERR");
    EXPECT_EQ(error["message"], "schema not found");
    const auto& args = c.args;
    // The platform is the third word after fields, get or init, and the second in the short form:
    // {"schema", "bad", "video"} gives index 1.
    size_t at = args[1] == "fields" || args[1] == "get" || args[1] == "init" ? 2 : 1;
    // The details hold the arguments as given, including an empty platform or one that contains a
    // path.
    EXPECT_EQ(error["details"], (Json{{"platform", args[at]}, {"type", args[at + 1]}}));
    EXPECT_EQ(error["hint"], c.hint);
    EXPECT_EQ(error["retryable"], true);
    EXPECT_EQ(error["nextCommand"], c.next);
  }
  // Each init case above named this file, so its absence shows that none of them wrote anything
  // before failing.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "p.json"));
}

TEST_F(SchemaFieldsCommandTest, OddSchemasGiveAView) {
  // A byte-order mark, $ref cycles, properties of every shape and deep
  // nesting within the reader's limit all still give a view.
  std::string deep = R"({"type":"object","required":["a"],"properties":{"a":)";
  std::string nested;
  // Each round opens two braces, the object and its properties, so the closing loop adds two. With
  // 200 rounds and the innermost {} this nests 401 objects, while the 5000 brackets of the
  // not-found test are refused.
  for (int i = 0; i < 200; ++i) nested += deep;
  nested += "{}";
  for (int i = 0; i < 200; ++i) nested += "}}";
  Schema("bom.video.schema.json", "\xEF\xBB\xBF{\"properties\":{\"title\":{\"type\":\"string\"}}}");
  // The root, a definition and a property each refer to themselves, and the items of loop lead
  // back to loop. Following the references without a stop would never end.
  Schema(
      "ref.video.schema.json",
      R"({"$ref":"#","definitions":{"a":{"$ref":"#/definitions/a"}},"properties":{"self":{"$ref":"#"},
             "loop":{"$ref":"#/properties/loop","items":{"$ref":"#/properties/loop"}}}})");
  // Here the keywords hold values of the wrong kind, such as a string for required, a number for
  // type and a list for items. Some properties are null, a list, a number or a string instead of
  // an object. The odd parts must not make the command fail.
  Schema(
      "odd.video.schema.json",
      R"({"required":"title","properties":{"a":null,"b":[],"c":1,"d":"x","e":{"type":7,"enum":{},"items":[{}],
             "properties":[],"required":[null,1.5,{}],"minLength":"3","const":null,"default":[1,{"k":null}]},
             "location":{"properties":{"isScp":true,"id":{}}},"shopping_cart":{"items":{"properties":{"Data":{}}}},
             "":{"type":"string"},"tags":{"type":"array","items":{"type":"array","items":{"type":"string"}}}}})");
  Schema("deep.video.schema.json", nested);
  for (const char* platform : {"bom", "ref", "odd", "deep"}) {
    SCOPED_TRACE(platform);
    for (const char* command : {"fields", "get"}) {
      CliRun run = RunVmer({"schema", command, platform, "video"});
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.Doc()["ok"], true);
    }
    // Building a template walks the same schemas, so init has to cope with all four as well.
    CliRun init = RunVmer({"publish", "init", platform, "video", "-o", dir_ / "out.json"});
    EXPECT_EQ(init.code, 0) << init.err;
  }
  OrderedJson odd = Data(RunVmer({"schema", "fields", "odd", "video"}));
  EXPECT_EQ(odd["dynamicFieldExamples"]["location"]["value"]["id"], "<from query mivoraId>");
  // The items of this schema define nothing but "Data", yet the example still shows one complete
  // element with mivoraId, mivoraName and raw.
  EXPECT_EQ(
      odd["dynamicFieldExamples"]["shopping_cart"]["value"].dump(),
      R"([{"mivoraId":"<from query>","mivoraName":"<from query>","raw":{"...":"copy complete goods raw object from query result"}}])");
  Names flat = Paths(odd["flatFields"]);
  const std::string c = "publishArgs.accountForms[].contentPublishForm";
  EXPECT_EQ(std::count(flat.begin(), flat.end(), c + "."), 1);  // the property named ""
  // An array of arrays is listed one level deep: tags[] has an entry and tags[][] has none.
  EXPECT_EQ(std::count(flat.begin(), flat.end(), c + ".tags[]"), 1);
  EXPECT_EQ(std::count(flat.begin(), flat.end(), c + ".tags[][]"), 0);
  OrderedJson deepFields = Data(RunVmer({"schema", "fields", "deep", "video"}));
  // The first seven entries, 0 to 6, lead down to the business form, so index 7 is its first
  // field, the outermost "a" of the nested schema.
  std::string longest = Paths(deepFields["flatFields"])[7];
  EXPECT_EQ(longest, c + ".a");
}

TEST_F(SchemaFieldsCommandTest, GetPrintsTheFullView) {
  Schema("toutiaohao.article.schema.json",
         R"({"title":"头条文章","required":["title","content"],"properties":{
              "title":{"type":"string","maxLength":30},"content":{"type":"string"}}})");
  CliRun run = RunVmer({"schema", "get", "头条号", "article"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  // The whole text is compared, so indentation, key order and the final newline count too. The
  // schema declares title before content, but they are printed sorted. The fields also have
  // different places: title goes into contentPublishForm and content directly into publishArgs,
  // and minimalTemplate follows fieldPlacements in this. With no dynamic field in the schema,
  // dynamicFieldExamples is null.
  EXPECT_EQ(run.out, R"GOLDEN({
  "ok": true,
  "action": "schema.get",
  "version": "3.2.2",
  "data": {
    "businessFields": {
      "content": {
        "type": "string",
        "required": true
      },
      "title": {
        "type": "string",
        "required": true,
        "maxLength": 30
      }
    },
    "dynamicFieldExamples": null,
    "fieldPlacements": {
      "content": {
        "schemaPath": "businessFields.content",
        "inputPaths": [
          "publishArgs.content"
        ],
        "note": "文章正文应写在 publishArgs.content；CLI 会在校验阶段补齐内层副本，并在最终发布体移除 contentPublishForm.content。"
      },
      "title": {
        "schemaPath": "businessFields.title",
        "inputPaths": [
          "publishArgs.accountForms[].contentPublishForm.title"
        ]
      }
    },
    "file": "schemas/platforms/toutiaohao.article.schema.json",
    "guidance": [
      "1. 优先使用 'vmer schema fields' 查看紧凑字段列表",
      "2. businessFields 只描述平台字段定义；实际填写位置请看 fieldPlacements，不能默认全部写进 contentPublishForm",
      "3. 复杂对象（location/music/challenge等）必须通过查询命令获取完整对象",
      "4. 资源（video/images/cover）必须先通过 'vmer upload' 上传并使用返回的完整对象",
      "5. minimalTemplate 提供最小可用骨架，实际使用时需填入真实值"
    ],
    "key": "toutiaohao/article",
    "minimalTemplate": {
      "action": "publish",
      "desc": "<任务描述>",
      "platforms": [
        "头条号"
      ],
      "publishArgs": {
        "accountForms": [
          {
            "contentPublishForm": {
              "title": "<title>"
            },
            "platformAccountId": "<从 accounts list 获取>"
          }
        ],
        "content": "<从正文生成>"
      },
      "publishType": "article"
    },
    "platform": "toutiaohao",
    "recommendedCommand": "vmer schema fields 头条号 article",
    "standardStructure": {
      "description": "所有平台统一使用的标准 payload 结构",
      "envelope": [
        "action: 'publish' (固定值)",
        "publishType: 'article' (固定值)",
        "platforms: ['头条号'] (固定值)",
        "publishChannel: 'cloud' | 'local' (默认 cloud)",
        "publishArgs: { ... } (必填，包含 accountForms)",
        "publishArgs.accountForms[]: 账号级表单数组",
        "publishArgs.accountForms[].platformAccountId: 账号ID (必填)",
        "publishArgs.accountForms[].cover / coverKey: 账号层资源字段；若 businessFields 也出现 cover / coverKey，需要同步填写",
        "publishArgs.accountForms[].contentPublishForm: 业务字段 (必填，见 businessFields)"
      ]
    },
    "type": "article"
  }
}
)GOLDEN");
  // The group's two-argument form prints the same document.
  EXPECT_EQ(RunVmer({"schema", "头条号", "article"}).out, run.out);
}

TEST_F(SchemaFieldsCommandTest, VerboseAddsTheWholePayloadViews) {
  // This platform key contains a dot itself, so the type is the part right before ".schema.json":
  // the file gives weixin.account and article, not weixin and account.article.
  Schema("weixin.account.article.schema.json", testing::kWeixinAccountArticleSchema);
  OrderedJson data = Data(RunVmer({"schema", "get", "微信公众号", "article", "--verbose"}));
  // Compared with the plain get output, four keys are new: accountFormSchema,
  // contentPublishFormSchema, fullDocument and verboseNote. The other eleven stay.
  EXPECT_EQ(Keys(data), (Names{"accountFormSchema", "businessFields", "contentPublishFormSchema",
                               "dynamicFieldExamples", "fieldPlacements", "file", "fullDocument",
                               "guidance", "key", "minimalTemplate", "platform",
                               "recommendedCommand", "standardStructure", "type", "verboseNote"}));
  EXPECT_EQ(Keys(data["fullDocument"]),
            (Names{"key", "platform", "type", "file", "rootSchema", "title", "required",
                   "additionalProperties", "properties"}));
  EXPECT_EQ(data["fullDocument"]["title"], "微信公众号文章 Payload");
  // The key of this view extends platform/type with "#" and the place of the form inside the
  // payload, which tells it apart from the key of the full document.
  EXPECT_EQ(
      data["contentPublishFormSchema"].dump(),
      R"({"key":"weixin.account/article#/publishArgs/accountForms/contentPublishForm",)"
      R"("platform":"weixin.account","type":"article",)"
      R"("file":"schemas/platforms/weixin.account.article.schema.json",)"
      R"("rootSchema":"schemas/publish.schema.json","title":"微信公众号文章","additionalProperties":false})");
  // Inside the account form the business form is reduced to its type, since
  // contentPublishFormSchema gives it separately.
  EXPECT_EQ(data["accountFormSchema"]["properties"]["contentPublishForm"].dump(),
            R"({"type":"object"})");
  EXPECT_EQ(data["fieldPlacements"]["articles"]["inputPaths"],
            OrderedJson::array({"publishArgs.platformForms.微信公众号.articles"}));
  // The articles belong under platformForms, keyed by the Chinese platform name, so the account
  // form in the template has no contentPublishForm and articles starts as an empty list.
  EXPECT_EQ(
      data["minimalTemplate"]["publishArgs"].dump(),
      R"({"accountForms":[{"platformAccountId":"<从 accounts list 获取>","platformName":"微信公众号"}],)"
      R"("platformForms":{"微信公众号":{"articles":[]}}})");

  // --verbose belongs to "schema get" only.
  CliRun group = RunVmer({"schema", "微信公众号", "article", "--verbose"});
  EXPECT_EQ(group.code, 2);
  EXPECT_EQ(group.out, "");
}

// The fields and get commands and the short form take exactly two arguments here; one, none and
// three are all refused with code 2 and an error document.
TEST_F(SchemaFieldsCommandTest, ArgumentCountsAndHelp) {
  for (const Names& args :
       {Names{"schema", "fields", "douyin"}, Names{"schema", "get"},
        Names{"schema", "get", "a", "b", "c"}, Names{"schema", "a", "b", "c"}}) {
    CliRun run = RunVmer(args);
    EXPECT_EQ(run.code, 2) << args.size();
    EXPECT_EQ(run.Doc()["error"]["type"], "validation_error");
  }
  Json help = RunVmer({"schema", "--help"}).Doc()["data"];
  EXPECT_EQ(help["subcommands"], Json::array({"catalog", "fields", "get", "list"}));
  Json get = RunVmer({"schema", "get", "--help"}).Doc()["data"];
  EXPECT_EQ(get["use"], "vmer schema get <中文平台名|platform-key> <type> [flags]");
  EXPECT_EQ(get["short"], "返回指定平台和发布类型的 JSON Schema");
  // The flag must be listed once in the help of get, which shows that it is declared there.
  EXPECT_EQ(std::count(get["flags"].begin(), get["flags"].end(), "verbose"), 1);
  Json fields = RunVmer({"schema", "fields", "--help"}).Doc()["data"];
  EXPECT_EQ(fields["use"], "vmer schema fields <中文平台名|platform-key> <type> [flags]");
  EXPECT_EQ(fields["short"], "返回指定平台和发布类型的紧凑字段视图");
}

// Every shipped schema's short view fits in 80 printed lines and agrees
// with the full view: its required paths are the innermost paths every
// payload has (a dynamic object whole), each optional object lists the
// paths it requires, and the dynamic fields carry the full view's queries.
TEST(SchemaFieldsBrief, EveryShippedSchemaAgreesWithTheFullViewInEightyLines) {
  testing::TempHome home{""};
  // Points the project folder at the source tree, so the commands read the shipped schemas instead
  // of fixtures.
  testing::ScopedEnv project{"MIVORA_PROJECT_DIR", testing::SourceDir()};
  size_t seen = 0;
  for (const auto& [platform, type] : testing::ShippedSchemas()) {
    SCOPED_TRACE(platform + " " + type);
    ++seen;
    CliRun brief = RunVmer({"schema", "fields", platform, type, "--brief"});
    ASSERT_EQ(brief.code, 0) << brief.err;
    // Counts the newlines of the complete output, so the lines around the data use up part of the
    // 80 as well.
    EXPECT_LE(std::count(brief.out.begin(), brief.out.end(), '\n'), 80);
    const Json b = brief.Doc()["data"];
    CliRun fullRun = RunVmer({"schema", "fields", platform, type});
    ASSERT_EQ(fullRun.code, 0) << fullRun.err;
    const Json full = fullRun.Doc()["data"];

    // True only for a path strictly below the parent. The next character must be "." or "[", so
    // images[].key is under images, but coverKey is not under cover even though it starts with the
    // same letters.
    auto under = [](const std::string& path, const std::string& parent) {
      return path.size() > parent.size() && path.starts_with(parent) &&
             (path[parent.size()] == '.' || path[parent.size()] == '[');
    };
    // The dynamic fields: the outermost complex paths that have a query.
    Json dynamic = Json::object();
    std::set<std::string> queries;
    // Only the command texts are collected; the kinds they are filed under do not matter for the
    // comparison.
    for (const auto& [kind, command] : full["queryCommands"].items()) queries.insert(command);
    std::vector<std::string> complexPaths;
    // The complex list may be null, in which case an empty array takes its place and no path is
    // collected.
    for (const auto& f : full["complex"].is_null() ? Json::array() : full["complex"]) {
      complexPaths.push_back(f["path"]);
    }
    for (const auto& [path, command] : b["dynamicFields"].items()) {
      EXPECT_TRUE(queries.count(command.get<std::string>())) << path;
      EXPECT_NE(std::find(complexPaths.begin(), complexPaths.end(), path), complexPaths.end());
      // The inner loop also meets the path itself, which does no harm because under is strict.
      // Passing it means that no dynamic field lies inside another.
      for (const auto& [other, unused] : b["dynamicFields"].items()) {
        EXPECT_FALSE(under(path, other)) << path;
      }
    }
    // Replaces a path inside a dynamic field with that field and returns other paths unchanged.
    // For a dynamic location, location.id becomes location. No dynamic field contains another, so
    // at most one can match.
    auto dynamicAbove = [&](const std::string& path) -> std::string {
      for (const auto& [d, unused] : b["dynamicFields"].items()) {
        if (under(path, d)) return d;
      }
      return path;
    };
    // Innermost always-required paths of the full view.
    std::set<std::string> expected;
    const Json always = full["alwaysRequired"];
    for (const auto& p : always) {
      const std::string path = p;
      // A path is innermost when no other required path lies below it: of images, images[] and
      // images[].key only the last is kept.
      const bool inner = std::none_of(always.begin(), always.end(), [&](const Json& q) {
        return under(q.get<std::string>(), path);
      });
      // The set merges paths that fall into one dynamic field: location.id and location.text would
      // both become a single location.
      if (inner) expected.insert(dynamicAbove(path));
    }
    std::set<std::string> listed;
    for (const auto& p : b["required"]) listed.insert(p);
    // Comparing sets checks both directions, so a missing path fails just as an extra one does,
    // while the order plays no part.
    EXPECT_EQ(listed, expected);
    // What the full view calls required beyond that sits in an optional
    // object or a dynamic field of the short view.
    for (const auto& f : full["required"]) {
      const std::string path = f["path"];
      if (std::find(always.begin(), always.end(), path) != always.end()) continue;
      EXPECT_FALSE(listed.count(path)) << path;
      // A path counts as covered when it lies inside a dynamic field, below an optional object, or
      // is such an object itself. For example, video.key is covered by an optional video.
      bool covered = dynamicAbove(path) != path;
      for (const auto& [object, paths] : b["optionalObjects"].items()) {
        covered = covered || under(path, object) || path == object;
      }
      EXPECT_TRUE(covered) << path;
    }
    for (const auto& [object, paths] : b["optionalObjects"].items()) {
      // An object that every payload needs must not be offered as optional. One that is listed
      // must name at least one path, and each of its paths has to lie strictly below it.
      EXPECT_EQ(std::find(always.begin(), always.end(), object), always.end()) << object;
      ASSERT_FALSE(paths.empty()) << object;
      for (const auto& p : paths) EXPECT_TRUE(under(p.get<std::string>(), object)) << p;
    }
    EXPECT_EQ(b["platformNotes"], full["platformNotes"]);
    EXPECT_EQ(b["key"], full["key"]);
  }
  // An empty or shortened schema list would let the loop pass without checking much; at least
  // twelve must have been visited.
  EXPECT_GE(seen, 12u);

  // The cases that misled: the video of an image post and the account
  // form's cover of an official-account article are required only when
  // given; Bilibili's category is required, and its query fills it.
  struct Case {
    const char* platform;
    const char* type;
    std::string object;
    std::string path;
  } cases[] = {
      {"xhs", "imageText", "publishArgs.accountForms[].video",
       "publishArgs.accountForms[].video.key"},
      {"weixin.account", "article", "publishArgs.accountForms[].cover",
       "publishArgs.accountForms[].cover.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    const Json b = RunVmer({"schema", "fields", c.platform, c.type, "--brief"}).Doc()["data"];
    const Json& required = b["required"];
    // The path has to move, not vanish: it must be absent from the required list and present among
    // the paths of its optional object.
    EXPECT_EQ(std::find(required.begin(), required.end(), c.path), required.end());
    const Json& within = b["optionalObjects"][c.object];
    EXPECT_NE(std::find(within.begin(), within.end(), c.path), within.end());
  }
  const Json bilibili = RunVmer({"schema", "fields", "bilibili", "video", "--brief"}).Doc()["data"];
  const std::string category = "publishArgs.accountForms[].contentPublishForm.category";
  const Json& required = bilibili["required"];
  // The category appears twice in the short view: in the required list because a payload needs it,
  // and under dynamicFields with the query that supplies its value.
  EXPECT_NE(std::find(required.begin(), required.end(), category), required.end());
  EXPECT_EQ(bilibili["dynamicFields"][category],
            "vmer query categories <account_id> [--type video|article]");
  EXPECT_EQ(bilibili["platformName"], "哔哩哔哩");
}

}  // namespace
}  // namespace vmer
