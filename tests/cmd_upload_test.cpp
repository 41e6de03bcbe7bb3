#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/media_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

using core::Json;
using testing::ParseFixture;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;
using testing::TempDir;

TEST(UploadCommand, DryRunPrintsTheRequestInFieldOrder) {
  ServiceEnv env;
  auto run = RunVmer({"upload", "./clip.MOV", "--dry-run"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, R"({
  "ok": true,
  "action": "upload.dry-run",
  "version": "3.2.2",
  "data": {
    "dryRun": true,
    "request": {
      "bucket": "cloud-publish",
      "source": "./clip.MOV",
      "sourceType": "file",
      "fileName": "clip.MOV",
      "contentType": "video/quicktime",
      "format": "mov",
      "autoMeta": true
    }
  }
}
)");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST(UploadCommand, DryRunPreviews) {
  ServiceEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string request;
  };
  const std::vector<Case> cases = {
      {{"--auto-meta=false", "a.png"},
       R"({"bucket":"cloud-publish","source":"a.png","sourceType":"file","fileName":"a.png",
           "contentType":"image/png","format":"png"})"},
      {{"--bucket", "", "--file", " noext "},
       R"({"bucket":"cloud-publish","source":"noext","sourceType":"file","fileName":"noext",
           "contentType":"application/octet-stream","autoMeta":true})"},
      {{"--bucket", "material-library", "  ", "--file", "./x.png"},
       R"({"bucket":"material-library","source":"./x.png","sourceType":"file","fileName":"x.png",
           "contentType":"image/png","format":"png","autoMeta":true})"},
      {{"--url", "https://host/a/b.mp4?x=1"},
       R"({"bucket":"cloud-publish","source":"https://host/a/b.mp4?x=1","sourceType":"url",
           "fileName":"b.mp4?x=1","contentType":"application/octet-stream","format":"mp4?x=1",
           "autoMeta":true})"},
      {{"--file", "HTTPS://HOST/Y.PNG"},
       R"({"bucket":"cloud-publish","source":"HTTPS://HOST/Y.PNG","sourceType":"url",
           "fileName":"Y.PNG","contentType":"image/png","format":"png","autoMeta":true})"},
      {{"/"},
       R"({"bucket":"cloud-publish","source":"/","sourceType":"file","fileName":"file",
           "contentType":"application/octet-stream","autoMeta":true})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"upload", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // Field order is checked by comparing the printed text of the record.
    auto doc = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(doc["data"]["request"].dump(), nlohmann::ordered_json::parse(c.request).dump());
    EXPECT_EQ(doc["data"]["dryRun"], true);
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST(UploadCommand, SourceSelectionErrors) {
  ServiceEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string details;  // JSON; empty for none
    std::string hint;
    std::string next;
  };
  const std::string one = "上传命令只接收一个资源路径或 URL，不接收资源类型子命令；请使用 \"vmer upload <file_path_or_url>\"。";
  const std::string only = "请在位置参数、--file、--url 三者中只保留一个输入来源。";
  const std::string none = "请传入位置参数，或使用 --file / --url。";
  const std::vector<Case> cases = {
      {{"a.jpg", "b.jpg"}, "upload accepts exactly one file path or URL",
       R"({"received":["a.jpg","b.jpg"],"usage":"vmer upload <file_path_or_url>"})", one,
       "vmer upload <file_path_or_url>"},
      {{"a.jpg", "b.jpg", "--dry-run"}, "upload accepts exactly one file path or URL",
       R"({"received":["a.jpg","b.jpg"],"usage":"vmer upload <file_path_or_url>"})", one,
       "vmer upload <file_path_or_url>"},
      {{"image", "", "--file", "x.png"}, "upload accepts exactly one file path or URL",
       R"({"received":["image",""],"usage":"vmer upload <file_path_or_url>"})", one,
       "vmer upload <file_path_or_url>"},
      {{"a.jpg", "--url", "https://host/b.jpg"}, "upload accepts exactly one source",
       R"(["a.jpg","https://host/b.jpg"])", only, ""},
      {{" a.jpg ", "--file", " f ", "--url", "u", "--dry-run"}, "upload accepts exactly one source",
       R"(["a.jpg","f","u"])", only, ""},
      {{}, "upload requires a file path or URL", "", none, "vmer upload --file ./cover.jpg"},
      {{" ", "--file", "", "--url", "\t", "--dry-run"}, "upload requires a file path or URL", "",
       none, "vmer upload --file ./cover.jpg"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"upload"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunVmer(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    Json err = run.Doc()["error"];
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["type"], "validation_error");
    EXPECT_EQ(err["retryable"], true);
    EXPECT_EQ(err["hint"], c.hint);
    EXPECT_EQ(err.value("nextCommand", ""), c.next);
    if (c.details.empty()) {
      EXPECT_FALSE(err.contains("details"));
    } else {
      EXPECT_EQ(err["details"], ParseFixture(c.details));
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST(UploadCommand, LocalSourceFailuresStopBeforeAnyRequest) {
  ServiceEnv env;
  TempDir dir;
  testing::WriteFile(dir / "secret.png", "x");
  struct Case {
    std::string source;
    std::string details;
  };
  std::vector<Case> cases = {
      {dir / "missing.png", "open " + dir / "missing.png" + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {"/dev/null", "read /dev/null: not a regular file"},
  };
  if (::geteuid() != 0) {
    ::chmod((dir / "secret.png").c_str(), 0);
    cases.push_back({dir / "secret.png", "open " + dir / "secret.png" + ": permission denied"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto run = RunVmer({"upload", c.source});
    EXPECT_EQ(run.code, 5);
    Json err = run.Doc()["error"];
    EXPECT_EQ(err["message"], "Failed to run command");
    EXPECT_EQ(err["details"], c.details);
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

}  // namespace
}  // namespace vmer
