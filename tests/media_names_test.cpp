/*
 * Checks the string rules that turn a path or URL into a file name, and a file name into an
 * ASCII-safe object name. The helpers work on text alone and touch no file. They differ in how
 * much of a URL they understand: the extension and base name rules keep a query, while the remote
 * name rule cuts it off.
 */
#include "media/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer::media {
namespace {

struct Pair {
  std::string in;
  std::string want;
};

TEST(MediaNames, ExtensionAndBaseName) {
  const std::vector<Pair> ext = {
      {"a/b.mp4", ".mp4"}, {"a.b/c", ""},          {"x.tar.gz", ".gz"},
      {"noext", ""},       {".hidden", ".hidden"}, {"https://h/a.png?x=1", ".png?x=1"},
      {"https://h/a", ""}, {"dir/", ""},           {"clip.MOV", ".MOV"},
  };
  for (const auto& c : ext) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Extension(c.in), c.want);
  }
  const std::vector<Pair> base = {
      {"", "."}, {"/", "/"}, {"///", "/"}, {"a/b/", "b"}, {"./clip.MOV", "clip.MOV"}, {"x", "x"},
  };
  for (const auto& c : base) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BaseName(c.in), c.want);
  }
}

TEST(MediaNames, RemoteFileName) {
  // Query and fragment go first, then the path is decoded, then its last element is taken:
  // a%2Fb.mov becomes a/b.mov and so b.mov. A bad escape such as %zz leaves the name undecoded.
  const std::vector<Pair> cases = {
      {"https://host/path/clip", "clip.jpg"},
      {"https://host/img/a.png?x=1", "a.png"},
      {"https://host/img/a.png#frag.mp4", "a.png"},
      {"https://host/", "file.jpg"},
      {"https://host", "file.jpg"},
      {"https://host?x=a.png", "file.jpg"},
      {"http://host/v/%E6%97%85%E8%A1%8C.mp4", "旅行.mp4"},
      {"http://host/v/a%2Fb.mov", "b.mov"},
      {"http://host/v/bad%zz.gif", "bad%zz.gif"},
      {"https://host/dir/", "dir.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RemoteFileName(c.in), c.want);
  }
}

TEST(MediaNames, SourceFileNameAndKind) {
  EXPECT_EQ(SourceFileName("https://host/a/b.mp4?x=1"), "b.mp4?x=1");
  EXPECT_EQ(SourceFileName("/"), "file");
  EXPECT_EQ(SourceFileName("."), "file");
  EXPECT_TRUE(IsRemoteSource("https://x"));
  EXPECT_FALSE(IsRemoteSource("HTTPS://x"));
  EXPECT_TRUE(LooksRemote("HTTPS://x"));
  EXPECT_FALSE(LooksRemote("./https://x"));
}

TEST(MediaNames, UploadObjectName) {
  // The extension is split off and lower-cased, and a run of separators in the stem shrinks to
  // one. A stem with non-ASCII bytes gets a hash suffix, which keeps names apart once those bytes
  // are gone. The \xff literal is split because the b after it would be read as another hex digit.
  const std::vector<Pair> cases = {
      {"My Cover (1).JPG", "My_Cover_1.jpg"},
      {"a--b c.png", "a-b_c.png"},
      {"  .mp4", "file.mp4"},
      {"", "file"},
      {"   ", "file"},
      {"封面.png", "file_b8bb31e1.png"},
      {"旅行vlog 第1天.mp4", "vlog_1_1ba28be2.mp4"},
      {"__init__.py", "init.py"},
      {"-._-", "file._-"},
      {"a.b.c", "a_b.c"},
      {"noext", "noext"},
      {"a\xff"
       "b.gif",
       "a_b_2b962856.gif"},
      {" x.PNG ", "x.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UploadObjectName(c.in), c.want);
  }
}

TEST(MediaNames, AsciiSafeFileStem) {
  // An empty result is left to the caller; UploadObjectName puts file in its place. The hash
  // covers the stem only, so 1ba28be2 appears here and for the same name with .mp4.
  const std::vector<Pair> cases = {
      {"", ""},
      {"...", ""},
      {"a  b", "a_b"},
      {"a_-b", "a_b"},
      {"a\tb\nc", "a_b_c"},
      {"照片", "file_48e9e532"},
      {"旅行vlog 第1天", "vlog_1_1ba28be2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AsciiSafeFileStem(c.in), c.want);
  }
}

}  // namespace
}  // namespace vmer::media
