/*
 * Runs payloads through the step that fills in media metadata and compares the document
 * afterwards. The step walks the covers, videos and images of a payload; where a resource names a
 * local file it inspects the file, fills in what is lacking and removes the source keys, even when
 * the inspection failed. Payload paths are relative, so a MediaFolder has to exist before the
 * call: it sets the working folder and puts a fake ffprobe first on PATH.
 * ResolveStandardPayloadResourceMetadata turns the failures into one error, while
 * ResolveResourceMetadata with a null list drops them.
 */
#include "publish/metadata.hpp"

#include "cmd/publish_service.hpp"

#include "support/json_fixture.hpp"
#include "support/media_files.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer::publish {
namespace {

using core::Json;
using namespace vmer::testing;

// A working folder with real small images, a stand-in video and a fake
// ffprobe on PATH that reports a 1280x720 video of 9.5 seconds.
class MediaFolder {
 public:
  MediaFolder() : path_("PATH", bin_.path() + ":/usr/bin:/bin"), cwd_(dir_.path()) {
    // The sizes come back in the tables below: 12345 bytes for the PNG, and the 18 and 8
    // characters of the two texts as the sizes of v.mp4 and w.MOV.
    WriteFile(dir_ / "c.png", PngBytes(1080, 1920, 12345));
    WriteFile(dir_ / "p.gif", GifBytes(640, 480));
    WriteFile(dir_ / "j.jpg", JpegBytes(800, 600));
    WriteFile(dir_ / "v.mp4", "not really a video");
    WriteFile(dir_ / "sub/w.MOV", "nor this");
    // The script logs its seventh argument, which must be the file's path; an option added before
    // it in the ffprobe call would shift that and break the check of the log. The duration is text
    // here and has to come out as the number 9.5.
    WriteScript(bin_.path(), "ffprobe",
                "echo \"$7\" >> '" + bin_ / "probed" +
                    "'\n"
                    "echo '{\"streams\":[{\"codec_type\":\"video\",\"width\":1280,\"height\":720,"
                    "\"duration\":\"9.500000\"}],\"format\":{\"format_name\":\"mov,mp4\"}}'\n");
  }
  const TempDir& Dir() const { return dir_; }
  // Absolute paths ffprobe was run on, one per line.
  std::string Probed() const { return ReadFile(bin_ / "probed"); }

 private:
  // Members are built in this order and undone in reverse: bin_ must exist before PATH names it,
  // and the working folder and PATH are restored before the folders go.
  TempDir dir_;
  TempDir bin_;
  ScopedEnv path_;
  ScopedCwd cwd_;
};

Json Parse(const std::string& text) { return ParseFixture(text); }

// The program's inspector: real files and a fake ffprobe.
const ResourceInspector& Media() {
  // One inspector is shared by the tests, so PATH and the working folder have to be looked up at
  // each inspection and not kept from the first.
  static const ResourceInspector inspect = cmd::MediaInspector();
  return inspect;
}

TEST(PublishMetadata, FillsWhatResourcesLack) {
  struct Case {
    const char* name;
    std::string payload;
    std::string want;
  };
  // The first source that is not blank wins and is trimmed, so " p.gif " is read while j.jpg is
  // only removed. A zero width or a blank height counts as lacking, but a size of 0 and a duration
  // of "x" stay. The probe answers alike for both videos, so the formats mp4 and mov follow from
  // the file names, in lower case.
  const std::vector<Case> cases = {
      {"cover with key and path", R"({"cover":{"key":"k1","path":"./c.png"}})",
       R"({"cover":{"key":"k1","size":12345,"width":1080,"height":1920,"format":"png"}})"},
      {"blank source falls through to filePath; every source key removed",
       R"({"publishArgs":{"video":{"source":"","path":"  ","localPath":null,"filePath":"./v.mp4"}}})",
       R"({"publishArgs":{"video":{"size":18,"width":1280,"height":720,"duration":9.5,"format":"mp4"}}})"},
      {"first source wins, later ones only removed",
       R"({"publishArgs":{"cover":{"source":" p.gif ","filePath":"j.jpg"}}})",
       R"({"publishArgs":{"cover":{"size":35,"width":640,"height":480,"format":"gif"}}})"},
      {"present values kept, zero width and blank height replaced, size 0 kept",
       R"({"cover":{"path":"c.png","width":720,"size":0,"format":"PNG"},
           "publishArgs":{"images":[{"path":"j.jpg","width":0,"height":"","duration":"x"}]}})",
       R"({"cover":{"path":null,"width":720,"size":0,"height":1920,"format":"PNG"},
           "publishArgs":{"images":[{"width":800,"height":600,"duration":"x","size":151,"format":"jpg"}]}})"},
      {"every container is visited",
       R"({"publishArgs":{"accountForms":[
            5,
            {"cover":{"path":"p.gif"},"contentPublishForm":{"images":[{"k":1},{"path":"sub/w.MOV"}]}}]}})",
       R"({"publishArgs":{"accountForms":[
            5,
            {"cover":{"size":35,"width":640,"height":480,"format":"gif"},
             "contentPublishForm":{"images":[{"k":1},
               {"size":8,"width":1280,"height":720,"duration":9.5,"format":"mov"}]}}]}})"},
      {"publishArgs as a list is left alone",
       R"({"cover":{"path":"p.gif"},"publishArgs":[{"video":{"path":"v.mp4"}}]})",
       R"({"cover":{"size":35,"width":640,"height":480,"format":"gif"},
           "publishArgs":[{"video":{"path":"v.mp4"}}]})"},
      {"no source key: not inspected",
       R"({"cover":{"format":""},"publishArgs":{"video":{"duration":0}}})",
       R"({"cover":{"format":""},"publishArgs":{"video":{"duration":0}}})"},
      {"resources that are not objects are skipped",
       R"({"cover":"c.png","publishArgs":{"video":["v.mp4"],"images":{"path":"c.png"}}})",
       R"({"cover":"c.png","publishArgs":{"video":["v.mp4"],"images":{"path":"c.png"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFolder folder;
    Json payload = Parse(c.payload);
    // The order of the checks below matters: operator[] on a key that is not there would add it to
    // want.
    Json want = Parse(c.want);
    // The "path": null in a wanted document stands for "removed".
    if (want.contains("cover") && want["cover"].is_object() && want["cover"].contains("path") &&
        want["cover"]["path"].is_null()) {
      want["cover"].erase("path");
    }
    EXPECT_TRUE(ResolveStandardPayloadResourceMetadata(payload, Media()).ok());
    EXPECT_EQ(payload, want) << payload.dump();
  }
}

TEST(PublishMetadata, VideosAreProbedByAbsolutePathOncePerWalk) {
  MediaFolder folder;
  Json payload = Parse(R"({"publishArgs":{"video":{"path":"v.mp4"},"cover":{"path":"c.png"}}})");
  ASSERT_TRUE(ResolveStandardPayloadResourceMetadata(payload, Media()).ok());
  ASSERT_TRUE(
      ResolveStandardPayloadResourceMetadata(payload, Media()).ok());  // sources are gone: no work
  // One line in the log: the second walk found no source keys, and the PNG is read without
  // ffprobe.
  EXPECT_EQ(folder.Probed(), folder.Dir() / "v.mp4\n");
  EXPECT_EQ(payload["publishArgs"]["video"]["duration"], 9.5);
}

TEST(PublishMetadata, FailuresAreListedInWalkOrder) {
  MediaFolder folder;
  // The two empty images count towards the index, so the failing one is images[2]. p.gif can be
  // read and shows that a failure does not end the walk.
  Json payload = Parse(R"({
    "cover":{"key":"k","path":"missing \"one\".png"},
    "publishArgs":{"accountForms":[{},{"contentPublishForm":{"images":[{},{},{"filePath":"gone.jpg"}]}}],
                   "cover":{"path":"p.gif"}}})");
  auto err = ResolveStandardPayloadResourceMetadata(payload, Media());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "Publish resource metadata extraction failed");
  EXPECT_EQ(err.error().type, "validation_error");
  EXPECT_TRUE(err.error().retryable);
  EXPECT_EQ(err.error().nextCommand, "");
  EXPECT_EQ(err.error().hint,
            "请在资源对象中保留已上传的 key，并使用 source/path/localPath/filePath "
            "指向本地文件以自动提取元数据；或直接使用 vmer upload 返回的完整对象。");
  ASSERT_TRUE(err.error().details && err.error().details->is_array());
  ASSERT_EQ(err.error().details->size(), 2u);
  // The name in quotes is escaped and as the payload gave it; the path after "open" is absolute
  // and not escaped.
  EXPECT_EQ((*err.error().details)[0],
            "cover: failed to inspect media metadata from \"missing \\\"one\\\".png\": open " +
                folder.Dir() / "missing \"one\".png: no such file or directory");
  EXPECT_EQ((*err.error().details)[1],
            "publishArgs.accountForms[1].contentPublishForm.images[2]: failed to inspect media "
            "metadata from \"gone.jpg\": open " +
                folder.Dir() / "gone.jpg: no such file or directory");
  // The walk went on: sources are gone everywhere, what could be read was filled.
  EXPECT_EQ(payload["cover"], Parse(R"({"key":"k"})"));
  EXPECT_EQ(payload["publishArgs"]["cover"]["width"], 640);
  EXPECT_EQ(payload["publishArgs"]["accountForms"][1]["contentPublishForm"]["images"][2],
            Json::object());
}

TEST(PublishMetadata, ProbeErrorsCarryTheirMessage) {
  MediaFolder folder;
  TempDir bin;
  // Replaces PATH as a whole, so the failing script is found and not the folder's working one.
  // Declared after folder, it is undone first.
  ScopedEnv path("PATH", bin.path());
  WriteScript(bin.path(), "ffprobe", "exit 2\n");
  Json payload = Parse(R"({"publishArgs":{"video":{"localPath":"v.mp4"}}})");
  auto err = ResolveStandardPayloadResourceMetadata(payload, Media());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(*err.error().details, Json({"publishArgs.video: failed to inspect media metadata from "
                                        "\"v.mp4\": failed to probe video metadata"}));
}

TEST(PublishMetadata, WithoutAListFailuresAreDropped) {
  MediaFolder folder;
  Json payload =
      Parse(R"({"cover":{"key":"k","path":"nope.png"},"publishArgs":{"cover":{"path":"p.gif"}}})");
  // The unreadable cover loses its path and keeps its key just as it does with a list; only the
  // report is missing.
  ResolveResourceMetadata(payload, Media(), nullptr);
  EXPECT_EQ(payload, Parse(R"({"cover":{"key":"k"},
      "publishArgs":{"cover":{"size":35,"width":640,"height":480,"format":"gif"}}})"));
  // A document that is not an object has nothing to walk and must come back unchanged.
  Json notObject = Json::array({1});
  ResolveResourceMetadata(notObject, Media(), nullptr);
  EXPECT_EQ(notObject, Json::array({1}));
}

}  // namespace
}  // namespace vmer::publish
