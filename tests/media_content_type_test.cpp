/*
 * Checks how a file name's extension becomes a content type. The detector is tested on whole
 * sources, the extension lookup against the system MIME database, and the database parser on text
 * held in the test. The parser also supplies the expected value for the lookup, so the two must
 * agree on keys, which are lower-case and start with a dot.
 */
#include "media/content_type.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vmer::media {
namespace {

TEST(MediaContentType, DetectContentType) {
  struct Case {
    std::string source;
    std::string want;
  };
  // Matching ignores case, and parameters are left out: .js is looked up as text/javascript;
  // charset=utf-8 but detected as text/javascript. A URL's query stays part of the extension, so
  // a.png?x=1 matches nothing and gets the octet-stream fallback.
  const std::vector<Case> cases = {
      {"a.jpg", "image/jpeg"},
      {"A.JPEG", "image/jpeg"},
      {"dir.v1/x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"x.avif", "image/avif"},
      {"x.svg", "image/svg+xml"},
      {"style.css", "text/css"},
      {"page.HTML", "text/html"},
      {"app.js", "text/javascript"},
      {"data.json", "application/json"},
      {"doc.xml", "text/xml"},
      {"./clip.MOV", "video/quicktime"},
      {"clip.mp4", "video/mp4"},
      {"noext", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
      {"https://host/img/a.png?x=1", "application/octet-stream"},
      {"https://host/path/clip", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DetectContentType(c.source), c.want);
  }
}

TEST(MediaContentType, SystemDatabaseAddsTypes) {
  std::ifstream db(kSystemMimeTypes);
  if (!db) GTEST_SKIP() << "no system MIME database";
  // An extension the built-in table does not know but the database does.
  auto types = ParseMimeTypes(std::string(std::istreambuf_iterator<char>(db), {}));
  ASSERT_TRUE(types.contains(".m4v"));
  EXPECT_EQ(MimeTypeByExtension(".m4v"), types.at(".m4v"));
  // The built-in table wins where both know an extension.
  EXPECT_EQ(MimeTypeByExtension(".js"), "text/javascript; charset=utf-8");
}

TEST(MediaContentType, ParseMimeTypes) {
  // The first type given for an extension wins, so mp4 stays video/mp4. A type without a slash is
  // skipped and one without extensions adds nothing, which leaves .mp4, .mpg4 and .thg.
  auto types = ParseMimeTypes(
      "# comment line\n"
      "video/mp4\t\tmp4 MPG4 # trailing comment\n"
      "video/other mp4\n"
      "notatype abc\n"
      "image/x-thing .thg\n"
      "text/plain\n");
  EXPECT_EQ(types.at(".mp4"), "video/mp4");
  EXPECT_EQ(types.at(".mpg4"), "video/mp4");
  EXPECT_EQ(types.at(".thg"), "image/x-thing");
  EXPECT_FALSE(types.contains(".abc"));
  EXPECT_FALSE(types.contains(".comment"));
  EXPECT_EQ(types.size(), 3u);
}

}  // namespace
}  // namespace vmer::media
