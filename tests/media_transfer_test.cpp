/*
 * Runs downloads against a local fake HTTP service and checks how local files are opened for
 * upload. Fetch sends a download into a temporary file and hands back both the result and the
 * bytes that landed there, so limits, cut bodies and error details can be compared. The source
 * tests use real directories to check temporary file clean-up, path cleaning and the detection of
 * files that change between opening and upload.
 */
#include "media/source.hpp"
#include "media/transfer.hpp"

#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vmer::media {
namespace {

using testing::FakeService;
using testing::Reply;
using testing::TempDir;

// A download into a fresh private file; returns its result and the bytes.
struct Downloaded {
  core::Result<std::int64_t> result = std::int64_t{0};
  std::string bytes;
};

// Reads the file back by path after Download has written through the descriptor, while temp still
// keeps the file alive. The bytes are collected even when the download failed, so callers must
// look at result first.
Downloaded Fetch(const std::string& url, std::int64_t limit) {
  auto temp = CreateTempFile(".bin");
  EXPECT_TRUE(temp);
  Downloaded d;
  d.result = Download(url, temp->Fd(), limit);
  d.bytes = testing::ReadFile(temp->Path());
  return d;
}

TEST(MediaTransfer, DownloadSizeLimit) {
  FakeService media;
  const std::string ten = "0123456789";
  // A chunked reply carries no length, so the limit can only be noticed while the body arrives.
  auto chunked = [](std::string body) {
    Reply r = Reply::Text(std::move(body), 200, "application/octet-stream");
    r.chunked = true;
    return r;
  };
  media.On("GET", "/declared", Reply::Text(ten, 200, "application/octet-stream"));
  media.On("GET", "/chunked", chunked(ten));
  // The limit is inclusive: 10 bytes pass with a limit of 10 and fail with 9. contentBytes appears
  // in the details only when the server declared a length, since otherwise the full size is
  // unknown.
  struct Case {
    const char* name;
    std::string path;
    std::int64_t limit;
    bool ok;
    std::string details;  // JSON of the error details
  };
  const std::string declaredURL = media.URL("/declared");
  const std::string chunkedURL = media.URL("/chunked");
  const std::vector<Case> cases = {
      {"declared length at the limit", "/declared", 10, true, ""},
      {"declared length over the limit", "/declared", 9, false,
       R"({"contentBytes":10,"limitBytes":9,"url":")" + declaredURL + R"("})"},
      {"unannounced length at the limit", "/chunked", 10, true, ""},
      {"unannounced length over the limit", "/chunked", 9, false,
       R"({"limitBytes":9,"url":")" + chunkedURL + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Fetch(media.URL(c.path), c.limit);
    if (c.ok) {
      ASSERT_TRUE(d.result) << d.result.error().message;
      EXPECT_EQ(*d.result, 10);
      EXPECT_EQ(d.bytes, ten);
      continue;
    }
    ASSERT_FALSE(d.result);
    const core::Error& err = d.result.error();
    EXPECT_EQ(err.message, "remote file exceeds size limit");
    EXPECT_EQ(err.type, "validation_error");
    EXPECT_TRUE(err.retryable);
    EXPECT_EQ(err.hint, kSizeLimitHint);
    EXPECT_EQ(err.details, *core::ParseJSON(c.details));
  }
}

TEST(MediaTransfer, DownloadKeepsToTheDeclaredLength) {
  FakeService media;
  Reply longer = Reply::Text(std::string(20, 'x'), 200, "application/octet-stream");
  longer.declaredLength = 10;
  media.On("GET", "/longer", longer);
  auto d = Fetch(media.URL("/longer"), kRemoteSizeLimit);
  // The message ends where its length says; what follows is not part of it.
  ASSERT_TRUE(d.result) << d.result.error().message;
  EXPECT_EQ(*d.result, 10);
  EXPECT_EQ(d.bytes, std::string(10, 'x'));
}

TEST(MediaTransfer, DownloadFailuresSayWhatHappened) {
  FakeService media;
  Reply cut = Reply::Text("partial", 200, "application/octet-stream");
  // Seven bytes arrive where 100 were announced, so the short body has to count as a failure, not
  // as a small file.
  cut.declaredLength = 100;
  media.On("GET", "/cut", cut);
  media.On("GET", "/gone", Reply::Text("", 410));
  auto d = Fetch(media.URL("/cut"), kRemoteSizeLimit);
  ASSERT_FALSE(d.result);
  // A broken transfer gives an unstructured error that names the URL in its message; an HTTP error
  // status, as for /gone below, gives a category and details instead.
  EXPECT_FALSE(d.result.error().IsStructured());
  EXPECT_NE(d.result.error().message.find(media.URL("/cut")), std::string::npos);

  d = Fetch(media.URL("/gone"), kRemoteSizeLimit);
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error().category, "remote_download");
  EXPECT_EQ(d.result.error().details,
            (core::Json{{"statusCode", 410}, {"url", media.URL("/gone")}}));

  d = Fetch("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/x", kRemoteSizeLimit);
  ASSERT_FALSE(d.result);
  EXPECT_FALSE(d.result.error().IsStructured());
}

TEST(MediaSource, TempFilesArePrivateAndRemoved) {
  TempDir tmp;
  // Pointing TMPDIR at a fresh directory lets the is_empty check below prove that nothing was left
  // behind.
  testing::ScopedEnv env("TMPDIR", tmp.path());
  std::string path;
  {
    // The suffix loses its slash, semicolon, newline, spaces and hyphen, so it cannot add a path
    // component: what remains is ".mp4rmrf".
    auto temp = CreateTempFile(".m/p4;\n rm -rf");
    ASSERT_TRUE(temp);
    path = temp->Path();
    EXPECT_TRUE(path.starts_with(tmp / "vmer-upload-")) << path;
    EXPECT_TRUE(path.ends_with(".mp4rmrf")) << path;
    EXPECT_EQ(testing::FileMode(path), 0600);
    // Ownership passes to moved, and the file must survive that; it goes away once, when the block
    // ends.
    core::TempFile moved = std::move(*temp);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  testing::ScopedEnv relative("TMPDIR", "relative/dir");
  EXPECT_EQ(core::TempDirectory(), "/tmp");
}

TEST(MediaSource, ChangesAfterInspectionAreCaught) {
  TempDir dir;
  testing::WriteFile(dir / "a.bin", "12345");
  auto src = OpenedSource::Open(dir / "a.bin");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Size(), 5);
  EXPECT_EQ(src->FileName(), "a.bin");
  EXPECT_FALSE(src->Remote());
  EXPECT_TRUE(src->CheckUnchanged().ok());

  testing::WriteFile(dir / "a.bin", "1234567");  // same file, new length
  auto grown = src->CheckUnchanged();
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(
      grown.error().message,
      "upload " + dir / "a.bin" + ": file changed size from 5 to 7 bytes after it was inspected");

  // Opened again so that the recorded size is 7. The replacement is also 7 bytes long, so a size
  // comparison alone would miss it and the file's identity has to be checked.
  auto other = OpenedSource::Open(dir / "a.bin");
  ASSERT_TRUE(other);
  testing::WriteFile(dir / "b.bin", "1234567");
  std::filesystem::rename(dir / "b.bin", dir / "a.bin");  // replaced by another file
  auto replaced = other->CheckUnchanged();
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message,
            "upload " + dir / "a.bin" + ": file was replaced after it was inspected");
}

TEST(MediaSource, RelativePathsAreCleaned) {
  TempDir dir;
  testing::WriteFile(dir / "x/y.png", "p");
  testing::ScopedCwd cwd(dir.path());
  // The leading dot, the doubled slash and the "x/.." pair drop out, and the rest is made absolute
  // against the working directory set above.
  auto src = OpenedSource::Open("./x//../x/y.png");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Path(), dir / "x/y.png");
}

}  // namespace
}  // namespace vmer::media
