/*
 * Checks the values sent when a material is created: its type, its file name and the request body.
 * The type and the name are worked out from the source or an override, while the body is filtered
 * from a JSON payload. A body is refused if a required member is absent, though a preview of the
 * same payload can still be made.
 */
#include "media/material.hpp"

#include <gtest/gtest.h>

namespace vmer::media {
namespace {

TEST(MaterialType, OverrideOrContentType) {
  struct Case {
    std::string override;
    std::string contentType;
    std::string type;
  };
  // The override is trimmed first and counts only if something is left, so a space and a tab fall
  // through to the content type. Otherwise it is used as it stands, even if it is no known type.
  std::vector<Case> cases = {
      {"", "image/png", "image"},
      {"", "image/svg+xml", "image"},
      {"", "video/mp4", "video"},
      {"", "video/quicktime", "video"},
      {"", "application/octet-stream", "file"},
      {"", "application/pdf", "file"},
      {"", "Image/png", "file"},  // content types are compared as detected
      {"", "", "file"},
      {" \t", "image/png", "image"},
      {" poster ", "image/png", "poster"},
      {"video", "image/png", "video"},
      {"任意类型", "", "任意类型"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override + "|" + c.contentType);
    EXPECT_EQ(MaterialType(c.override, c.contentType), c.type);
  }
}

TEST(MaterialFileName, LocalBaseNameOrRemoteFileName) {
  struct Case {
    std::string source;
    std::string name;
  };
  // A remote name loses its query and fragment, is percent-decoded and gets .jpg if it has no
  // extension. A local name is just the last path element.
  std::vector<Case> cases = {
      {"a.png", "a.png"},
      {"/tmp/x/封面 1.PNG", "封面 1.PNG"},
      {"./dir/", "dir"},
      {"https://cdn.example/img/a.png?Expires=1&Signature=x%2Fy", "a.png"},
      {"https://cdn.example/img/%E5%9B%BE.png#frag", "图.png"},
      {"http://host/path/clip", "clip.jpg"},
      {"https://host/", "file.jpg"},
      // Only exact http:// and https:// prefixes make a source remote.
      {"HTTPS://host/a.png?x=1", "a.png?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(MaterialFileName(c.source), c.name);
  }
}

TEST(MaterialCreateBody, RequiredMembersAndDroppedOnes) {
  auto full = core::Json::parse(
      R"({"filePath":"k","fileName":"a","width":1,"height":2,"type":"image","thumbPath":"t","x":1})");
  auto body = MaterialCreateBody(full);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(
      *body,
      core::Json::parse(
          R"({"filePath":"k","fileName":"a","width":1,"height":2,"type":"image","thumbPath":"t"})"));

  // Each required member missing alone fails with the full list.
  for (const char* missing : {"filePath", "fileName", "width", "height", "type"}) {
    SCOPED_TRACE(missing);
    core::Json payload = full;
    payload.erase(missing);
    auto failed = MaterialCreateBody(payload);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "material create requires payload fields");
    EXPECT_EQ(failed.error().details,
              core::Json::parse(R"(["filePath","fileName","width","height","type"])"));
    // The preview still shows what there is.
    EXPECT_EQ(MaterialRequest(payload).size(), 5u);
  }
  core::Json noThumb = full;
  noThumb.erase("thumbPath");
  EXPECT_TRUE(MaterialCreateBody(noThumb).ok());
}

}  // namespace
}  // namespace vmer::media
