/*
 * Checks how a payload file, or a value handed in by the caller, becomes one JSON object.
 * cmd::ReadPayload gets paths in a fresh temporary directory and returns either the object or an
 * error. Two kinds of error are kept apart: content that is not a single object gives a structured
 * validation error with details and a hint, while a path that cannot be read or a file over the
 * size limit gives a plain message. The last test also passes its text to cmd::ParsePlan, which
 * refuses an oversized tree for the same reason.
 */
#include "cmd/payload.hpp"

#include "cmd/distribute_plan.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace vmer {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(ReadPayloadTest, ObjectsAreReadWithOrWithoutByteOrderMark) {
  TempDir dir;
  WriteFile(dir / "p.json", "\xEF\xBB\xBF{\"action\":\"publish\",\"n\":1}");
  auto payload = cmd::ReadPayload(dir / "p.json");
  ASSERT_TRUE(payload.ok()) << payload.error().message;
  EXPECT_EQ((*payload)["action"], "publish");
  // The file spells the number as 1, without a fraction, yet it is held as a floating-point value.
  // Code that reads payload numbers must not test for an integer type.
  EXPECT_TRUE((*payload)["n"].is_number_float());

  // The working directory has to change before a bare file name is read, because a relative path
  // is resolved against it.
  testing::ScopedCwd cwd(dir.path());
  WriteFile(dir / "rel.json", "  {}\n");
  auto relative = cmd::ReadPayload("rel.json");
  ASSERT_TRUE(relative.ok());
  EXPECT_TRUE(relative->is_object());
}

TEST(ReadPayloadTest, HandedInPayloadWinsOverTheFile) {
  TempDir dir;
  WriteFile(dir / "p.json", "{\"from\":\"file\"}");
  const core::Json given = {{"from", "caller"}};
  auto payload = cmd::ReadPayload(dir / "p.json", &given);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(*payload, given);
  // Nothing exists at this path, so success shows that a handed-in payload does not depend on the
  // file being there.
  auto missing = cmd::ReadPayload(dir / "absent.json", &given);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, given);
  auto fromFile = cmd::ReadPayload(dir / "p.json", nullptr);
  ASSERT_TRUE(fromFile.ok());
  EXPECT_EQ((*fromFile)["from"], "file");

  // A value that is not an object fails as such a file does.
  WriteFile(dir / "list.json", "[1]");
  // The list is compared with a file of the same content field by field, so a caller gets the same
  // error whichever way the bad value came in.
  const core::Json list = core::Json::array({1});
  auto bad = cmd::ReadPayload(dir / "p.json", &list);
  auto badFile = cmd::ReadPayload(dir / "list.json");
  ASSERT_FALSE(bad.ok());
  ASSERT_FALSE(badFile.ok());
  EXPECT_EQ(bad.error().message, badFile.error().message);
  EXPECT_EQ(bad.error().details, badFile.error().details);
  EXPECT_EQ(bad.error().hint, badFile.error().hint);
}

TEST(ReadPayloadTest, ContentThatIsNotOneObjectIsInvalidJSON) {
  TempDir dir;
  // One byte-order mark is dropped; a second one is content.
  for (const char* content : {"{\"a\":1,}", "[1,2]", "null", "", "\"text\"", "{} {}", "{\"a\":",
                              "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF \xEF\xBB\xBF{}"}) {
    // The trace names the content that failed. Note "{} {}": its first object is complete, but
    // anything after it except whitespace makes the whole file invalid.
    SCOPED_TRACE(content);
    WriteFile(dir / "p.json", content);
    auto payload = cmd::ReadPayload(dir / "p.json");
    ASSERT_FALSE(payload.ok());
    const auto& err = payload.error();
    EXPECT_EQ(err.message, "Invalid JSON payload");
    EXPECT_EQ(err.type, "validation_error");
    EXPECT_TRUE(err.retryable);
    EXPECT_EQ(err.hint, "请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
    // The details are optional, so this check has to stop the test before the next line reads them
    // as a string.
    ASSERT_TRUE(err.details && err.details->is_string());
    EXPECT_FALSE(err.details->get<std::string>().empty());
  }
}

TEST(ReadPayloadTest, InvalidUTF8InStringsReadsAsReplacementCharacter) {
  TempDir dir;
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // the letter b is one. Joined up, it would be read as \xFFb.
  WriteFile(dir / "p.json",
            "{\"title\":\"a\xFF"
            "b\"}");
  auto payload = cmd::ReadPayload(dir / "p.json");
  ASSERT_TRUE(payload.ok());
  // The bytes EF BF BD are U+FFFD in UTF-8. One bad byte becomes one such character, and its
  // neighbours a and b are kept.
  EXPECT_EQ((*payload)["title"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ReadPayloadTest, UnreadableFilesArePlainErrors) {
  TempDir dir;
  // The folder and the pipe have names ending in .json, so only the kind of file can give them
  // away. Opening a pipe for reading normally blocks until a writer appears, and here none ever
  // does.
  std::filesystem::create_directories(dir / "folder.json");
  ::mkfifo((dir / "pipe.json").c_str(), 0600);
  struct Case {
    std::string path;
    std::string text;
  };
  std::vector<Case> cases = {
      {dir / "missing.json", "open " + (dir / "missing.json") + ": no such file or directory"},
      {dir / "folder.json", "read " + (dir / "folder.json") + ": is a directory"},
      {dir / "pipe.json", "read " + (dir / "pipe.json") + ": not a regular file"},
      // The path is cleaned once it is absolute: "." and ".." go lexically.
      {dir / "no-such-folder/../missing.json",
       "open " + (dir / "missing.json") + ": no such file or directory"},
      {dir.path() + "//./missing.json",
       "open " + (dir / "missing.json") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto payload = cmd::ReadPayload(c.path);
    ASSERT_FALSE(payload.ok());
    EXPECT_FALSE(payload.error().IsStructured());
    EXPECT_EQ(payload.error().message, c.text);
  }
}

TEST(ReadPayloadTest, FilesAboveTheLimitAreRefusedBeforeParsing) {
  TempDir dir;
  // The string alone fills the limit and the 14 bytes around it push the file over. The text is
  // otherwise valid JSON, so only its size can be the reason for refusal.
  std::string big = "{\"content\":\"" + std::string(cmd::kMaxPayloadBytes, 'x') + "\"}";
  WriteFile(dir / "big.json", big);
  auto payload = cmd::ReadPayload(dir / "big.json");
  ASSERT_FALSE(payload.ok());
  EXPECT_FALSE(payload.error().IsStructured());
  EXPECT_NE(payload.error().message.find("file is larger than"), std::string::npos);
}

// A file of many small values would take far more memory as a tree than
// as text: it is refused before any tree is built, and so is a plan.
TEST(ReadPayloadTest, AFileWhoseTreeWouldBeTooLargeIsRefused) {
  TempDir dir;
  // This makes 1,000,001 empty objects in 3,000,014 bytes of text. The bound in the message is
  // eight times the text size, here 24,000,112 bytes.
  std::string objects = "{\"items\":[{}";
  for (int i = 0; i < 1000000; ++i) objects += ",{}";
  objects += "]}";
  // This file is 14 bytes longer than the refused one, which proves that the shape of the content
  // decides and not its length.
  std::string text = "{\"content\":\"" + std::string(objects.size(), 'x') + "\"}";
  WriteFile(dir / "objects.json", objects);
  WriteFile(dir / "text.json", text);

  auto refused = cmd::ReadPayload(dir / "objects.json");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Invalid JSON payload");
  EXPECT_EQ(*refused.error().details, "document too large: its tree would take more than " +
                                          std::to_string(8 * objects.size()) + " bytes of memory");
  // ParsePlan takes the text itself, not a path, and puts the reason under a key of its details,
  // where ReadPayload has a bare string.
  auto plan = cmd::ParsePlan(objects);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, "Invalid distribute plan");
  EXPECT_NE((*plan.error().details)["reason"].get<std::string>().find("document too large"),
            std::string::npos);
  // The same size in one long string is read.
  ASSERT_TRUE(cmd::ReadPayload(dir / "text.json").ok());
}

}  // namespace
}  // namespace vmer
