/*
 * Runs vmer as a child process with the upload command against a fake HTTP service, then compares
 * its exit code, its two output streams and the requests the service recorded. The runs that must
 * end before any network traffic need only a ServiceEnv. Those that reach the network use
 * UploadEnv, which adds the answer carrying the upload URL, a PUT target, a watched temporary
 * folder and a folder for sources. A full upload goes from reading or downloading the source,
 * through asking for an upload URL, to the PUT of the bytes. The environment objects must be set
 * up before the run starts, and CheckHygiene then looks at what the run left behind.
 */
#include "core/digest.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/media_files.hpp"
#include "support/vmer_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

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
namespace fs = std::filesystem;

// The whole output is compared as text, so field order, indentation and the final newline count.
// The upper-case extension is lowered for format and matched without regard to case for
// contentType, while source and fileName keep the spelling given.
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

// Covers how defaults, trimming and name parsing shape the request. The expected JSON may be laid
// out freely, but its keys must stand in the order vmer prints them.
TEST(UploadCommand, DryRunPreviews) {
  ServiceEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string request;
  };
  // A switched-off autoMeta is left out, not printed as false, and a blank bucket falls back to
  // cloud-publish. Blank positional arguments are ignored next to --file. For a URL the name is
  // whatever follows the last slash, query included: "b.mp4?x=1" gives the format "mp4?x=1", which
  // matches no known type and so ends as application/octet-stream. "/" has no last part, so the
  // name becomes "file".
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
    // Stops the test here on failure, because the parse below would throw on output that is not
    // JSON.
    ASSERT_EQ(run.code, 0) << run.err;
    // Field order is checked by comparing the printed text of the record.
    auto doc = nlohmann::ordered_json::parse(run.out);
    // Parsing and dumping both sides removes the line breaks and spaces of the table but keeps the
    // key order.
    EXPECT_EQ(doc["data"]["request"].dump(), nlohmann::ordered_json::parse(c.request).dump());
    EXPECT_EQ(doc["data"]["dryRun"], true);
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// Pins the order of the checks as well as their texts: first the number of positional arguments,
// then the number of non-blank sources, then whether there is one at all. With --dry-run the same
// errors come out.
TEST(UploadCommand, SourceSelectionErrors) {
  ServiceEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string details;  // JSON; empty for none
    std::string hint;
    std::string next;
  };
  const std::string one =
      "上传命令只接收一个资源路径或 URL，不接收资源类型子命令；请使用 \"vmer upload <file_path_or_url>\"。";
  const std::string only = "请在位置参数、--file、--url 三者中只保留一个输入来源。";
  const std::string none = "请传入位置参数，或使用 --file / --url。";
  // The third row shows the order: "image" and "" are two positional arguments, so the count error
  // wins although --file is given too, and the blank one is still listed in received. In the
  // source conflict the values are listed after trimming, positional first, then --file, then
  // --url: " a.jpg ", " f " and "u" become a.jpg, f, u.
  const std::vector<Case> cases = {
      {{"a.jpg", "b.jpg"},
       "upload accepts exactly one file path or URL",
       R"({"received":["a.jpg","b.jpg"],"usage":"vmer upload <file_path_or_url>"})",
       one,
       "vmer upload <file_path_or_url>"},
      {{"a.jpg", "b.jpg", "--dry-run"},
       "upload accepts exactly one file path or URL",
       R"({"received":["a.jpg","b.jpg"],"usage":"vmer upload <file_path_or_url>"})",
       one,
       "vmer upload <file_path_or_url>"},
      {{"image", "", "--file", "x.png"},
       "upload accepts exactly one file path or URL",
       R"({"received":["image",""],"usage":"vmer upload <file_path_or_url>"})",
       one,
       "vmer upload <file_path_or_url>"},
      {{"a.jpg", "--url", "https://host/b.jpg"},
       "upload accepts exactly one source",
       R"(["a.jpg","https://host/b.jpg"])",
       only,
       ""},
      {{" a.jpg ", "--file", " f ", "--url", "u", "--dry-run"},
       "upload accepts exactly one source",
       R"(["a.jpg","f","u"])",
       only,
       ""},
      {{}, "upload requires a file path or URL", "", none, "vmer upload --file ./cover.jpg"},
      {{" ", "--file", "", "--url", "\t", "--dry-run"},
       "upload requires a file path or URL",
       "",
       none,
       "vmer upload --file ./cover.jpg"},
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
    // A missing nextCommand reads as "", so the rows with an empty next also accept an error
    // without that key.
    EXPECT_EQ(err.value("nextCommand", ""), c.next);
    if (c.details.empty()) {
      EXPECT_FALSE(err.contains("details"));
    } else {
      EXPECT_EQ(err["details"], ParseFixture(c.details));
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// The file holding the API key, the rest of its folder and the skill stamp
// are never sent, whatever path names them; nothing reaches the service.
TEST(UploadCommand, TheProgramsOwnStateIsNeverUploaded) {
  ServiceEnv env;
  // The sources below reach the state folder in different ways: directly, through "..", and
  // through a link. A check that only compares the text of the path would miss the last two.
  const std::string home = env.home.Path();
  testing::WriteFile(home + "/.vmer/skills.stamp", "1.0.0\n");
  // The folder must exist, or the path "pics/../.vmer/config.json" would not resolve and the run
  // would fail for another reason.
  fs::create_directories(home + "/pics");
  // The link has an image name and lies outside .vmer, so only following it to its target shows
  // that it leads to the configuration.
  fs::create_symlink(env.home.ConfigPath(), home + "/pics/cover.png");
  for (const std::string& source :
       {env.home.ConfigPath(), home + "/.vmer/skills.stamp", home + "/pics/../.vmer/config.json",
        home + "/pics/cover.png"}) {
    SCOPED_TRACE(source);
    for (const char* bucket : {"cloud-publish", "material-library"}) {
      auto run = RunVmer({"upload", source, "--bucket", bucket});
      EXPECT_EQ(run.code, 2);
      Json err = run.Doc()["error"];
      EXPECT_EQ(err["type"], "validation_error");
      // Ties the refusal to the right rule, since other validation errors share the same type and
      // exit code.
      EXPECT_NE(err["message"].get<std::string>().find("configuration"), std::string::npos);
      EXPECT_EQ(run.out.find("test-api-key"), std::string::npos);
      EXPECT_EQ(run.err.find("test-api-key"), std::string::npos);
    }
  }
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

// Local read failures end with exit code 5 and a generic message; the cause stands in details as
// operation, path and reason. They must come up before the upload URL is asked for, hence no
// requests.
TEST(UploadCommand, LocalSourceFailuresStopBeforeAnyRequest) {
  ServiceEnv env;
  TempDir dir;
  testing::WriteFile(dir / "secret.png", "x");
  struct Case {
    std::string source;
    std::string details;
  };
  // A missing file fails at open, whereas a directory or a device is reported under read.
  std::vector<Case> cases = {
      {dir / "missing.png", "open " + dir / "missing.png" + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {"/dev/null", "read /dev/null: not a regular file"},
  };
  // Root may read a file whatever its mode, so the permission case would not fail for root and is
  // added only for other users.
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

namespace vmer {
namespace {

using testing::RecordedRequest;

// Lies outside /storages/, which is how CheckHygiene tells storage traffic from calls to the
// service.
constexpr const char* kPutPath = "/oss/bucket/obj";

// The service, a private temporary folder (TMPDIR) and a folder of source
// files; the upload-URL endpoint points PUTs at kPutPath on the same server.
class UploadEnv {
 public:
  UploadEnv() : tmpdir_("TMPDIR", tmp.path()) {
    // This answer wraps serviceUrl and key in "data". MultiMegabyteFileArrivesIntact replies
    // without the wrapper, so both shapes have to be accepted.
    AnswerUploadURL("cloud-publish",
                    R"({"data":{"serviceUrl":")" + PutURL() + R"(","key":"uploads/obj-1"}})");
    service().On("PUT", kPutPath, Reply::Text("", 200));
  }
  testing::FakeService& service() { return env.service; }
  // The query contains an escaped slash, %2F. It must reach the server byte for byte, as decoding
  // or encoding it again would change a signed URL.
  std::string PutURL() { return service().URL(kPutPath) + "?X-Signature=a%2Fb&e=1"; }
  // May be called again for a bucket that already has an answer: the failure cases rely on the
  // later one replacing what the constructor registered.
  void AnswerUploadURL(const std::string& bucket, const std::string& body) {
    service().On("GET", "/storages/" + bucket + "/upload-url", Reply::Json(body));
  }
  // Matches the path exactly and without the query. Requests of earlier runs in the same UploadEnv
  // are included, so a test with two runs has to pick the right entry.
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : service().Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  // Files left in the temporary folder.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> names;
    // The iteration order is unspecified, so a caller comparing several names must sort them
    // first.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(e.path().filename());
    }
    return names;
  }

  ServiceEnv env;
  TempDir tmp;
  TempDir files;

 private:
  // Declared last so that it is built last: tmp and files are created before TMPDIR changes, which
  // keeps files out of the watched folder, where TempLeft would count it. On destruction TMPDIR is
  // restored before the folders go.
  testing::ScopedEnv tmpdir_;
};

// Checks of every upload run: nothing left in the temporary folder, no
// credentials towards object storage, the API key in no output.
void CheckHygiene(UploadEnv& u, const testing::CliRun& run) {
  EXPECT_TRUE(u.TempLeft().empty()) << ::testing::PrintToString(u.TempLeft());
  // Looks at what the service has recorded since the UploadEnv was built. Downloads from /media/
  // count as foreign too, so the key must not go to the host of a remote source either.
  for (const auto& r : u.service().Requests()) {
    if (!r.path.starts_with("/storages/")) {
      EXPECT_FALSE(r.HasHeader("Authorization")) << r.method << " " << r.path;
    }
  }
  EXPECT_EQ(run.out.find("test-api-key"), std::string::npos);
  EXPECT_EQ(run.err.find("test-api-key"), std::string::npos);
}

// Follows one local image through the whole upload: the printed result, the request for an upload
// URL, and the PUT.
TEST(UploadCommand, LocalImageGoesToTheSignedURL) {
  UploadEnv u;
  const std::string png = testing::PngBytes(64, 48);
  testing::WriteFile(u.files / "My Cover (1).PNG", png);
  auto run = RunVmer({"upload", u.files / "My Cover (1).PNG"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, R"({
  "ok": true,
  "action": "upload",
  "version": "3.2.2",
  "data": {
    "key": "uploads/obj-1",
    "contentType": "image/png",
    "bucket": "cloud-publish",
    "size": )" + std::to_string(png.size()) +
                         R"(,
    "width": 64,
    "height": 48,
    "format": "png"
  }
}
)");
  auto asks = u.Requests("GET", "/storages/cloud-publish/upload-url");
  ASSERT_EQ(asks.size(), 1u);
  // The target holds the /api prefix and the query, both absent from the path used to find the
  // request. In fileKey the space and bracket before the 1 become a single underscore, the closing
  // bracket leaves nothing, and the extension is lowered: "My Cover (1).PNG" turns into
  // My_Cover_1.png.
  EXPECT_EQ(
      asks[0].target,
      "/api/storages/cloud-publish/upload-url?contentType=image%2Fpng&fileKey=My_Cover_1.png&size=" +
          std::to_string(png.size()));
  // The key is sent bare, with no scheme word such as Bearer in front.
  EXPECT_EQ(asks[0].Header("Authorization"), "test-api-key");
  auto puts = u.Requests("PUT", kPutPath);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, std::string(kPutPath) + "?X-Signature=a%2Fb&e=1");
  EXPECT_EQ(puts[0].Header("Content-Type"), "image/png");
  // The length must be announced up front, so a PUT with a chunked body would fail here.
  EXPECT_EQ(puts[0].Header("Content-Length"), std::to_string(png.size()));
  EXPECT_EQ(puts[0].bodySha1, core::Sha1Hex(png));
  CheckHygiene(u, run);
}

TEST(UploadCommand, MultiMegabyteFileArrivesIntact) {
  UploadEnv u;
  // 12 << 20 is 12582912 bytes, the size expected in the result below.
  std::string bytes(12 << 20, '\0');
  std::uint32_t x = 12345;
  // Fills the buffer from a linear congruential generator with a fixed start, so the content is
  // the same in each run and lost or swapped blocks change the hash. The top byte is used because
  // the low bits of such a generator repeat after short periods. The unsigned multiplication wraps
  // by definition.
  for (auto& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  testing::WriteFile(u.files / "big.bin", bytes);
  u.AnswerUploadURL("material-library", R"({"serviceUrl":")" + u.PutURL() + R"(","key":"m/1"})");
  auto run = RunVmer({"upload", "--file", u.files / "big.bin", "--bucket", "material-library"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json data = run.Doc()["data"];
  // No width, height or duration appear although metadata is on: application/octet-stream is
  // neither an image nor a video.
  EXPECT_EQ(data, testing::ParseFixture(R"({"key":"m/1","contentType":"application/octet-stream",
      "bucket":"material-library","size":12582912,"format":"bin"})"));
  auto puts = u.Requests("PUT", kPutPath);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].bodySize, bytes.size());
  EXPECT_EQ(puts[0].bodySha1, core::Sha1Hex(bytes));
  CheckHygiene(u, run);
}

// A size of zero is left out of both the request and the result. The image type does not make the
// missing dimensions an error, and a PUT with an empty body is still sent.
TEST(UploadCommand, EmptyFileSendsNoSize) {
  UploadEnv u;
  testing::WriteFile(u.files / "empty.gif", "");
  auto run = RunVmer({"upload", u.files / "empty.gif", "--bucket", ""});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      run.Doc()["data"],
      testing::ParseFixture(
          R"({"key":"uploads/obj-1","contentType":"image/gif","bucket":"cloud-publish","format":"gif"})"));
  auto asks = u.Requests("GET", "/storages/cloud-publish/upload-url");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_FALSE(asks[0].HasParam("size"));
  // at(0) throws when no PUT arrived, which fails the test instead of reading past the end.
  EXPECT_EQ(u.Requests("PUT", kPutPath).at(0).bodySize, 0u);
  CheckHygiene(u, run);
}

// Uses the real tools, so it is skipped where they are missing. The other video tests put a
// failing ffprobe script in their place.
TEST(UploadCommand, RealVideoIsProbed) {
  if (!testing::HaveFFmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  UploadEnv u;
  ASSERT_TRUE(testing::MakeVideo(u.files / "clip.mp4", "320x240", "2"));
  auto run = RunVmer({"upload", u.files / "clip.mp4"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json data = run.Doc()["data"];
  EXPECT_EQ(data["contentType"], "video/mp4");
  EXPECT_EQ(data["width"], 320);
  EXPECT_EQ(data["height"], 240);
  // The length of an encoded clip need not be exactly the two seconds asked for, so 1.8 to 2.2 is
  // accepted.
  EXPECT_NEAR(data["duration"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(data["format"], "mp4");
  EXPECT_EQ(u.Requests("PUT", kPutPath).at(0).bodySha1,
            core::Sha1Hex(testing::ReadFile(u.files / "clip.mp4")));
  CheckHygiene(u, run);
}

TEST(UploadCommand, VideoWithoutAutoMetaIsNotProbed) {
  TempDir bin;  // before UploadEnv points TMPDIR elsewhere
  UploadEnv u;
  // PATH holds nothing but the folder with the failing script, so an installed ffprobe cannot be
  // found. The first run can then succeed only if no probe decides its outcome; the second shows
  // that a failing probe does stop the upload.
  testing::ScopedEnv path("PATH", bin.path());
  testing::WriteScript(bin.path(), "ffprobe", "exit 1\n");
  // "movie bytes" is 11 bytes long, the size expected in the result.
  testing::WriteFile(u.files / "v.mov", "movie bytes");
  auto run = RunVmer({"upload", u.files / "v.mov", "--auto-meta=false"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      run.Doc()["data"],
      testing::ParseFixture(
          R"({"key":"uploads/obj-1","contentType":"video/quicktime","bucket":"cloud-publish","size":11,"format":"mov"})"));
  // With metadata on, the failing probe stops the upload before the service is asked.
  std::size_t before = u.service().RequestCount();
  run = RunVmer({"upload", u.files / "v.mov"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.Doc()["error"]["message"], "failed to probe video metadata");
  // Compares with the count taken after the first run, whose own requests stay recorded.
  EXPECT_EQ(u.service().RequestCount(), before);
  CheckHygiene(u, run);
}

TEST(UploadCommand, RemoteSourceDownloadedOnceThroughRedirects) {
  UploadEnv u;
  const std::string gif = testing::GifBytes(20, 10);
  // The chain mixes an absolute Location with a relative, percent-encoded one, which must be
  // resolved against the current host. The service registers the last path in decoded form.
  u.service().On("GET", "/media/start", Reply::Redirect(302, u.service().URL("/media/hop")));
  u.service().On("GET", "/media/hop", Reply::Redirect(301, "/media/%E7%85%A7%E7%89%87.gif"));
  u.service().On("GET", "/media/照片.gif", Reply::Text(gif, 200, "image/gif"));
  auto run = RunVmer({"upload", "--url", u.service().URL("/media/start")});
  // The content type follows the URL as given, the name the URL's path.
  ASSERT_EQ(run.code, 0) << run.err;
  // "/media/start" has no extension, so the type stays application/octet-stream even though the
  // last response says image/gif. That also means no dimensions are read. The name and format get
  // jpg as the fallback extension.
  EXPECT_EQ(
      run.Doc()["data"],
      testing::ParseFixture(
          R"({"key":"uploads/obj-1","contentType":"application/octet-stream","bucket":"cloud-publish",
          "size":35,"format":"jpg"})"));
  // One request for the final file means the bytes are fetched once and kept for the upload.
  EXPECT_EQ(u.Requests("GET", "/media/照片.gif").size(), 1u);
  auto asks = u.Requests("GET", "/storages/cloud-publish/upload-url");
  EXPECT_EQ(asks.at(0).Param("fileKey"), "start.jpg");
  EXPECT_EQ(u.Requests("PUT", kPutPath).at(0).bodySha1, core::Sha1Hex(gif));
  CheckHygiene(u, run);

  // Image dimensions are read when the URL names an image type.
  run = RunVmer({"upload", u.service().URL("/media/照片.gif")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.Doc()["data"],
            testing::ParseFixture(
                R"({"key":"uploads/obj-1","contentType":"image/gif","bucket":"cloud-publish",
          "size":35,"width":20,"height":10,"format":"gif"})"));
  // back() takes the request of the second run, since the first is still in the list. The name has
  // no ASCII characters before its extension, so fileKey is "file_" with eight hex digits, which
  // must stay the same from run to run.
  EXPECT_EQ(u.Requests("GET", "/storages/cloud-publish/upload-url").back().Param("fileKey"),
            "file_48e9e532.gif");
  CheckHygiene(u, run);
}

TEST(UploadCommand, RemoteVideoProbeFailureRemovesTheDownload) {
  TempDir bin;  // before UploadEnv points TMPDIR elsewhere
  UploadEnv u;
  // The system folders stay in PATH because the script calls ls; bin comes first so that its
  // ffprobe is found before an installed one. The script reads its seventh argument, so changing
  // the order of the arguments vmer passes to ffprobe means changing the script as well.
  testing::ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  // The stand-in records the file it was given and that it existed then.
  testing::WriteScript(bin.path(), "ffprobe", "ls -l \"$7\" > '" + bin / "seen" + "'\nexit 1\n");
  u.service().On("GET", "/media/v.mp4", Reply::Text("video", 200, "video/mp4"));
  auto run = RunVmer({"upload", u.service().URL("/media/v.mp4")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.Doc()["error"]["message"], "failed to probe video metadata");
  std::string seen = testing::ReadFile(bin / "seen");
  // The download must have mode 0600, readable and writable by its owner only. The checks after it
  // pin the folder, the name prefix and that the extension of the URL is kept.
  EXPECT_NE(seen.find("-rw------- "), std::string::npos) << seen;
  EXPECT_NE(seen.find(u.tmp / "vmer-upload-"), std::string::npos) << seen;
  EXPECT_NE(seen.find(".mp4"), std::string::npos) << seen;
  CheckHygiene(u, run);
}

TEST(UploadCommand, Failures) {
  struct Case {
    const char* name;
    // Runs after the UploadEnv constructor, so it can replace the default answers for the upload
    // URL and the PUT.
    std::function<void(UploadEnv&)> setup;
    std::string source;  // "@path" names a path below the service's URL
    int code;
    std::string message;
    std::string category;
    std::string details;  // JSON; empty: only checked to be present; "-": absent
    bool putSent = false;
  };
  const auto noServiceURL = [](UploadEnv& u) {
    u.AnswerUploadURL("cloud-publish", R"({"data":{"key":"k"}})");
  };
  const auto numberServiceURL = [](UploadEnv& u) {
    u.AnswerUploadURL("cloud-publish", R"({"data":{"serviceUrl":5,"key":"k"}})");
  };
  const auto emptyAnswer = [](UploadEnv& u) {
    u.service().On("GET", "/storages/cloud-publish/upload-url", Reply::Text("", 200));
  };
  const auto denied = [](UploadEnv& u) {
    u.service().On("PUT", kPutPath, Reply::Text("<Error>AccessDenied</Error>", 403, "text/xml"));
  };
  // The body has 10485760 characters. The expected details keep the first 2048 and add a marker,
  // so the size of the error printed stays bounded.
  const auto bigRefusal = [](UploadEnv& u) {
    u.service().On("PUT", kPutPath, Reply::Text(std::string(10 << 20, 'x'), 500));
  };
  // Sends 1 MB of an announced 2 GB with status 404. The status alone has to decide, without
  // waiting for the rest of the body.
  const auto bigMissing = [](UploadEnv& u) {
    Reply r = Reply::Text(std::string(1 << 20, 'x'), 404);
    r.declaredLength = 2000000000;  // announced, never sent whole
    u.service().On("GET", "/media/x.png", r);
  };
  const auto serviceDown = [](UploadEnv& u) {
    u.service().On("GET", "/storages/cloud-publish/upload-url",
                   Reply::Json(R"({"message":"bucket closed","code":"B1"})", 500));
  };
  // Builds a setup for a given status and body. The inner lambda captures by value because it
  // outlives this call.
  const auto media = [](int status, std::string body) {
    return [status, body](UploadEnv& u) {
      u.service().On("GET", "/media/x.png", Reply::Text(body, status, "image/png"));
    };
  };
  // Announces 1000 bytes and delivers 9 under status 200, so only the length reveals the broken
  // transfer. The partial file must not be uploaded.
  const auto halfway = [](UploadEnv& u) {
    Reply r = Reply::Text("only part", 200, "image/png");
    r.declaredLength = 1000;
    u.service().On("GET", "/media/x.png", r);
  };
  // Redirects to itself, so the run ends only if vmer limits the number of hops.
  const auto loop = [](UploadEnv& u) {
    u.service().On("GET", "/media/x.png", Reply::Redirect(302, "/media/x.png"));
  };
  const std::string png = "@/media/x.png";
  // An error status or an unusable answer gives exit code 1 and a category starting with
  // "remote_". A download that breaks off or never settles gives exit code 5 and internal_error,
  // with details checked only to be some text.
  const std::vector<Case> cases = {
      {"upload-URL answer without serviceUrl", noServiceURL, "", 1, "invalid upload info response",
       "remote_response", R"({"data":{"key":"k"}})"},
      {"serviceUrl given as a number", numberServiceURL, "", 1, "invalid upload info response",
       "remote_response", R"({"data":{"key":"k","serviceUrl":5}})"},
      {"empty upload-URL answer", emptyAnswer, "", 1, "invalid upload info response",
       "remote_response", "null"},
      {"upload-URL request refused", serviceDown, "", 1, "bucket closed", "remote_error",
       R"({"body":"{\"message\":\"bucket closed\",\"code\":\"B1\"}","code":"B1","httpStatus":500})"},
      {"PUT answered 403", denied, "", 1, "failed to upload to OSS", "remote_upload",
       R"("<Error>AccessDenied</Error>")", true},
      {"PUT answered 500 with a 10 MB body", bigRefusal, "", 1, "failed to upload to OSS",
       "remote_upload", "\"" + std::string(2048, 'x') + "...(truncated)\"", true},
      {"remote 404", media(404, "nope"), png, 1, "HTTP error downloading file during sync upload",
       "remote_download", "URL404"},
      {"remote 500", media(500, ""), png, 1, "HTTP error downloading file during sync upload",
       "remote_download", "URL500"},
      {"remote 404 announcing 2 GB", bigMissing, png, 1,
       "HTTP error downloading file during sync upload", "remote_download", "URL404"},
      {"remote body stops halfway", halfway, png, 5, "Failed to run command", "internal_error", ""},
      {"remote redirect loop", loop, png, 5, "Failed to run command", "internal_error", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no replaced answer or recorded request carries over to the
    // next.
    UploadEnv u;
    c.setup(u);
    testing::WriteFile(u.files / "a.png", testing::PngBytes(4, 4));
    std::string source = u.files / "a.png";
    // "@/media/x.png" becomes the service's URL for /media/x.png; a row with an empty source
    // uploads the local a.png.
    if (c.source.starts_with("@")) source = u.service().URL(c.source.substr(1));
    auto run = RunVmer({"upload", source});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["category"], c.category);
    EXPECT_FALSE(err.contains("retryable"));
    // For exit code 1 a hint is allowed only with remote_error. The cases with exit code 5 may
    // have one or not.
    EXPECT_FALSE(err.contains("hint") && c.code == 1 && c.category != "remote_error");
    // "URL404" stands for an object with statusCode 404 and the full source URL. The URL is known
    // only once the service runs, so it cannot be written in the table.
    if (c.details.starts_with("URL")) {
      EXPECT_EQ(err["details"],
                (core::Json{{"statusCode", std::stoi(c.details.substr(3))}, {"url", source}}));
    } else if (!c.details.empty()) {
      EXPECT_EQ(err["details"], testing::ParseFixture(c.details));
    } else {
      EXPECT_TRUE(err["details"].is_string() && !err["details"].get<std::string>().empty());
    }
    // A failure before the PUT must send none, and a refused PUT must not be tried again.
    EXPECT_EQ(u.Requests("PUT", kPutPath).size(), c.putSent ? 1u : 0u);
    CheckHygiene(u, run);
  }
}

// Once the store has taken every byte and answered 200 the upload is done,
// whatever happens to the source path afterwards.
TEST(UploadCommand, SourceMovedAfterTheStoreTookItStillSucceeds) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
      {"renamed", [](const std::string& path) { std::filesystem::rename(path, path + ".old"); }},
      {"replaced",
       [](const std::string& path) {
         testing::WriteFile(path + ".new", "other content");
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadEnv u;
    const std::string path = u.files / "a.png";
    const std::string png = testing::PngBytes(8, 8);
    testing::WriteFile(path, png);
    // The handler changes the path while vmer waits for the answer, after the body has arrived and
    // before the 200 goes out. Anything vmer does with the path after that sees the changed state.
    u.service().On("PUT", kPutPath, [&](const RecordedRequest&) {
      c.change(path);
      return Reply::Text("", 200);
    });
    auto run = RunVmer({"upload", path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["data"]["key"], "uploads/obj-1");
    // The size must be that of the bytes sent. In the replaced case, reading it again from the
    // path would give 13, the length of "other content".
    EXPECT_EQ(run.Doc()["data"]["size"], png.size());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(u.Requests("PUT", kPutPath).at(0).bodySha1, core::Sha1Hex(png));
    CheckHygiene(u, run);
  }
}

TEST(UploadCommand, MissingAPIKeyIsNoticedAfterTheSourceIsRead) {
  UploadEnv u;
  // Must come after UploadEnv, which brings a home folder of its own: the later one has to be in
  // force when vmer starts.
  testing::TempHome noKey("");
  testing::WriteFile(u.files / "a.png", testing::PngBytes(4, 4));
  auto run = RunVmer({"upload", u.files / "a.png"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  EXPECT_EQ(u.service().RequestCount(), 0u);
  // A source that cannot be read fails first.
  run = RunVmer({"upload", u.files / "missing.png"});
  // Here both the source and the key are missing; code 5 instead of 3 shows which is checked
  // first.
  EXPECT_EQ(run.code, 5);
}

// Ctrl-C, kill or a closed terminal during a download: the temporary copy
// goes and vmer ends by the signal.
TEST(UploadCommand, StopSignalsRemoveTheDownload) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    UploadEnv u;
    Reply slow = Reply::Text("x", 200, "video/mp4");
    // Keeps the response open far longer than the test needs, so the signal arrives in the middle
    // of the download.
    slow.delay = std::chrono::seconds(30);
    u.service().On("GET", "/media/clip.mp4", slow);
    pid_t vmer = testing::StartVmer({"upload", u.service().URL("/media/clip.mp4")});
    // Must stop the test on failure: kill() with 0 or -1 addresses a whole group of processes, not
    // one child.
    ASSERT_GT(vmer, 0);
    // The download has begun: its file exists and the request arrived.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return !u.TempLeft().empty() && u.service().RequestCount() > 0; }));
    ::kill(vmer, sig);
    int status = testing::WaitForExit(vmer);
    // Exiting with a code is not enough. The parent must see a death by that same signal, as
    // shells and supervisors treat the two differently.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_TRUE(u.TempLeft().empty()) << ::testing::PrintToString(u.TempLeft());
  }
}

// A run killed outright (kill -9) removes nothing; the next upload removes
// such files once they are a day old.
TEST(UploadCommand, DayOldTemporaryFilesAreRemovedByTheNextUpload) {
  UploadEnv u;
  const auto now = std::filesystem::file_time_type::clock::now();
  // Two names with the prefix and different extensions must go, while notes.txt, just as old, must
  // stay because it is not vmer's file.
  for (const char* name : {"vmer-upload-Ab12Cd.mp4", "vmer-upload-Ef34Gh.jpg", "notes.txt"}) {
    testing::WriteFile(u.tmp / name, "x");
    std::filesystem::last_write_time(u.tmp / name, now - std::chrono::hours(25));
  }
  testing::WriteFile(u.tmp / "vmer-upload-Ij56Kl.mp4", "a run in progress");
  // 23 hours here and 25 above lie on either side of the one-day limit. The time is set after
  // writing, since writing would reset it.
  std::filesystem::last_write_time(u.tmp / "vmer-upload-Ij56Kl.mp4", now - std::chrono::hours(23));
  testing::WriteFile(u.files / "a.png", testing::PngBytes(4, 4));
  // The source is local, so the clean-up cannot depend on the run making a temporary file itself.
  auto run = RunVmer({"upload", u.files / "a.png"});
  ASSERT_EQ(run.code, 0) << run.err;
  auto left = u.TempLeft();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "vmer-upload-Ij56Kl.mp4"}));
}

}  // namespace
}  // namespace vmer
