/*
 * Checks that width and height are read from PNG, GIF and JPEG headers without decoding the
 * picture. Most inputs are built byte by byte in memory, so that a single field can be damaged at
 * a time; others are written to disk and read back through a descriptor. A header that cannot be
 * accepted is reported as 0 by 0, not as an error.
 */
#include "media/image.hpp"

#include "support/media_files.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vmer::media {
namespace {

using namespace vmer::testing;

// ASSERT macros need a void function, so a failed open is only recorded here and the call goes on
// with -1, for which the reader gives a zero size.
ImageSize FileDims(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  ImageSize size = ImageFileDimensions(fd);
  ::close(fd);
  return size;
}

TEST(MediaImage, HeadersOfBuiltImages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t width;
    std::int64_t height;
  };
  std::string png = PngBytes(3, 2);
  std::string gif = GifBytes(640, 480);
  // Pushes the frame header more than 60000 bytes into the file, so a reader that looks only at
  // the start would miss it. The payload still fits a segment's 16-bit length.
  std::string exif = JpegSegment(0xE1, "Exif" + std::string(60000, 'e'));
  std::string badCrc = png;
  // The signature takes 8 bytes, then length 4, type 4 and IHDR data 13, so the checksum fills
  // bytes 29 to 32. That is also why a cut at 33 keeps the header whole and one at 30 does not.
  badCrc[29] ^= 1;
  std::string ihdr = PngIHDR(5, 5);
  ihdr[12] = '\x02';  // interlace method 2
  std::string interlaced2 = "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr);
  // A GIF's fixed header is 13 bytes, so 15 bytes cut its colour table short, while a zero flags
  // byte means no table is expected. Strings with embedded NULs need an explicit length, as in the
  // JPEG segment whose length of 1 is less than the two bytes the length itself takes.
  const std::vector<Case> cases = {
      {"png", png, 3, 2},
      {"png 1080x1920", PngBytes(1080, 1920), 1080, 1920},
      {"png header only", png.substr(0, 33), 3, 2},
      {"png cut in IHDR", png.substr(0, 30), 0, 0},
      {"png bad checksum", badCrc, 0, 0},
      {"png zero width", "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", PngIHDR(0, 5)), 0, 0},
      {"png bad depth", "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", PngIHDR(5, 5, 3, 2)), 0, 0},
      {"png 16-bit rgba", "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", PngIHDR(7, 9, 16, 6)), 7, 9},
      {"png bad interlace", interlaced2, 0, 0},
      {"png first chunk not IHDR", "\x89PNG\r\n\x1a\n" + PngChunk("gAMA", "abcd"), 0, 0},
      {"gif", gif, 640, 480},
      {"gif87a", "GIF87a" + gif.substr(6), 640, 480},
      {"gif colour table cut", gif.substr(0, 15), 0, 0},
      {"gif no colour table", "GIF89a" + Le16(9) + Le16(4) + std::string(3, '\0'), 9, 4},
      {"gif bad version", "GIF88a" + gif.substr(6), 0, 0},
      {"jpeg", JpegBytes(1920, 1080), 1920, 1080},
      {"jpeg after large EXIF", JpegBytes(800, 600, exif), 800, 600},
      {"jpeg with comment and fill bytes",
       JpegBytes(10, 20, JpegSegment(0xFE, "hello") + "\xff\xff"), 10, 20},
      {"jpeg progressive", JpegBytes(30, 40, "", 0xC2), 30, 40},
      {"jpeg lossless frame", JpegBytes(30, 40, "", 0xC3), 0, 0},
      {"jpeg arithmetic frame", JpegBytes(30, 40, "", 0xC9), 0, 0},
      {"jpeg cut before frame", JpegBytes(30, 40).substr(0, 40), 0, 0},
      {"jpeg scan before frame", std::string("\xff\xd8", 2) + JpegSegment(0xDA, "x"), 0, 0},
      {"jpeg short segment length", std::string("\xff\xd8\xff\xe0\x00\x01", 6), 0, 0},
      {"jpeg 12-bit", std::string("\xff\xd8", 2) + JpegSegment(0xC0, JpegFrame(5, 5, 3, 12)), 0, 0},
      {"jpeg wrong frame length",
       std::string("\xff\xd8", 2) + JpegSegment(0xC0, JpegFrame(5, 5, 3) + "xx"), 0, 0},
      {"jpeg greyscale", std::string("\xff\xd8", 2) + JpegSegment(0xC1, JpegFrame(5, 6, 1)), 5, 6},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 ", 0, 0},
      {"empty", "", 0, 0},
      {"one byte", "\xff", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSize got = ImageDimensions(c.bytes);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
  }
}

TEST(MediaImage, FilesMadeByFFmpeg) {
  if (!HaveFFmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  struct Case {
    std::string file;
    std::int64_t width;
    std::int64_t height;
  };
  for (const Case& c :
       std::vector<Case>{{"a.png", 64, 48}, {"b.jpg", 1080, 1920}, {"c.gif", 34, 18}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(MakeImage(dir / c.file, std::to_string(c.width) + "x" + std::to_string(c.height)));
    ImageSize got = FileDims(dir / c.file);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
  }
}

TEST(MediaImage, FileReaderStopsAtEnd) {
  TempDir dir;
  WriteFile(dir / "x.png", PngBytes(12, 34));
  // At 25 bytes the file ends before the frame header is complete, so the reader must stop at end
  // of file and report zero.
  WriteFile(dir / "cut.jpg", JpegBytes(12, 34).substr(0, 25));
  EXPECT_EQ(FileDims(dir / "x.png").width, 12);
  EXPECT_EQ(FileDims(dir / "cut.jpg").width, 0);
  EXPECT_EQ(ImageFileDimensions(-1).width, 0);
}

}  // namespace
}  // namespace vmer::media
