/*
 * Runs "material create" and "material add" against a local fake service. Create picks the known
 * fields from a JSON payload and registers them. Add inspects a local file or URL, asks for an
 * upload address, PUTs the bytes there, does the same for a thumbnail, and registers the returned
 * keys last. The tests follow that order by counting the recorded requests per route, because a
 * failure at one step must leave the later ones undone. Dry runs go through the same reading and
 * inspection but upload and register nothing.
 */
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/media_files.hpp"
#include "support/temp_env.hpp"

#include "core/digest.hpp"
#include "media/names.hpp"
#include "media/source.hpp"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::BothModes;
using testing::CliRun;
using testing::ExpectDryRunThenWrite;
using testing::ExpectUsageError;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::WritePayload;

const auto J = testing::ParseFixture;

// Serves as the scripted reply and as the expected output, since the command prints the service's
// whole answer under data.
constexpr const char* kRegistered = R"({"statusCode":0,"data":{"id":"m1"}})";
// Names the five required fields. thumbPath is absent because a payload without it is accepted.
constexpr const char* kFieldsHint =
    "请提供已上传素材的完整登记字段，至少包含 filePath、fileName、width、height、type。";

// Serves the create tests and those add tests that stop before an upload, so the registration
// route is the one route scripted. Tests that upload use the larger fixture below.
class MaterialTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  TempDir dir;
  void SetUp() override { env.service.On("POST", "/material", Reply::Json(kRegistered)); }
};

TEST_F(MaterialTest, CreateBodiesDryRunAndExecute) {
  struct Case {
    const char* payload;
    const char* body;  // sent, and shown by the dry run
  };
  // Execute checks that the five fields are present, not their type or range: 0, an empty string
  // and null all pass. Values are not converted either, so the width "1920" stays a string and
  // 1080.5 keeps its fraction.
  std::vector<Case> cases = {
      {R"({"filePath":"material-library/a.png","fileName":"a.png","width":640,"height":480,"type":"image"})",
       R"({"fileName":"a.png","filePath":"material-library/a.png","height":480,"type":"image","width":640})"},
      // Other members never reach the service; values pass unchanged.
      {R"({"filePath":"k","fileName":"v.mp4","width":"1920","height":1080.5,"type":"poster","thumbPath":"t","extra":1,"action":"publish","publishArgs":{}})",
       R"({"fileName":"v.mp4","filePath":"k","height":1080.5,"thumbPath":"t","type":"poster","width":"1920"})"},
      // A present null counts as given.
      {R"({"filePath":null,"fileName":null,"width":null,"height":null,"type":null,"thumbPath":null})",
       R"({"fileName":null,"filePath":null,"height":null,"thumbPath":null,"type":null,"width":null})"},
      {"\xEF\xBB\xBF"
       R"({"filePath":"k","fileName":"<f&>","width":0,"height":0,"type":""})",
       R"({"fileName":"<f&>","filePath":"k","height":0,"type":"","width":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // The same body is expected twice, as the request shown by the dry run and as the JSON that is
    // sent, so the preview cannot drift from the real call.
    ExpectDryRunThenWrite(env.service, {{"material", "create", WritePayload(dir, c.payload)},
                                        "material.create",
                                        {{"request", J(c.body)}},
                                        "POST",
                                        "/api/material",
                                        J(c.body),
                                        J(kRegistered)});
  }
}

TEST_F(MaterialTest, CreateDryRunShowsPartialPayloadsThatExecuteRefuses) {
  struct Case {
    const char* payload;
    const char* request;  // what the dry run shows
  };
  // The last case spells "Type" with a capital. Names are matched by case, so it is dropped as
  // unknown and the payload lacks its type.
  std::vector<Case> cases = {
      {R"({"filePath":"k"})", R"({"filePath":"k"})"},
      {"{}", "{}"},
      {R"({"extra":true,"thumbPath":"t"})", R"({"thumbPath":"t"})"},
      {R"({"filePath":"k","fileName":"a","width":1,"height":1,"Type":"image"})",
       R"({"fileName":"a","filePath":"k","height":1,"width":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string path = WritePayload(dir, c.payload);
    // The dry run shows what was picked without demanding the required fields, so an incomplete
    // payload can still be previewed with code 0.
    auto dry = RunVmer({"material", "create", path, "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.Doc()["data"], (core::Json{{"dryRun", true}, {"request", J(c.request)}}));

    core::Json err = ExpectUsageError(RunVmer({"material", "create", path}));
    EXPECT_EQ(err["category"], "validation_error");
    EXPECT_EQ(err["message"], "material create requires payload fields");
    // The details list the full set of required names, not just the absent ones: the last payload
    // lacks type alone and gets the same five.
    EXPECT_EQ(err["details"], J(R"(["filePath","fileName","width","height","type"])"));
    EXPECT_EQ(err["hint"], kFieldsHint);
    EXPECT_FALSE(err.contains("nextCommand"));
  }
  // Counts over both runs of each case, so the refusal comes before any contact with the service.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(MaterialTest, CreateDryRunPrintsExactDocument) {
  auto run = RunVmer({"material", "create",
                      WritePayload(dir, R"({"type":"image","filePath":"k","width":2,"x":1})"),
                      "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Fields the payload lacks, here fileName and height, are left out and not printed as null. The
  // unknown "x" is gone and the members come out sorted.
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"material.create.dry-run\",\n"
            "  \"version\": \"3.2.2\",\n  \"data\": {\n    \"dryRun\": true,\n"
            "    \"request\": {\n      \"filePath\": \"k\",\n      \"type\": \"image\",\n"
            "      \"width\": 2\n    }\n  }\n}\n");
}

TEST_F(MaterialTest, CreateBadInputSendsNothing) {
  for (const char* content : {R"({"filePath":"k",})", "[]", "null", "", "\"x\""}) {
    SCOPED_TRACE(content);
    for (const auto& args : BothModes({"material", "create", WritePayload(dir, content)})) {
      core::Json err = ExpectUsageError(RunVmer(args));
      EXPECT_EQ(err["message"], "Invalid JSON payload");
      EXPECT_EQ(err["hint"], "请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
    }
  }
  // An unreadable file is an internal error with code 5, unlike a readable file with bad content,
  // which is a usage error.
  CliRun missing = RunVmer({"material", "create", dir / "missing.json"});
  EXPECT_EQ(missing.code, 5);
  EXPECT_EQ(missing.Doc()["error"]["type"], "internal_error");

  struct Case {
    std::vector<std::string> args;
    std::string rawError;
  };
  // Neither a.json nor b.json is created, so a complaint about the count instead of a missing file
  // shows that arguments are counted before a file is opened.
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
      WritePayload(dir, R"({"filePath":"k","fileName":"a","width":1,"height":1,"type":"image"})");
  // The failure is in the body: a nonzero statusCode is enough. The message moves to the error's
  // own field, and details keep the code and statusCode.
  env.service.On("POST", "/material",
                 Reply::Json(R"({"statusCode":4100,"message":"素材已存在","code":"M9"})"));
  CliRun business = RunVmer({"material", "create", path});
  EXPECT_EQ(business.code, 1);
  EXPECT_EQ(business.Doc()["error"]["message"], "素材已存在");
  EXPECT_EQ(business.Doc()["error"]["details"], J(R"({"code":"M9","statusCode":4100})"));

  // Status 403 with a message about the key gets the same advice as a 401: set a new key.
  env.service.On("POST", "/material", Reply::Json(R"({"message":"apiKey invalid"})", 403));
  CliRun rejected = RunVmer({"material", "create", path});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(rejected.err.find("test-api-key"), std::string::npos);

  // An empty reply counts as success with null data. It is not treated as malformed JSON, so the
  // run still exits with 0.
  env.service.On("POST", "/material", Reply::Text(""));
  CliRun empty = RunVmer({"material", "create", path});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.Doc()["action"], "material.create");
  EXPECT_TRUE(empty.Doc()["data"].is_null());
}

// Uses its own environment without a key. The payload is complete, so the missing key is the one
// reason the second run can fail.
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
  // A blank --file counts as no file. The file is checked before the other flags are used, so the
  // thumbnails named here need not exist, and stray words are ignored without an error of their
  // own.
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--file", "  "},
        std::vector<std::string>{"--file", "", "--thumb", dir / "t.png", "--type", "image"},
        std::vector<std::string>{"--thumb", "x.png", "stray", "words"}}) {
    std::vector<std::string> command = {"material", "add"};
    command.insert(command.end(), flags.begin(), flags.end());
    // Both modes must refuse, because a dry run without a file has nothing to inspect.
    for (const auto& args : BothModes(command)) {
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
  // An unknown word after the family name prints the family's help with code 0, just like "help
  // material".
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
  // Flag lists are compared in sorted order; add differs from create by file, thumb and type.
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

// The service, a private temporary folder and a folder of source files.
// The upload-URL endpoint of the material bucket hands out keys m/1, m/2,
// ... and points every PUT at kPutPath on the same server.
constexpr const char* kPutPath = "/oss/material/obj";
// The bucket name is part of the path, so a request for some other bucket would not reach this
// scripted route.
constexpr const char* kUploadURLPath = "/storages/material-library/upload-url";

// Declaration order matters: tmp must exist before tmpdir_ reads its path, and tmpdir_, declared
// last, is destroyed first, so its guard ends before the folder it names. The private folder lets
// a test look for leftovers without seeing files of other programs.
class MaterialAddTest : public ::testing::Test {
 protected:
  MaterialAddTest() : tmpdir_("TMPDIR", tmp.path()) {}

  // Also called by a test between its cases to put the working replies back. Recorded requests are
  // not cleared by this, so such tests compare counts taken before and after a run.
  void SetUp() override {
    env.service.On("POST", "/material", Reply::Json(kRegistered));
    env.service.On("PUT", kPutPath, Reply::Text("", 200));
    ScriptUploadURL();
  }

  // Upload URLs with keys counted from m/1 again.
  void ScriptUploadURL() {
    // The handler keeps the counter alive after this function returns. Each call makes a new one
    // starting at 0, and since it is raised before use, the first key is m/1.
    auto keys = std::make_shared<int>(0);
    env.service.On("GET", kUploadURLPath, [this, keys](const testing::RecordedRequest&) {
      return Reply::Json(R"({"data":{"serviceUrl":")" + env.service.URL(kPutPath) +
                         R"(?sig=1","key":"m/)" + std::to_string(++*keys) + R"("}})");
    });
  }

  // Picks recorded requests by method and path, in the order they arrived. The path carries
  // neither the "/api" prefix nor the query, so PUTs sent to the address with "?sig=1" are found
  // under kPutPath.
  std::vector<testing::RecordedRequest> Requests(const std::string& method,
                                                 const std::string& path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : env.service.Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  // Counts over the whole test, not for the latest run.
  size_t Registrations() const { return Requests("POST", "/material").size(); }

  // The name may include a subfolder, as in "sub/t.gif". Returns the full path, ready to pass to
  // --file or --thumb.
  std::string File(const std::string& name, const std::string& content) {
    WriteFile(files / name, content);
    return files / name;
  }

  // No download or probe copy left in the temporary folder.
  void ExpectNoTempFiles() const {
    // Looks at the top level of the folder and only at names with the program's own prefix, so
    // other files there do not fail the test.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(media::kTempPrefix)) << e.path();
    }
  }

  TempDir tmp;
  TempDir files;
  ServiceEnv env;

 private:
  testing::ScopedEnv tmpdir_;
};

TEST_F(MaterialAddTest, RegistersTheUploadedKeys) {
  const std::string png = testing::PngBytes(64, 48);
  const std::string gif = testing::GifBytes(20, 10);
  const std::string jpg = testing::JpegBytes(300, 200);
  std::string cover = File("封面 (1).png", png);
  std::string thumb = File("t.gif", gif);
  std::string photo = File("p.JPG", jpg);
  std::string doc = File("readme.txt", "hello");
  struct Case {
    std::vector<std::string> flags;
    const char* body;  // registered
    size_t uploads;    // PUTs made
  };
  // The type is trimmed, so " poster " is registered as "poster", and a blank one falls back to
  // the kind found in the file. A thumbnail adds a second upload with key m/2, and its own size of
  // 20 by 10 is not registered. A text file has no dimensions, hence 0 by 0, and a blank --thumb
  // means none.
  std::vector<Case> cases = {
      {{"--file", cover},
       R"({"filePath":"m/1","fileName":"封面 (1).png","width":64,"height":48,"type":"image"})",
       1},
      {{"--file", cover, "--type", " poster "},
       R"({"filePath":"m/1","fileName":"封面 (1).png","width":64,"height":48,"type":"poster"})",
       1},
      {{"--file", photo, "--thumb", thumb, "--type", " "},
       R"({"filePath":"m/1","fileName":"p.JPG","width":300,"height":200,"type":"image","thumbPath":"m/2"})",
       2},
      {{"--file", doc, "--thumb", "  ", "extra", "args"},
       R"({"filePath":"m/1","fileName":"readme.txt","width":0,"height":0,"type":"file"})",
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"material", "add"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    // Starts the keys again at m/1; otherwise the second case would be given m/2 and miss its
    // expected body.
    ScriptUploadURL();
    // Earlier cases are still in the service's record, so this run is measured by the difference.
    size_t puts = Requests("PUT", kPutPath).size();
    size_t registered = Registrations();

    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["action"], "material.add");
    EXPECT_EQ(run.Doc()["data"], J(kRegistered));
    EXPECT_EQ(Requests("PUT", kPutPath).size(), puts + c.uploads);
    ASSERT_EQ(Registrations(), registered + 1);
    // Registration must be the last request, because it needs the keys that the uploads return.
    auto req = env.service.LastRequest();
    EXPECT_EQ(req.target, "/api/material");
    EXPECT_EQ(J(req.body), J(c.body));
    EXPECT_EQ(req.Header("Authorization"), "test-api-key");
  }
  // The bytes went to the material bucket; object storage saw no key.
  auto asks = Requests("GET", kUploadURLPath);
  ASSERT_FALSE(asks.empty());
  // The name sent to the service is plain ASCII: "1_", the first eight hex digits of the SHA-1 of
  // the file name without its extension, then the extension. The Chinese letters, space and
  // brackets of the original reach the service through the registered fileName instead.
  EXPECT_EQ(asks[0].Param("fileKey"), "1_" + core::Sha1Hex("封面 (1)").substr(0, 8) + ".png");
  EXPECT_EQ(asks[0].Param("contentType"), "image/png");
  for (const auto& put : Requests("PUT", kPutPath)) EXPECT_FALSE(put.HasHeader("Authorization"));
  auto first = Requests("PUT", kPutPath).front();
  // Comparing hashes shows that the bytes arrived unchanged without printing binary data when the
  // test fails.
  EXPECT_EQ(first.bodySha1, core::Sha1Hex(png));
  EXPECT_EQ(first.Header("Content-Type"), "image/png");
  ExpectNoTempFiles();
}

TEST_F(MaterialAddTest, DryRunInspectsWithoutSending) {
  std::string cover = File("a.png", testing::PngBytes(64, 48));
  std::string thumb = File("sub/t.gif", testing::GifBytes(20, 10));
  std::string doc = File("notes", "hello");
  struct Case {
    std::vector<std::string> flags;
    const char* data;
  };
  // No key exists before an upload, so a dry run shows the bucket name plus the bare file name as
  // filePath; the folder "sub" is dropped. A file without an extension gets the general content
  // type and an empty format, and its size of 5 is the length of "hello".
  std::vector<Case> cases = {
      {{"--file", cover},
       R"({"dryRun":true,
           "request":{"filePath":"material-library/a.png","fileName":"a.png","width":64,"height":48,"type":"image"},
           "upload":{"bucket":"material-library","source":")"
       "@cover"
       R"(","contentType":"image/png","fileName":"a.png",
                     "size":@pngsize,"width":64,"height":48,"duration":0,"format":"png"},
           "thumb":null})"},
      {{"--file", cover, "--thumb", thumb, "--type", "poster"},
       R"({"dryRun":true,
           "request":{"filePath":"material-library/a.png","fileName":"a.png","width":64,"height":48,"type":"poster",
                      "thumbPath":"material-library/t.gif"},
           "upload":{"bucket":"material-library","source":"@cover","contentType":"image/png","fileName":"a.png",
                     "size":@pngsize,"width":64,"height":48,"duration":0,"format":"png"},
           "thumb":{"bucket":"material-library","source":"@thumb","contentType":"image/gif","fileName":"t.gif",
                    "size":@gifsize,"width":20,"height":10,"duration":0,"format":"gif"}})"},
      {{"--file", doc},
       R"({"dryRun":true,
           "request":{"filePath":"material-library/notes","fileName":"notes","width":0,"height":0,"type":"file"},
           "upload":{"bucket":"material-library","source":"@doc","contentType":"application/octet-stream",
                     "fileName":"notes","size":5,"width":0,"height":0,"duration":0,"format":""},
           "thumb":null})"},
  };
  // Puts run-time paths and sizes into the expected text before it is parsed. They are inserted as
  // they are, so a path holding a quote or backslash would break the JSON.
  auto fill = [&](std::string text) {
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"@cover", cover},
             {"@thumb", thumb},
             {"@doc", doc},
             {"@pngsize", std::to_string(testing::PngBytes(64, 48).size())},
             {"@gifsize", std::to_string(testing::GifBytes(20, 10).size())}}) {
      // Searches from the start after each replacement, so a replacement must not contain its own
      // placeholder or the loop would not end.
      for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"material", "add", "--dry-run"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["action"], "material.add.dry-run");
    EXPECT_EQ(run.Doc()["data"], J(fill(c.data)));
  }
  // Zero requests means that not even an upload address was asked for.
  EXPECT_EQ(env.service.RequestCount(), 0u);
  ExpectNoTempFiles();
}

TEST_F(MaterialAddTest, DryRunPrintsExactDocument) {
  std::string doc = File("a b.txt", "hello");
  testing::ScopedCwd cwd(files.path());
  auto run = RunVmer({"material", "add", "--file", "a b.txt", "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The source is printed as typed, a relative path with a space, and is not made absolute. The
  // members of request and upload are sorted, and a missing thumbnail is printed as null.
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"material.add.dry-run\",\n"
            "  \"version\": \"3.2.2\",\n  \"data\": {\n    \"dryRun\": true,\n"
            "    \"request\": {\n      \"fileName\": \"a b.txt\",\n"
            "      \"filePath\": \"material-library/a b.txt\",\n      \"height\": 0,\n"
            "      \"type\": \"file\",\n      \"width\": 0\n    },\n"
            "    \"thumb\": null,\n    \"upload\": {\n"
            "      \"bucket\": \"material-library\",\n      \"contentType\": \"text/plain\",\n"
            "      \"duration\": 0,\n      \"fileName\": \"a b.txt\",\n"
            "      \"format\": \"txt\",\n      \"height\": 0,\n      \"size\": 5,\n"
            "      \"source\": \"a b.txt\",\n      \"width\": 0\n    }\n  }\n}\n");
}

TEST_F(MaterialAddTest, VideosAreProbedInDryRunAndExecute) {
  // The clip is made with ffmpeg, so without it the test is skipped instead of failing.
  if (!testing::HaveFFmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string clip = files / "clip.mp4";
  ASSERT_TRUE(testing::MakeVideo(clip, "320x240", "2"));
  auto dry = RunVmer({"material", "add", "--file", clip, "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  core::Json upload = dry.Doc()["data"]["upload"];
  EXPECT_EQ(upload["contentType"], "video/mp4");
  EXPECT_EQ(upload["width"], 320);
  EXPECT_EQ(upload["height"], 240);
  // An encoded clip can run slightly off the requested length, so anything from 1.8 to 2.2 seconds
  // passes.
  EXPECT_NEAR(upload["duration"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(dry.Doc()["data"]["request"]["type"], "video");
  EXPECT_EQ(env.service.RequestCount(), 0u);

  auto run = RunVmer({"material", "add", "--file", clip});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      J(env.service.LastRequest().body),
      J(R"({"filePath":"m/1","fileName":"clip.mp4","width":320,"height":240,"type":"video"})"));
  // The first PUT belongs to the execute run because the dry run sent none, and its hash shows
  // that the video is uploaded as it is, not re-encoded.
  EXPECT_EQ(Requests("PUT", kPutPath).at(0).bodySha1, core::Sha1Hex(testing::ReadFile(clip)));
}

TEST_F(MaterialAddTest, NoProbeMeansNoUploadAndNoRegistration) {
  TempDir bin;
  // PATH now names one empty folder, so ffprobe cannot be found even on a machine that has it
  // installed.
  testing::ScopedEnv path("PATH", bin.path());
  // The content is plain text, so the .mp4 extension is enough to make the command ask for a
  // probe.
  std::string clip = File("v.mp4", "not really a video");
  for (const auto& args : BothModes({"material", "add", "--file", clip})) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunVmer(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.Doc()["error"]["message"], "failed to locate ffprobe");
  }
  // A failing probe stops it the same way, also for the thumbnail.
  testing::WriteScript(bin.path(), "ffprobe", "exit 1\n");
  std::string cover = File("a.png", testing::PngBytes(4, 4));
  // In the second set the PNG needs no probe, so the failure comes later, when the thumbnail is
  // inspected.
  for (const auto& flags : {std::vector<std::string>{"--file", clip},
                            std::vector<std::string>{"--file", cover, "--thumb", clip}}) {
    std::vector<std::string> command = {"material", "add"};
    command.insert(command.end(), flags.begin(), flags.end());
    for (const auto& args : BothModes(command)) {
      SCOPED_TRACE(::testing::PrintToString(args));
      auto run = RunVmer(args);
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.Doc()["error"]["message"], "failed to probe video metadata");
    }
  }
  // A failed probe ends the command before registration, even after the main file has been
  // uploaded.
  EXPECT_EQ(Registrations(), 0u);
  // Only the main file of the thumbnail case was uploaded.
  EXPECT_EQ(Requests("PUT", kPutPath).size(), 1u);
  ExpectNoTempFiles();
}

TEST_F(MaterialAddTest, FailedUploadsRegisterNothing) {
  std::string cover = File("a.png", testing::PngBytes(8, 8));
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::function<void()> setup;
    int code;
    std::string message;
    size_t asks;  // upload addresses asked of the service
    size_t puts;  // PUTs that reached object storage
  };
  // The expected counts show how far each failure gets. With a missing thumbnail they are 1 and 1,
  // because the main file is uploaded before the thumbnail is opened. With a missing remote source
  // they are 0 and 0, because the download comes before the request for an upload address.
  std::vector<Case> cases = {
      {"missing file", {"--file", files / "nope.png"}, [] {}, 5, "Failed to run command", 0, 0},
      {"a folder", {"--file", files.path()}, [] {}, 5, "Failed to run command", 0, 0},
      {"missing thumbnail",
       {"--file", cover, "--thumb", files / "nope.gif"},
       [] {},
       5,
       "Failed to run command",
       1,
       1},
      {"upload URL refused",
       {"--file", cover},
       [&] {
         env.service.On("GET", kUploadURLPath, Reply::Json(R"({"message":"bucket closed"})", 500));
       },
       1,
       "bucket closed",
       1,
       0},
      {"upload URL without serviceUrl",
       {"--file", cover},
       [&] { env.service.On("GET", kUploadURLPath, Reply::Json(R"({"data":{"key":"k"}})")); },
       1,
       "invalid upload info response",
       1,
       0},
      {"object storage refuses",
       {"--file", cover},
       [&] { env.service.On("PUT", kPutPath, Reply::Text("AccessDenied", 403)); },
       1,
       "failed to upload to OSS",
       1,
       1},
      {"remote source missing",
       {"--file", env.service.URL("/media/gone.png")},
       [] {},
       1,
       "HTTP error downloading file during sync upload",
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the working replies, since the previous case may have replaced one; the case's own
    // setup must run after this.
    SetUp();
    c.setup();
    // The record spans the cases, so both counts are taken just before the run and compared as
    // differences.
    size_t asks = Requests("GET", kUploadURLPath).size();
    size_t puts = Requests("PUT", kPutPath).size();
    // The lambda is called on the spot to build the argument list for this one run.
    auto run = RunVmer([&] {
      std::vector<std::string> args = {"material", "add"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      return args;
    }());
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.Doc()["error"]["message"], c.message);
    EXPECT_EQ(Requests("GET", kUploadURLPath).size(), asks + c.asks);
    EXPECT_EQ(Requests("PUT", kPutPath).size(), puts + c.puts);
    EXPECT_EQ(run.err.find("test-api-key"), std::string::npos);
  }
  // Checked once for the whole loop: a single registration in any case would show here.
  EXPECT_EQ(Registrations(), 0u);
  ExpectNoTempFiles();
}

TEST_F(MaterialAddTest, RegistrationErrorsPassThrough) {
  std::string cover = File("a.png", testing::PngBytes(8, 8));
  env.service.On("POST", "/material", Reply::Json(R"({"statusCode":4100,"message":"素材已存在"})"));
  // The upload routes still work, so the error comes from the last step and must reach the user
  // with the service's own message.
  auto business = RunVmer({"material", "add", "--file", cover});
  EXPECT_EQ(business.code, 1);
  EXPECT_EQ(business.Doc()["error"]["message"], "素材已存在");

  env.service.On("POST", "/material", Reply::Json(R"({"message":"Unauthorized"})", 401));
  auto rejected = RunVmer({"material", "add", "--file", cover});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(rejected.err.find("test-api-key"), std::string::npos);
}

TEST_F(MaterialAddTest, RemoteSources) {
  const std::string png = testing::PngBytes(30, 20);
  // The route is scripted in escaped and plain form, so it matches whichever of the two the fake
  // service looks up. The bytes E5 9B BE are the UTF-8 form of the Chinese letter in the name.
  env.service.On("GET", "/media/%E5%9B%BE.png", Reply::Text(png, 200, "image/png"));
  env.service.On("GET", "/media/图.png", Reply::Text(png, 200, "image/png"));
  std::string url = env.service.URL("/media/%E5%9B%BE.png") + "?sig=abc";

  auto dry = RunVmer({"material", "add", "--file", url, "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  core::Json data = dry.Doc()["data"];
  // The registered name is the downloaded file's, without the query.
  EXPECT_EQ(data["request"]["fileName"], "图.png");
  EXPECT_EQ(data["request"]["filePath"], "material-library/图.png");
  // The source keeps the URL as given, query included, while the registered names above use the
  // decoded file name.
  EXPECT_EQ(data["upload"]["source"], url);
  EXPECT_EQ(data["upload"]["size"], png.size());
  // A dry run does download a remote file in order to inspect it, and that request reaches the
  // same service. The total count is therefore no use here, and registrations and uploads are
  // checked separately.
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_TRUE(Requests("PUT", kPutPath).empty());

  auto run = RunVmer({"material", "add", "--file", url});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(J(env.service.LastRequest().body)["fileName"], "图.png");
  EXPECT_EQ(Requests("PUT", kPutPath).at(0).bodySha1, core::Sha1Hex(png));
  // Both runs downloaded the file, so this covers the cleanup after the dry run as well as after
  // the upload.
  ExpectNoTempFiles();
}

TEST(MaterialAddNoKeyTest, DryRunNeedsNoKeyAndExecuteSendsNothing) {
  ServiceEnv env("");
  TempDir dir;
  WriteFile(dir / "a.png", testing::PngBytes(2, 2));
  auto dry = RunVmer({"material", "add", "--file", dir / "a.png", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  auto run = RunVmer({"material", "add", "--file", dir / "a.png"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  // Covers both runs: a dry run of a local file sends nothing, and the missing key is noticed
  // before an upload address is requested, so no file is left in storage without a registration.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

}  // namespace
}  // namespace vmer
