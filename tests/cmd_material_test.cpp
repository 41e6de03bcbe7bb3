#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::CliRun;
using testing::ExpectUsageError;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;
using testing::TempDir;
using testing::WriteFile;

const auto J = testing::ParseFixture;

constexpr const char* kRegistered = R"({"statusCode":0,"data":{"id":"m1"}})";
constexpr const char* kFieldsHint =
    "请提供已上传素材的完整登记字段，至少包含 filePath、fileName、width、height、type。";

class MaterialTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  TempDir dir;
  void SetUp() override { env.service.On("POST", "/material", Reply::Json(kRegistered)); }

  std::string Payload(const std::string& content, const std::string& name = "material.json") {
    WriteFile(dir / name, content);
    return dir / name;
  }

  // Requests the fake service saw for a method and path.
  size_t Seen(const std::string& method, const std::string& path) const {
    size_t n = 0;
    for (const auto& r : env.service.Requests()) n += r.method == method && r.path == path;
    return n;
  }
};

TEST_F(MaterialTest, CreateBodiesDryRunAndExecute) {
  struct Case {
    const char* payload;
    const char* body;  // sent, and shown by the dry run
  };
  std::vector<Case> cases = {
      {R"({"filePath":"material-library/a.png","fileName":"a.png","width":640,"height":480,"type":"image"})",
       R"({"fileName":"a.png","filePath":"material-library/a.png","height":480,"type":"image","width":640})"},
      // Other members never reach the service; values pass unchanged.
      {R"({"filePath":"k","fileName":"v.mp4","width":"1920","height":1080.5,"type":"poster","thumbPath":"t","extra":1,"action":"publish","publishArgs":{}})",
       R"({"fileName":"v.mp4","filePath":"k","height":1080.5,"thumbPath":"t","type":"poster","width":"1920"})"},
      // A present null counts as given.
      {R"({"filePath":null,"fileName":null,"width":null,"height":null,"type":null,"thumbPath":null})",
       R"({"fileName":null,"filePath":null,"height":null,"thumbPath":null,"type":null,"width":null})"},
      {"\xEF\xBB\xBF" R"({"filePath":"k","fileName":"<f&>","width":0,"height":0,"type":""})",
       R"({"fileName":"<f&>","filePath":"k","height":0,"type":"","width":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string path = Payload(c.payload);
    size_t before = env.service.RequestCount();

    auto dry = RunVmer({"material", "create", path, "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.Doc()["action"], "material.create.dry-run");
    EXPECT_EQ(dry.Doc()["data"], (core::Json{{"dryRun", true}, {"request", J(c.body)}}));
    EXPECT_EQ(env.service.RequestCount(), before);

    auto run = RunVmer({"material", "create", path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["action"], "material.create");
    EXPECT_EQ(run.Doc()["data"], J(kRegistered));
    auto req = env.service.LastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/material");
    EXPECT_EQ(J(req.body), J(c.body));
    EXPECT_EQ(req.Header("Authorization"), "test-api-key");
    EXPECT_EQ(env.service.RequestCount(), before + 1);
  }
}

TEST_F(MaterialTest, CreateDryRunShowsPartialPayloadsThatExecuteRefuses) {
  struct Case {
    const char* payload;
    const char* request;  // what the dry run shows
  };
  std::vector<Case> cases = {
      {R"({"filePath":"k"})", R"({"filePath":"k"})"},
      {"{}", "{}"},
      {R"({"extra":true,"thumbPath":"t"})", R"({"thumbPath":"t"})"},
      {R"({"filePath":"k","fileName":"a","width":1,"height":1,"Type":"image"})",
       R"({"fileName":"a","filePath":"k","height":1,"width":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string path = Payload(c.payload);
    auto dry = RunVmer({"material", "create", path, "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.Doc()["data"], (core::Json{{"dryRun", true}, {"request", J(c.request)}}));

    core::Json err = ExpectUsageError(RunVmer({"material", "create", path}));
    EXPECT_EQ(err["category"], "validation_error");
    EXPECT_EQ(err["message"], "material create requires payload fields");
    EXPECT_EQ(err["details"], J(R"(["filePath","fileName","width","height","type"])"));
    EXPECT_EQ(err["hint"], kFieldsHint);
    EXPECT_FALSE(err.contains("nextCommand"));
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(MaterialTest, CreateDryRunPrintsExactDocument) {
  auto run = RunVmer({"material", "create",
                      Payload(R"({"type":"image","filePath":"k","width":2,"x":1})"), "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"material.create.dry-run\",\n"
            "  \"version\": \"3.2.2\",\n  \"data\": {\n    \"dryRun\": true,\n"
            "    \"request\": {\n      \"filePath\": \"k\",\n      \"type\": \"image\",\n"
            "      \"width\": 2\n    }\n  }\n}\n");
}

TEST_F(MaterialTest, CreateBadInputSendsNothing) {
  for (const char* content : {R"({"filePath":"k",})", "[]", "null", "", "\"x\""}) {
    SCOPED_TRACE(content);
    std::string path = Payload(content);
    for (bool dryRun : {true, false}) {
      std::vector<std::string> args = {"material", "create", path};
      if (dryRun) args.push_back("--dry-run");
      core::Json err = ExpectUsageError(RunVmer(args));
      EXPECT_EQ(err["message"], "Invalid JSON payload");
      EXPECT_EQ(err["hint"], "请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
    }
  }
  CliRun missing = RunVmer({"material", "create", dir / "missing.json"});
  EXPECT_EQ(missing.code, 5);
  EXPECT_EQ(missing.Doc()["error"]["type"], "internal_error");

  struct Case {
    std::vector<std::string> args;
    std::string rawError;
  };
  std::vector<Case> cases = {
      {{"material", "create"}, "accepts 1 arg(s), received 0"},
      {{"material", "create", "a.json", "b.json"}, "accepts 1 arg(s), received 2"},
      {{"material", "create", "a.json", "b.json", "--dry-run"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rawError);
    EXPECT_EQ(ExpectUsageError(RunVmer(c.args))["details"]["rawError"], c.rawError);
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(MaterialTest, CreateServiceAndAuthErrors) {
  std::string path =
      Payload(R"({"filePath":"k","fileName":"a","width":1,"height":1,"type":"image"})");
  env.service.On("POST", "/material",
                 Reply::Json(R"({"statusCode":4100,"message":"素材已存在","code":"M9"})"));
  CliRun business = RunVmer({"material", "create", path});
  EXPECT_EQ(business.code, 1);
  EXPECT_EQ(business.Doc()["error"]["message"], "素材已存在");
  EXPECT_EQ(business.Doc()["error"]["details"], J(R"({"code":"M9","statusCode":4100})"));

  env.service.On("POST", "/material", Reply::Json(R"({"message":"apiKey invalid"})", 403));
  CliRun rejected = RunVmer({"material", "create", path});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(rejected.err.find("test-api-key"), std::string::npos);

  env.service.On("POST", "/material", Reply::Text(""));
  CliRun empty = RunVmer({"material", "create", path});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.Doc()["action"], "material.create");
  EXPECT_TRUE(empty.Doc()["data"].is_null());
}

TEST(MaterialNoKeyTest, CreateDryRunNeedsNoKey) {
  ServiceEnv env("");
  TempDir dir;
  WriteFile(dir / "m.json", R"({"filePath":"k","fileName":"a","width":1,"height":1,"type":"x"})");
  EXPECT_EQ(RunVmer({"material", "create", dir / "m.json", "--dry-run"}).code, 0);
  CliRun run = RunVmer({"material", "create", dir / "m.json"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(MaterialTest, AddWithoutFileSendsNothing) {
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--file", "  "},
        std::vector<std::string>{"--file", "", "--thumb", dir / "t.png", "--type", "image"},
        std::vector<std::string>{"--thumb", "x.png", "stray", "words"}}) {
    for (bool dryRun : {true, false}) {
      std::vector<std::string> args = {"material", "add"};
      args.insert(args.end(), flags.begin(), flags.end());
      if (dryRun) args.push_back("--dry-run");
      SCOPED_TRACE(::testing::PrintToString(args));
      core::Json err = ExpectUsageError(RunVmer(args));
      EXPECT_EQ(err["category"], "validation_error");
      EXPECT_EQ(err["message"], "material add requires file");
      EXPECT_EQ(err["hint"], "请传入 --file，本地路径或 URL 均可。");
      EXPECT_FALSE(err.contains("details"));
      EXPECT_FALSE(err.contains("nextCommand"));
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(MaterialTest, HelpOfTheFamily) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"material"}, std::vector<std::string>{"material", "whatever"},
        std::vector<std::string>{"help", "material"}}) {
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    core::Json data = run.Doc()["data"];
    EXPECT_EQ(data["commandPath"], "vmer material");
    EXPECT_EQ(data["short"], "管理素材库");
    EXPECT_EQ(data["long"],
              "管理素材库资源。\n1. create <payload.json>：提交素材登记 payload\n"
              "2. add --file ...：上传资源并登记到素材库");
    EXPECT_EQ(data["subcommands"], J(R"(["add","create"])"));
  }
  struct Case {
    std::string name;
    std::string use;
    std::string shortDesc;
    const char* flags;
  };
  std::vector<Case> cases = {
      {"create", "vmer material create <payload.json> [flags]", "将已上传资源登记到素材库",
       R"(["debug","dry-run","help","json"])"},
      {"add", "vmer material add [flags]", "上传资源并登记到素材库",
       R"(["debug","dry-run","file","help","json","thumb","type"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Json data = RunVmer({"material", c.name, "--help"}).Doc()["data"];
    EXPECT_EQ(data["use"], c.use);
    EXPECT_EQ(data["short"], c.shortDesc);
    EXPECT_EQ(data["flags"], J(c.flags));
  }
}

}  // namespace
}  // namespace vmer
