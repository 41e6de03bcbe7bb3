// "publish init" end to end, and the publish command's definition.
#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "support/schema_fixtures.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vmer {
namespace {

using core::Json;
using testing::CliRun;
using testing::ReadFile;
using testing::RunVmer;
using testing::TempDir;
using testing::WriteFile;
using Names = std::vector<std::string>;

// Sets the file-creation mask for the lifetime of the object.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both sets the new value and saves the old. The
  // mask belongs to the whole process, so nested objects must end in reverse order of creation for
  // each to put back the right value.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Points the project, configuration, home and working directory of each test into one temporary
// folder, with schemas for the two platforms used below.
class PublishInitTest : public ::testing::Test {
 protected:
  PublishInitTest()
      : project_("MIVORA_PROJECT_DIR", dir_.path()),
        config_("MIVORA_CONFIG", dir_ / "home/.vmer/config.json"),
        home_("HOME", dir_ / "home"),
        cwd_((std::filesystem::create_directories(dir_ / "work"), dir_ / "work")) {
    std::filesystem::create_directories(dir_ / "workflows");
    WriteFile(dir_ / "schemas/platforms/douyin.video.schema.json", testing::kDouyinVideoSchema);
    WriteFile(dir_ / "schemas/platforms/weixin.account.article.schema.json",
              testing::kWeixinAccountArticleSchema);
  }

  // Sorted because directory iteration has no fixed order. Subfolders are listed too, so an exact
  // match on the result shows that no temporary file was left behind.
  Names Entries(const std::string& folder) {
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: the ones below are initialised from its paths, and it is destroyed
  // after them.
  TempDir dir_;
  testing::ScopedEnv project_;
  testing::ScopedEnv config_;
  testing::ScopedEnv home_;
  // The comma expression in the constructor creates the work folder before entering it, since a
  // missing folder cannot become the current one.
  testing::ScopedCwd cwd_;
  // Pins the mask so that the expected 0644 does not depend on the shell that starts the tests.
  ScopedUmask umask_{022};
};

TEST_F(PublishInitTest, WritesTheTemplateToPayloadJson) {
  CliRun run = RunVmer({"publish", "init", "抖音", "video"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string file = dir_ / "work/payload.json";
  const std::string image =
      R"({"format":"<png|jpg|jpeg|webp>","height":0,"key":"<从 vmer upload 获取>","size":0,"width":0})";
  // Parsed so that key order and spacing do not matter in this comparison; the file's layout is
  // checked on its text further down.
  Json payload = Json::parse(
      R"({"action":"publish","platforms":["抖音"],"publishArgs":{"accountForms":[{"contentPublishForm":)"
      R"({"pubType":1,"title":"<title>","visibility":"public"},"cover":)" +
      image +
      R"(,"coverKey":"<与 cover.key 一致>","platformAccountId":"<platformAccountId>","video":)"
      R"({"duration":0,"format":"<mp4|mov>","height":0,"key":"<从 vmer upload 获取>","size":0,"width":0}}]},)"
      R"("publishChannel":"cloud","publishType":"video"})");
  Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["action"], "publish.init");
  EXPECT_EQ(doc["data"], (Json{{"file", file},
                               {"next",
                                {"填写 platformAccountId 和 contentPublishForm 业务字段",
                                 "如有视频/封面，先执行 vmer upload 获取真实资源元数据",
                                 "执行 vmer validate <platform> <type> <payload.json>"}},
                               {"payload", payload},
                               {"platform", "抖音"},
                               {"platformName", "抖音"},
                               {"type", "video"}}));
  EXPECT_EQ(doc.count("next"), 0u);
  // The envelope shows placeholders as they are; the file escapes <, > and &.
  EXPECT_NE(run.out.find("\"<platformAccountId>\""), std::string::npos);
  std::string text = ReadFile(file);
  // 47 is the exact length of the expected start: 2 characters for the brace line, 23 for the
  // action line, 17 for the platforms line and 5 for the last indent and quote. Change the literal
  // and the count together.
  EXPECT_EQ(text.substr(0, 47), "{\n  \"action\": \"publish\",\n  \"platforms\": [\n    \"");
  EXPECT_NE(text.find(R"("platformAccountId": "\u003cplatformAccountId\u003e")"),
            std::string::npos);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Parsing undoes the escapes, so the file and the envelope carry the same payload.
  EXPECT_EQ(Json::parse(text), payload);
  EXPECT_EQ(testing::FileMode(file), 0644);
  EXPECT_EQ(Entries(dir_ / "work"), Names{"payload.json"});
}

// The file's mode follows the user's file-creation mask.
TEST_F(PublishInitTest, FileModeFollowsTheCreationMask) {
  // The expected mode is 0644 with the mask's bits cleared: 0644 & ~027 is 0640 and 0644 & ~077 is
  // 0600. A mask of 0 still gives 0644, so the file never becomes writable for group or others.
  for (auto [mask, mode] : {std::pair<mode_t, int>{027, 0640}, {077, 0600}, {0, 0644}}) {
    SCOPED_TRACE(mask);
    ScopedUmask set(mask);
    const std::string file = dir_ / "work/payload.json";
    // Removed so that the mode comes from a newly created file and not from the previous round.
    std::filesystem::remove(file);
    CliRun run = RunVmer({"publish", "init", "抖音", "video"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(testing::FileMode(file), mode);
    // The mask can only be read by setting it; setting the same value changes nothing if the
    // command left it alone.
    EXPECT_EQ(::umask(mask), mask);  // left as it was
  }
}

TEST_F(PublishInitTest, OutputFlagAndOverwriting) {
  std::filesystem::create_directories(dir_ / "work/out");
  WriteFile(dir_ / "work/out/p.json", "old content");
  // Three spellings of one target: a relative path with blanks around it and a ".." inside, a
  // plain relative path, and an absolute path joined to its flag. Each must resolve to
  // work/out/p.json.
  for (const Names& flag : {Names{"-o", " out/../out/p.json "}, Names{"--output", "out/p.json"},
                            Names{"--output=" + (dir_ / "work/out/p.json")}}) {
    SCOPED_TRACE(flag[0]);
    Names args = {"publish", "init", "weixin.account", "article"};
    args.insert(args.end(), flag.begin(), flag.end());
    CliRun run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    Json data = Json::parse(run.out)["data"];
    EXPECT_EQ(data["file"], dir_ / "work/out/p.json");
    EXPECT_EQ(data["platform"], "weixin.account");
    EXPECT_EQ(data["platformName"], "微信公众号");
    EXPECT_EQ(data["type"], "article");
    Json written = Json::parse(ReadFile(dir_ / "work/out/p.json"));
    EXPECT_EQ(written, data["payload"]);
    EXPECT_EQ(written["desc"], "<desc>");
    // The article form is keyed by the platform's display name, not by weixin.account, and sits in
    // platformForms; the account form therefore has no contentPublishForm.
    EXPECT_EQ(written["publishArgs"]["platformForms"]["微信公众号"],
              (Json{{"articles", Json::array({Json{{"content", "<content>"},
                                                   {"cover", Json::object()},
                                                   {"title", "<title>"}}})},
                    {"pubType", 1}}));
    EXPECT_EQ(written["publishArgs"]["accountForms"][0].count("contentPublishForm"), 0u);
    EXPECT_EQ(written["publishArgs"].count("content"), 0u);
    EXPECT_EQ(Entries(dir_ / "work/out"), Names{"p.json"});
  }
  // A blank output falls back to payload.json.
  CliRun blank = RunVmer({"publish", "init", "douyin", "video", "-o", "  "});
  ASSERT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(Json::parse(blank.out)["data"]["file"], dir_ / "work/payload.json");
}

TEST_F(PublishInitTest, WriteFailuresKeepThePreviousFile) {
  std::filesystem::create_directories(dir_ / "work/locked");
  WriteFile(dir_ / "work/locked/payload.json", "previous");
  ::chmod((dir_ / "work/locked").c_str(), 0555);
  struct Case {
    std::string output;
    std::string message;  // start of the error details
  };
  // Each row fails for its own reason: a missing parent folder is not created, a folder without
  // write permission takes no temporary file, and "." names a directory, which fails only at the
  // replace step.
  std::vector<Case> cases = {
      {"missing/payload.json", "create temporary file in " + (dir_ / "work/missing")},
      {"locked/payload.json", "create temporary file in " + (dir_ / "work/locked")},
      {".", "replace " + (dir_ / "work")},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (root && c.output.starts_with("locked")) continue;  // root writes anywhere
    SCOPED_TRACE(c.output);
    CliRun run = RunVmer({"publish", "init", "douyin", "video", "-o", c.output});
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, "");
    Json error = run.Doc()["error"];
    EXPECT_EQ(error["type"], "internal_error");
    // rfind from position 0 is a prefix test, leaving the rest of the details open.
    EXPECT_EQ(error["details"].get<std::string>().rfind(c.message, 0), 0u) << error["details"];
  }
  ::chmod((dir_ / "work/locked").c_str(), 0755);
  EXPECT_EQ(ReadFile(dir_ / "work/locked/payload.json"), "previous");
  EXPECT_EQ(Entries(dir_ / "work/locked"), Names{"payload.json"});
  // Also shows that the missing folder was not created along the way.
  EXPECT_EQ(Entries(dir_ / "work"), (Names{"locked"}));
}

// The template never lands on the program's own files: the key and the
// record of what was sent would be lost.
TEST_F(PublishInitTest, OutputNeverReplacesTheProgramsOwnFiles) {
  const std::string config = dir_ / "home/.vmer/config.json";
  const std::string journal = dir_ / "home/.vmer/publish-journal.jsonl";
  WriteFile(config, "{\"apiKey\": \"sk-keep\"}\n");
  WriteFile(journal, "");
  std::filesystem::create_symlink(journal, dir_ / "work/link.json");
  // Covers the direct paths, a journal database that does not exist yet, a symlink to the journal,
  // and a relative path that reaches the configuration through "..". Comparing the output text
  // alone would miss the last two.
  for (const std::string& output :
       {config, journal, dir_ / "home/.vmer/publish-journal.db", std::string("link.json"),
        std::string("../home/.vmer/../.vmer/config.json")}) {
    SCOPED_TRACE(output);
    CliRun run = RunVmer({"publish", "init", "douyin", "video", "-o", output});
    Json error = testing::ExpectUsageError(run);
    EXPECT_EQ(error["message"], "refusing to write over the program's own configuration or state");
  }
  EXPECT_EQ(ReadFile(config), "{\"apiKey\": \"sk-keep\"}\n");
  EXPECT_EQ(ReadFile(journal), "");
  // publish-journal.db is absent, so the refusal came before anything was created.
  EXPECT_EQ(Entries(dir_ / "home/.vmer"), (Names{"config.json", "publish-journal.jsonl"}));
}

TEST_F(PublishInitTest, ArgumentsAndHelp) {
  CliRun one = RunVmer({"publish", "init", "douyin"});
  EXPECT_EQ(one.code, 2);
  EXPECT_EQ(one.Doc()["error"]["type"], "validation_error");
  Json help = RunVmer({"publish", "init", "--help"}).Doc()["data"];
  EXPECT_EQ(help["use"], "vmer publish init <中文平台名|platform-key> <type> [flags]");
  EXPECT_EQ(help["short"], "生成可编辑的发布 payload 模板");
  EXPECT_EQ(help["flags"], Json::array({"debug", "help", "json", "output"}));
}

TEST(PublishCommandTest, Definition) {
  testing::TempHome home;
  Json help = RunVmer({"publish", "--help"}).Doc()["data"];
  EXPECT_EQ(help["use"],
            "vmer publish <type> <中文平台名|platform-key> <payload.json> [clientId] [flags]");
  EXPECT_EQ(help["short"], "发布内容（单平台原子发布）");
  EXPECT_EQ(
      help["long"],
      "仅支持 payload.json 模式。发布前请先通过 prepare / schema fields 获取表单字段和前置数据；"
      "需要完整骨架时再补 schema get，随后执行 validate 和 publish。");
  EXPECT_EQ(help["subcommands"], Json::array({"init"}));
  EXPECT_EQ(help["flags"],
            Json::array({"again", "auto-fallback-local", "client-id", "debug", "dry-run", "help",
                         "idempotency-key", "json", "publish-channel", "timeout", "wait"}));
  // Type, platform and payload file are required and clientId is optional, hence 3 to 4; here the
  // payload file is left out.
  CliRun two = RunVmer({"publish", "video", "抖音"});
  EXPECT_EQ(two.code, 2);
  EXPECT_EQ(two.Doc()["error"]["message"], "accepts between 3 and 4 arg(s), received 2");

  Json root = RunVmer({"--help"}).Doc()["data"];
  auto has = [&](const char* name) {
    // Exactly one match, so a command registered twice fails as well.
    return std::count(root["subcommands"].begin(), root["subcommands"].end(), name) == 1;
  };
  EXPECT_TRUE(has("prepare"));
  EXPECT_TRUE(has("publish"));
}

}  // namespace
}  // namespace vmer
