/*
 * Exercises SendHttp against a fake local service: uploads from files, downloads into descriptors,
 * limits on size, speed and time, redirects, credentials and error kinds. Tests fill an
 * HttpRequest, pass it through the Send helper and look at the HttpResponse, often together with
 * what the service recorded. A failed transfer is reported in the response's error field, whereas
 * a 404 or a redirect that is not followed is an ordinary answer. Several tests reuse one request
 * object, so settings from an earlier step stay in force until they are overwritten.
 */
#include "api/http.hpp"

#include "core/file.hpp"
#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

namespace vmer::api {
namespace {

using testing::FakeService;
using testing::Reply;
using testing::TempDir;

// Makes repeatable test bytes in which a lost or shifted block shows. With i * 131 alone the bytes
// would repeat every 256 positions; the i / 7 term breaks that. Byte 0 is 0, while byte 256 is
// (33536 + 36) & 0xFF = 36.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Unwraps the outer result, which the tests expect to be good even when the transfer fails;
// transfer errors sit in the response itself. If the outer result is bad, the test is marked as
// failed and gets an empty response, so callers can go on without a check of their own.
HttpResponse Send(const HttpRequest& req) {
  auto res = SendHttp(req);
  EXPECT_TRUE(res.ok());
  return res.ok() ? std::move(*res) : HttpResponse{};
}

class HttpTest : public ::testing::Test {
 protected:
  FakeService service;
  TempDir dir;
};

TEST_F(HttpTest, FileBodyArrivesWholeWithItsExactLength) {
  // 3 MiB, so the body is far too large to pass in a single small buffer.
  std::string content = Pattern(3 << 20);
  testing::WriteFile(dir / "video.bin", content);
  service.On("PUT", "/put", Reply::Text("stored"));
  service.On("POST", "/post", Reply::Text("stored"));
  for (const char* method : {"PUT", "POST"}) {
    SCOPED_TRACE(method);
    HttpRequest req;
    req.method = method;
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared by address.
    req.url = service.URL(std::string("/api/") + (method == std::string("PUT") ? "put" : "post"));
    req.headers = {{"Content-Type", "application/octet-stream"}};
    req.body = FileBody{dir / "video.bin"};
    std::uint64_t lastSent = 0, sendTotal = 0;
    // The arguments are bytes sent, total to send, bytes received and total to receive. The last
    // call has to report the full size on both sending counters.
    req.progress = [&](std::uint64_t sent, std::uint64_t total, std::uint64_t, std::uint64_t) {
      lastSent = sent;
      sendTotal = total;
    };
    auto res = Send(req);
    ASSERT_FALSE(res.error) << res.error->text;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "stored");
    auto got = service.LastRequest();
    EXPECT_EQ(got.method, method);
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(content.size()));
    // The length is known from the file, so the body is announced with Content-Length and not sent
    // in chunks.
    EXPECT_FALSE(got.HasHeader("Transfer-Encoding"));
    EXPECT_FALSE(got.HasHeader("Authorization"));
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(got.body == content);
    EXPECT_EQ(lastSent, content.size());
    EXPECT_EQ(sendTotal, content.size());
  }
}

// The announced length is fixed when sending starts, so a file that then shrinks to 1 MiB or grows
// to 8 MiB no longer matches it. Both directions have to end as BodyChanged, even though a grown
// file still has enough bytes to fill the 4 MiB announced.
TEST_F(HttpTest, FileThatChangesSizeWhileSentFails) {
  std::string path = dir / "growing.bin";
  testing::WriteFile(path, Pattern(4 << 20));
  service.On("PUT", "/put", Reply::Text("stored"));
  struct Case {
    const char* name;
    off_t newSize;
  } cases[] = {{"shrinks", 1 << 20}, {"grows", 8 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the 4 MiB starting size, which the previous case has changed.
    testing::WriteFile(path, Pattern(4 << 20));
    HttpRequest req;
    req.method = "PUT";
    req.url = service.URL("/api/put");
    req.body = FileBody{path};
    bool changed = false;
    req.progress = [&](std::uint64_t sent, std::uint64_t, std::uint64_t, std::uint64_t) {
      // Waits until some bytes have gone out, so the change falls within the transfer and not
      // before the file is measured. The flag makes it happen once per request.
      if (!changed && sent > 0) {
        changed = true;
        ASSERT_EQ(::truncate(path.c_str(), c.newSize), 0);
      }
    };
    auto res = Send(req);
    // Guards the test itself: without the resize, the checks below would say nothing about a
    // changing file.
    ASSERT_TRUE(changed);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpFailure::BodyChanged);
    EXPECT_NE(res.error->text.find("changed size while it was sent (4194304 bytes announced)"),
              std::string::npos)
        << res.error->text;
  }
}

// The file is opened before any request goes out, so a missing one is a Local failure and the
// service sees nothing.
TEST_F(HttpTest, MissingFileBodySendsNothing) {
  HttpRequest req;
  req.method = "PUT";
  req.url = service.URL("/api/put");
  req.body = FileBody{dir / "absent.bin"};
  auto res = Send(req);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::Local);
  EXPECT_NE(res.error->text.find("open " + (dir / "absent.bin") + ": No such file or directory"),
            std::string::npos);
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(HttpTest, BodyCapStopsReadingAndNamesTheCap) {
  std::string big = Pattern(2 << 20);
  service.On("GET", "/announced", Reply::Text(big));
  service.On("GET", "/unannounced", [&](const testing::RecordedRequest&) {
    Reply r = Reply::Text(big);
    // Here the reply is also broken, since ten promised bytes do not come. The 1 MiB cap is
    // reached first, so the error has to be TooLarge and not one about the lost connection.
    r.declaredLength = big.size() + 10;  // sent whole, then the connection drops
    return r;
  });
  for (const char* path : {"/api/announced", "/api/unannounced"}) {
    SCOPED_TRACE(path);
    HttpRequest req;
    req.url = service.URL(path);
    req.maxBodyBytes = 1 << 20;
    auto res = Send(req);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpFailure::TooLarge);
    EXPECT_NE(res.error->text.find("answer larger than 1 MiB"), std::string::npos)
        << res.error->text;
    EXPECT_LE(res.body.size(), 1u << 20);
  }
  HttpRequest fits;
  fits.url = service.URL("/api/announced");
  // The cap is inclusive: a body of exactly maxBodyBytes passes.
  fits.maxBodyBytes = big.size();
  auto res = Send(fits);
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_TRUE(res.body == big);
  EXPECT_EQ(res.bodyBytes, big.size());
}

TEST_F(HttpTest, DownloadStreamsIntoFileWithCap) {
  std::string content = Pattern(3 << 20);
  service.On("GET", "/file", Reply::Text(content, 200, "application/octet-stream"));
  service.On("GET", "/missing", Reply::Text("no such object", 404));

  // Downloads go into a private temporary file, as the media sources do.
  auto temp = core::TempFile::CreateNamed(dir.path(), "download-", ".bin");
  ASSERT_TRUE(temp);
  HttpRequest req;
  req.url = service.URL("/api/file");
  req.sink = FdSink{temp->Fd()};
  std::uint64_t received = 0;
  req.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t got, std::uint64_t) {
    received = got;
  };
  auto res = Send(req);
  ASSERT_FALSE(res.error) << res.error->text;
  // With a sink the body goes to the descriptor and stays out of memory; bodyBytes still counts
  // it.
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.bodyBytes, content.size());
  EXPECT_EQ(received, content.size());
  EXPECT_TRUE(testing::ReadFile(temp->Path()) == content);
  EXPECT_EQ(testing::FileMode(temp->Path()), 0600);

  // Past the cap the request fails.
  ASSERT_EQ(::ftruncate(temp->Fd(), 0), 0);
  // Truncating does not move the descriptor's offset, which is at 3 MiB after the first download.
  // Without the seek, the next write would land there and leave a hole in front of it.
  ASSERT_EQ(::lseek(temp->Fd(), 0, SEEK_SET), 0);
  req.maxBodyBytes = 1 << 20;
  res = Send(req);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::TooLarge);

  // An error answer is kept in memory, not written as the download.
  ASSERT_EQ(::ftruncate(temp->Fd(), 0), 0);
  req.url = service.URL("/api/missing");
  // Lifts the 1 MiB cap set above; with 0 the short 404 body still comes through.
  req.maxBodyBytes = 0;
  res = Send(req);
  EXPECT_FALSE(res.error);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "no such object");
  // The file was emptied just before, so any byte in it now would have come from the error answer.
  EXPECT_EQ(testing::ReadFile(temp->Path()), "");
}

TEST_F(HttpTest, DownloadIntoDescriptor) {
  std::string content = Pattern(100000);
  service.On("GET", "/file", Reply::Text(content));
  int fd = ::open((dir / "fd.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  HttpRequest req;
  req.url = service.URL("/api/file");
  // The request only borrows the descriptor. The test closes it straight after the transfer, ahead
  // of the fatal assertion, which would otherwise return early and leak it.
  req.sink = FdSink{fd};
  auto res = Send(req);
  ::close(fd);
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_TRUE(testing::ReadFile(dir / "fd.bin") == content);
}

// Only the first bytes of an answer that is not the transfer itself are
// kept, and reading stops there: a refusal declaring gigabytes costs 64 KiB.
TEST_F(HttpTest, AnswersBesideTheTransferKeepOnlyTheirFirstBytes) {
  std::string big = Pattern(1 << 20);
  Reply missing = Reply::Text(big, 404);
  // Stays below the 5 GiB maxBodyBytes set further down (5368709120), so the declared length alone
  // does not trip the cap and maxKeptBytes is what ends the reading.
  missing.declaredLength = 5000000000;  // sends 1 MiB, then drops the connection
  service.On("GET", "/missing", missing);
  Reply moved = Reply::Redirect(302, service.URL("/api/file"));
  moved.body = big;
  moved.declaredLength = 5000000000;
  service.On("GET", "/moved", moved);
  service.On("GET", "/file", Reply::Text("content", 200, "application/octet-stream"));

  auto temp = core::TempFile::CreateNamed(dir.path(), "download-", ".bin");
  ASSERT_TRUE(temp);
  HttpRequest req;
  req.url = service.URL("/api/missing");
  req.sink = FdSink{temp->Fd()};
  req.maxBodyBytes = std::uint64_t{5} << 30;
  req.maxKeptBytes = 64 << 10;
  auto res = Send(req);
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_EQ(res.status, 404);
  // Stopping early is not an error here: the caller gets status 404, the first 65536 bytes and a
  // flag saying that more was to come.
  EXPECT_TRUE(res.truncated);
  EXPECT_TRUE(res.body == big.substr(0, 64 << 10));
  EXPECT_EQ(res.declaredLength, 5000000000);

  // A redirect's body is not read on when it is followed.
  req.url = service.URL("/api/moved");
  req.maxKeptBytes = 0;
  res = Send(req);
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_EQ(res.status, 200);
  // Counts only the 7 bytes of "content", not the redirect's body. The file was not emptied
  // between the two requests, so the exact match below also shows that nothing of the 404 was
  // written to it.
  EXPECT_EQ(res.bodyBytes, 7u);
  EXPECT_EQ(testing::ReadFile(temp->Path()), "content");
}

// A trickle is progress, so only a low-speed limit ends it; a slow but
// steady transfer that runs longer than that limit's time still passes.
TEST_F(HttpTest, TrickleFailsWhileSlowSteadyTransferPasses) {
  Reply trickle = Reply::Text(std::string(100, 't'));
  trickle.pace = std::chrono::milliseconds(100);
  service.On("GET", "/trickle", trickle);
  std::string content = Pattern(24 << 10);
  Reply steady = Reply::Text(content);
  steady.pace = std::chrono::milliseconds(100);
  steady.paceBytes = 1 << 10;  // 10 KiB/s for 2.4 s
  service.On("GET", "/steady", steady);

  HttpRequest req;
  req.url = service.URL("/api/trickle");
  req.lowSpeedBytes = 1024;
  req.lowSpeedTime = std::chrono::seconds(1);
  // Set well above the 1 s low-speed window, so that the speed limit and not the stall timer ends
  // the trickle.
  req.stallTimeout = std::chrono::seconds(5);
  auto start = std::chrono::steady_clock::now();
  auto res = Send(req);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::TooSlow);
  EXPECT_NE(res.error->text.find("too slow: less than 1 KiB/s for 1 s"), std::string::npos)
      << res.error->text;

  // The limits set for the trickle still apply. At 1 KiB every 100 ms the reply runs at about ten
  // times the 1 KiB/s minimum, so its 2.4 s are allowed although the window is only 1 s.
  req.url = service.URL("/api/steady");
  start = std::chrono::steady_clock::now();
  res = Send(req);
  // Confirms that the reply really was paced and outlasted the low-speed window.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_TRUE(res.body == content);
}

// A callback given to libcurl never lets an exception through it (libcurl
// is C): the transfer stops with an error that says what happened.
TEST_F(HttpTest, ExceptionInACallbackFailsTheTransfer) {
  service.On("GET", "/file", Reply::Text(Pattern(1 << 20)));
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string text;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "stopped: out of memory"},
      {"any other", [] { throw std::runtime_error("boom"); }, "stopped: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.url = service.URL("/api/file");
    req.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { c.raise(); };
    auto res = Send(req);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->kind, HttpFailure::Internal);
    EXPECT_EQ(res.error->text, "GET \"" + req.url + "\": " + c.text);
  }
}

// The first request goes from this service to the other one and back again. Credentials are held
// back from the foreign hop but sent once more on return to the first origin, while ordinary
// headers such as X-Plain go along on each hop.
TEST_F(HttpTest, CredentialsOnlyReachTheFirstOrigin) {
  FakeService other;
  other.On("GET", "/bounce", Reply::Redirect(302, service.URL("/api/home")));
  other.On("GET", "/land", Reply::Text("landed"));
  service.On("GET", "/away", Reply::Redirect(302, other.URL("/api/bounce")));
  service.On("GET", "/cross", Reply::Redirect(307, other.URL("/api/land")));
  service.On("GET", "/home", Reply::Text("home"));

  HttpRequest req;
  req.url = service.URL("/api/away");
  req.credentials = {{"Authorization", "secret"}};
  req.headers = {{"X-Plain", "1"}};
  auto res = Send(req);
  ASSERT_FALSE(res.error) << res.error->text;
  EXPECT_EQ(res.body, "home");
  EXPECT_EQ(res.url, service.URL("/api/home"));
  EXPECT_FALSE(other.LastRequest().HasHeader("Authorization"));
  EXPECT_EQ(other.LastRequest().Header("X-Plain"), "1");
  EXPECT_EQ(service.LastRequest().Header("Authorization"), "secret");

  // The same port on another host name is another origin.
  std::string viaName = "http://localhost:" + std::to_string(service.Port()) + "/api/home";
  service.On("GET", "/named", Reply::Redirect(302, viaName));
  req.url = service.URL("/api/named");
  res = Send(req);
  ASSERT_FALSE(res.error) << res.error->text;
  // Both hops reach the same service, so this first makes sure that the last recorded request is
  // the one sent to localhost.
  EXPECT_EQ(service.LastRequest().target, "/api/home");
  EXPECT_FALSE(service.LastRequest().HasHeader("Authorization"));

  // Without following, the redirect itself is the answer.
  req.url = service.URL("/api/cross");
  // The target has a route of its own, so following the redirect by mistake would show as "landed"
  // with status 200 instead of 307.
  req.redirects = Redirects::None;
  std::size_t before = other.RequestCount();
  res = Send(req);
  ASSERT_FALSE(res.error);
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.location, other.URL("/api/land"));
  EXPECT_EQ(other.RequestCount(), before);
}

// When a caller asks for redirects to be followed, 301, 302 and 303 turn a
// request with a body into a GET without one; 307 and 308 repeat it.
TEST_F(HttpTest, FollowedRedirectsKeepOrDropTheMethod) {
  service.On("POST", "/see-other", Reply::Redirect(303, "/api/result"));
  service.On("POST", "/temporary", Reply::Redirect(307, "/api/result"));
  service.On("PATCH", "/moved", Reply::Redirect(301, "/api/result"));
  // The same path answers differently to GET and POST, so the reply text tells which method
  // arrived after the redirect. The Location values are relative and are resolved against the
  // first URL.
  service.On("GET", "/result", Reply::Text("get"));
  service.On("POST", "/result", Reply::Text("post"));
  struct Case {
    const char* method;
    const char* path;
    const char* answer;
    const char* bodyThere;
  };
  for (const Case& c : {Case{"POST", "/api/see-other", "get", ""},
                        Case{"POST", "/api/temporary", "post", R"({"a":1})"},
                        Case{"PATCH", "/api/moved", "get", ""}}) {
    SCOPED_TRACE(c.path);
    HttpRequest req;
    req.method = c.method;
    req.url = service.URL(c.path);
    req.body = std::string(R"({"a":1})");
    auto res = Send(req);
    ASSERT_FALSE(res.error) << res.error->text;
    EXPECT_EQ(res.body, c.answer);
    EXPECT_EQ(service.LastRequest().body, c.bodyThere);
  }
}

TEST_F(HttpTest, SilentServerFailsWithStallOrTimeout) {
  Reply slow = Reply::Text("late");
  // Ten seconds is longer than both time bounds checked below, so meeting them shows that the
  // client gave up by itself and did not wait for the reply.
  slow.delay = std::chrono::seconds(10);
  service.On("GET", "/slow", slow);

  HttpRequest stall;
  stall.url = service.URL("/api/slow");
  stall.stallTimeout = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  auto res = Send(stall);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::Stall);
  EXPECT_NE(res.error->text.find("stalled: no data moved for 1 s"), std::string::npos)
      << res.error->text;

  HttpRequest total;
  total.url = service.URL("/api/slow");
  // Limits the whole request, not the silence between bytes, and is reported as Timeout where the
  // silent case above is a Stall.
  total.totalTimeout = std::chrono::milliseconds(300);
  start = std::chrono::steady_clock::now();
  res = Send(total);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::Timeout);
  EXPECT_NE(res.error->text.find("timed out"), std::string::npos) << res.error->text;
}

TEST_F(HttpTest, RefusedConnectionAndBadInputFailBeforeSending) {
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/x";
  refused.connectTimeout = std::chrono::seconds(5);
  auto res = Send(refused);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::Connect);
  EXPECT_EQ(res.status, 0);
  // rfind with position 0 tests for a prefix: the message starts with the method and the quoted
  // URL.
  EXPECT_EQ(res.error->text.rfind("GET \"" + refused.url + "\": ", 0), 0u) << res.error->text;

  HttpRequest badURL;
  // The bracket around the IPv6 address is never closed, so the URL cannot be parsed. CheckHttpURL
  // has to agree with SendHttp on this.
  badURL.url = "http://[::1/x";
  res = Send(badURL);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::BadURL);
  EXPECT_FALSE(CheckHttpURL(badURL.url).ok());
  EXPECT_TRUE(CheckHttpURL(service.URL("/x")).ok());

  HttpRequest badHeader;
  badHeader.url = service.URL("/api/x");
  // The line break would end this header and start a second one on the wire. The request is
  // refused before it is sent, and the error leaves the value out, since it belongs to a
  // credential.
  badHeader.credentials = {{"Authorization", "a\r\nX-Injected: 1"}};
  res = Send(badHeader);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->kind, HttpFailure::BadHeader);
  EXPECT_EQ(res.error->text.find("X-Injected"), std::string::npos);
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST(HttpByteSizeTest, BinaryUnits) {
  EXPECT_EQ(FormatByteSize(256u << 20), "256 MiB");
  EXPECT_EQ(FormatByteSize(1024), "1 KiB");
  EXPECT_EQ(FormatByteSize(1000), "1000 B");
  EXPECT_EQ(FormatByteSize(1536), "1.5 KiB");
  // The cast is needed because 3 << 30 is 3221225472, which does not fit a 32-bit int. The 1000
  // case above shows that units step at 1024.
  EXPECT_EQ(FormatByteSize(std::uint64_t{3} << 30), "3 GiB");
}

}  // namespace
}  // namespace vmer::api
