/*
 * Drives the HTTP client against a local fake service and checks both ends: the requests that
 * arrived and the result or error each answer became. A test registers a reply for a method and
 * path, makes the call, then inspects the outcome and the recorded requests. Paths under the base
 * URL are registered without its /api prefix, while a recorded target keeps it. Failures come in
 * two kinds, structured errors with a type, message, details and hint, and plain ones for which
 * IsStructured() is false. The later tests cover address overrides, query and path encoding and
 * the envelope helpers, mostly without a server.
 */
#include "api/client.hpp"

#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <limits>

namespace vmer::api {
namespace {

using testing::FakeService;
using testing::RecordedRequest;
using testing::Reply;

// The default key is the value the Authorization checks look for; passing an empty one sets up the
// missing key case.
config::Config TestConfig(const std::string& baseURL, const std::string& apiKey = "key-123") {
  config::Config cfg;
  cfg.apiKey = apiKey;
  cfg.apiUrl = baseURL;
  return cfg;
}

class ClientTest : public ::testing::Test {
 protected:
  // Has to be declared before client, whose initializer asks it for the base URL. Each test gets a
  // new fixture, so request counts start from zero.
  FakeService service;
  Client client{TestConfig(service.BaseURL())};
};

TEST_F(ClientTest, EndpointWithOrWithoutLeadingSlashGivesSameURL) {
  EXPECT_EQ(client.URLFor("/v2/taskSets"), service.BaseURL() + "/v2/taskSets");
  EXPECT_EQ(client.URLFor("v2/taskSets"), service.BaseURL() + "/v2/taskSets");
  // An address with its own scheme is taken as it is and does not get the base URL in front.
  EXPECT_EQ(client.URLFor("https://other.example/x?y=1"), "https://other.example/x?y=1");

  service.On("GET", "/v2/taskSets", Reply::Json("{}"));
  ASSERT_TRUE(client.Get("v2/taskSets", nullptr).ok());
  ASSERT_TRUE(client.Get("/v2/taskSets", nullptr).ok());
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v2/taskSets");
  EXPECT_EQ(requests[1].target, "/api/v2/taskSets");
}

TEST_F(ClientTest, FullURLIsRequestedUnchangedWithAuthorization) {
  service.On("GET", "/elsewhere/x", Reply::Json(R"({"data":1})"));
  // A full URL outside the base path.
  std::optional<core::Json> out;
  // The %20 has to reach the server as written: decoding and encoding the URL again on the way
  // could change its spelling.
  ASSERT_TRUE(client.Get(service.URL("/elsewhere/x?a=b%20c"), &out).ok());
  auto req = service.LastRequest();
  EXPECT_EQ(req.target, "/elsewhere/x?a=b%20c");
  EXPECT_EQ(req.Header("Authorization"), "key-123");
}

TEST_F(ClientTest, SendsAuthorizationAndContentTypeOnEveryRequest) {
  service.On("GET", "/a", Reply::Json("{}"));
  service.On("DELETE", "/a", Reply::Json("{}"));
  service.On("POST", "/a", Reply::Json("{}"));
  service.On("PUT", "/a", Reply::Json("{}"));
  service.On("PATCH", "/a", Reply::Json("{}"));
  // The keys are out of order and the text holds <, & and > on purpose, so that the body check
  // below sees both the sorting and the escaping.
  core::Json body = {{"b", "<a&b>"}, {"a", 1.5}, {"c", {{"z", 1}, {"y", nullptr}}}};
  ASSERT_TRUE(client.Get("/a", nullptr).ok());
  ASSERT_TRUE(client.Delete("/a", nullptr).ok());
  ASSERT_TRUE(client.Post("/a", body, nullptr).ok());
  ASSERT_TRUE(client.Put("/a", body, nullptr).ok());
  ASSERT_TRUE(client.Patch("/a", body, nullptr).ok());

  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const char* methods[] = {"GET", "DELETE", "POST", "PUT", "PATCH"};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].Header("Authorization"), "key-123");
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    // GET and DELETE come first in the list and carry no body, though they still send the
    // Content-Type header.
    if (i < 2) {
      EXPECT_EQ(requests[i].body, "");
    } else {
      EXPECT_EQ(requests[i].body, R"({"a":1.5,"b":"\u003ca\u0026b\u003e","c":{"y":null,"z":1}})");
    }
  }
}

TEST_F(ClientTest, MissingAPIKeySendsNothing) {
  Client noKey(TestConfig(service.BaseURL(), ""));
  auto err = noKey.Get("/a", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().type, "auth_error");
  EXPECT_EQ(err.error().message, "Missing apiKey configuration");
  // The key is checked before any connection is made, so the service sees no request at all.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ClientTest, BodyThatCannotBeEncodedIsAPlainError) {
  // JSON has no way to write infinity, so encoding fails before anything is sent.
  auto err = client.Post("/a", core::Json(std::numeric_limits<double>::infinity()), nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(err.error().IsStructured());
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ClientTest, APIKeyWithLineBreakIsRefusedWithoutShowingIt) {
  // A line break inside a header value would end that header and begin a new one, here X-Injected.
  // The client refuses the key, and the error's details must not repeat it.
  Client bad(TestConfig(service.BaseURL(), "secret\r\nX-Injected: 1"));
  auto err = bad.Get("/a", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "HTTP request failed");
  EXPECT_EQ(err.error().details->dump().find("secret"), std::string::npos);
  EXPECT_EQ(service.RequestCount(), 0u);
}

struct AnswerCase {
  const char* name;
  Reply reply;
  // Expect::Object turns a list into an invalid answer but still lets null through; Expect::Any
  // takes both.
  Expect expect;
  // Expected outcome: on success the parsed value ("absent" for none);
  // on failure the error's message, details and hint.
  bool ok;
  std::string value;
  std::string message;
  std::string details;
  // Stands for the set-api-key hint. In the invalid JSON cases the loop compares another fixed
  // text, chosen by the message, whatever this says.
  bool hint = false;
  bool retryable = false;
};

// Compact text of a value with numbers as the program prints them.
std::string Compact(const core::Json& v) { return *core::WriteJSON(v, {0, false}); }

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Declares more bytes than the body holds, so the connection ends before the promised length is
// reached.
Reply WithDeclaredLength(Reply r, size_t n) {
  r.declaredLength = n;
  return r;
}

TEST_F(ClientTest, AnswersBecomeResultsOrErrors) {
  const std::string html = "<html>" + Repeat("x", 4994) + "</html>";  // 5000 bytes
  const std::string setKeyHint = kSetAPIKeyHint;
  // A numeric statusCode other than 0 is a failure even under HTTP 200, and 3.9 is reported as 3;
  // as text or null it passes. For an HTTP error the message comes from the JSON body, else from
  // the trimmed body text, else it is "HTTP 403". An empty code is left out of the details. Each
  // byte of a broken UTF-8 sequence becomes its own U+FFFD, so E4 B8 before x gives two.
  std::vector<AnswerCase> cases = {
      {"envelope ok", Reply::Json(R"({"statusCode":0,"data":{"x":1}})"), Expect::Any, true,
       R"({"data":{"x":1},"statusCode":0})", "", ""},
      {"business failure", Reply::Json(R"({"statusCode":500,"message":"x","code":1001})"),
       Expect::Any, false, "", "x", R"({"code":"1001","statusCode":500})"},
      {"business failure without message", Reply::Json(R"({"statusCode":7})"), Expect::Any, false,
       "", "business error statusCode=7", R"({"statusCode":7})"},
      {"business failure message list",
       Reply::Json(R"({"statusCode":3.9,"message":[" first ","b"],"code":""})"), Expect::Any, false,
       "", "first", R"({"statusCode":3})"},
      {"statusCode as text passes", Reply::Json(R"({"statusCode":"7","data":2})"), Expect::Any,
       true, R"({"data":2,"statusCode":"7"})", "", ""},
      {"null statusCode passes", Reply::Json(R"({"statusCode":null})"), Expect::Any, true,
       R"({"statusCode":null})", "", ""},
      {"403 empty", Reply::Text("", 403), Expect::Any, false, "", "HTTP 403",
       R"({"httpStatus":403})"},
      {"401 gets hint", Reply::Json(R"({"message":"bad key","code":"E1"})", 401), Expect::Any,
       false, "", "bad key",
       R"({"body":"{\"message\":\"bad key\",\"code\":\"E1\"}","code":"E1","httpStatus":401})",
       true},
      {"500 token expired", Reply::Json(R"({"message":"Token EXPIRED"})", 500), Expect::Any, false,
       "", "Token EXPIRED", R"({"body":"{\"message\":\"Token EXPIRED\"}","httpStatus":500})", true},
      {"500 keyword in code", Reply::Json(R"({"message":"no","code":"鉴权失败"})", 500),
       Expect::Any, false, "", "no",
       R"({"body":"{\"message\":\"no\",\"code\":\"鉴权失败\"}","code":"鉴权失败","httpStatus":500})",
       true},
      {"502 html page", Reply::Text("  <h1>Bad Gateway</h1>\n", 502, "text/html"), Expect::Any,
       false, "", "<h1>Bad Gateway</h1>", R"({"body":"<h1>Bad Gateway</h1>","httpStatus":502})"},
      {"500 other words no hint", Reply::Json(R"({"message":"server down"})", 500), Expect::Any,
       false, "", "server down", R"({"body":"{\"message\":\"server down\"}","httpStatus":500})"},
      {"200 html", Reply::Text(html, 200, "text/html"), Expect::Any, false, "",
       "API response was not valid JSON", "", true, true},
      {"200 empty", Reply::Text(""), Expect::Any, true, "absent", "", ""},
      {"200 truncated json", Reply::Json(R"({"data":[1,2)"), Expect::Any, false, "",
       "API response was not valid JSON", "", true, true},
      {"200 connection dropped mid-body keeps what was read",
       WithDeclaredLength(Reply::Json(R"({"data":1})"), 500), Expect::Any, true, R"({"data":1})",
       "", ""},
      {"200 not utf-8", Reply::Json("{\"data\":\"caf\xE9\"}"), Expect::Any, true,
       "{\"data\":\"caf\xEF\xBF\xBD\"}", "", ""},
      {"200 broken sequences", Reply::Json("{\"data\":\"\xE4\xB8x\xFF\xE4\xB8\xAD\"}"), Expect::Any,
       true, "{\"data\":\"\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xE4\xB8\xAD\"}", "", ""},
      {"200 envelope behind a byte-order mark",
       Reply::Json("\xEF\xBB\xBF{\"statusCode\":500,\"message\":\"x\",\"data\":1}"), Expect::Any,
       false, "", "API response was not valid JSON", "", true, true},
      {"200 list where object expected", Reply::Json("[1,2]"), Expect::Object, false, "",
       "API response was not valid JSON", "", true, true},
      {"200 null where object expected", Reply::Json("null"), Expect::Object, true, "null", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same path, so this relies on the newest registration taking the place of
    // the one before.
    service.On("GET", "/case", c.reply);
    std::optional<core::Json> out;
    auto err = client.Get("/case", &out, c.expect);
    if (c.ok) {
      ASSERT_TRUE(err.ok()) << err.error().message;
      // "absent" means no value at all, as after an empty body, which is different from a JSON
      // null.
      if (c.value == "absent") {
        EXPECT_FALSE(out.has_value());
      } else {
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(Compact(*out), c.value);
      }
      continue;
    }
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().type, "remote_error");
    EXPECT_EQ(err.error().message, c.message);
    // Cases that leave the details empty are not compared here, so empty does not claim that the
    // error has none.
    if (!c.details.empty()) {
      ASSERT_TRUE(err.error().details);
      EXPECT_EQ(err.error().details->dump(), c.details);
    }
    EXPECT_EQ(err.error().retryable, c.retryable);
    if (c.message == "API response was not valid JSON") {
      EXPECT_EQ(
          err.error().hint,
          "远端接口返回了非预期 JSON，请稍后重试；若持续出现，请保留 details.body 排查网关响应。");
      // Only the presence of a cause is checked, so the parser's wording is free to change.
      EXPECT_FALSE((*err.error().details)["cause"].get<std::string>().empty());
    } else if (c.hint) {
      EXPECT_EQ(err.error().hint, setKeyHint);
      EXPECT_EQ(err.error().nextCommand, "vmer config set-api-key <apiKey>");
    } else {
      EXPECT_EQ(err.error().hint, "");
      EXPECT_EQ(err.error().nextCommand, "");
    }
  }
}

TEST_F(ClientTest, InvalidJSONKeepsFirst2048BytesOfBody) {
  std::string html = "<html>" + Repeat("x", 4994) + "</html>";
  service.On("GET", "/html", Reply::Text(html, 200, "text/html"));
  std::optional<core::Json> out;
  auto err = client.Get("/html", &out);
  ASSERT_FALSE(err.ok());
  // The cut falls after 2048 bytes and the marker comes on top, so the stored text is a little
  // longer than the limit.
  EXPECT_EQ((*err.error().details)["body"], html.substr(0, 2048) + "...(truncated)");
}

TEST_F(ClientTest, ErrorAnswerBodyIsKeptWhole) {
  // 3 MiB, far past the 2048 bytes kept of invalid JSON: that cut does not apply to the body of an
  // HTTP error.
  std::string big = Repeat("e", 3 << 20);
  service.On("GET", "/big", Reply::Text(big, 500));
  auto err = client.Get("/big", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ((*err.error().details)["body"].get<std::string>().size(), big.size());
}

TEST_F(ClientTest, HugeAnswerIsReadWhole) {
  core::Json items = core::Json::array();
  for (int i = 0; i < 100000; ++i) items.push_back("item-" + std::to_string(i) + Repeat("z", 40));
  std::string body = core::Json{{"data", items}}.dump();
  // Guards the test's own premise. Most items take about 53 bytes with quotes and comma, so 100000
  // of them come to roughly 5.3 million bytes, above the 4194304 asked for.
  ASSERT_GT(body.size(), 4u << 20);
  service.On("GET", "/huge", Reply::Json(body));
  auto data = client.QueryData("/huge");
  ASSERT_TRUE(data.ok());
  ASSERT_TRUE(data->has_value());
  EXPECT_EQ((*data)->size(), 100000u);
  // The first star opens the result and the second the optional inside it.
  EXPECT_EQ((**data)[99999], items[99999]);
}

TEST_F(ClientTest, AnswerPastTheSizeCapIsARemoteErrorNamingIt) {
  EXPECT_EQ(client.MaxAnswerBytes(), 256u << 20);
  // 2 MiB of text plus 11 bytes of JSON around it, twice the cap set below.
  std::string big = "{\"data\":\"" + Repeat("x", 2 << 20) + "\"}";
  service.On("GET", "/big", Reply::Json(big));
  service.On("GET", "/big-error", Reply::Text(big, 500));
  client.SetMaxAnswerBytes(1 << 20);
  // The cap holds for an error status as well: the size error replaces the one HTTP 500 would have
  // given.
  for (const char* path : {"/big", "/big-error"}) {
    SCOPED_TRACE(path);
    std::optional<core::Json> out;
    auto err = client.Get(path, &out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().type, "remote_error");
    EXPECT_EQ(err.error().message, "API response exceeded the size limit of 1 MiB");
    EXPECT_EQ(err.error().details->dump(), R"({"limitBytes":1048576})");
    EXPECT_FALSE(err.error().retryable);
    // The caller's target stays empty, so no partly read value can be mistaken for an answer.
    EXPECT_FALSE(out.has_value());
  }
  // The limit is inclusive: an answer of exactly this many bytes is accepted.
  client.SetMaxAnswerBytes(big.size());
  std::optional<core::Json> out;
  ASSERT_TRUE(client.Get("/big", &out).ok());
  EXPECT_EQ((*out)["data"].get<std::string>().size(), 2u << 20);
}

// A short answer of many small values would take many times its size as a
// tree: it is refused before the tree is built, whatever its status.
TEST_F(ClientTest, AnswerWhoseTreeWouldNotFitIsTooLarge) {
  // Each ",{}" adds three bytes, so 34 MiB holds nearly 12 million empty objects. The text is well
  // under the default cap of 256 MiB; the limit named in the error is 1 GiB, the one for the
  // parsed tree.
  std::string flood = "{\"data\":[{}";
  // Room is reserved up front so that the millions of small appends do not keep moving the string.
  flood.reserve(36u << 20);
  while (flood.size() < (34u << 20)) flood += ",{}";
  flood += "]}";
  service.On("GET", "/flood", Reply::Json(flood));
  service.On("GET", "/flood-error", Reply::Json(flood, 500));
  for (const char* path : {"/flood", "/flood-error"}) {
    SCOPED_TRACE(path);
    std::optional<core::Json> out;
    auto err = client.Get(path, &out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().type, "remote_error");
    EXPECT_EQ(err.error().message, "API response exceeded the size limit of 1 GiB");
    EXPECT_EQ(err.error().details->dump(), R"({"limitBytes":1073741824})");
    EXPECT_FALSE(out.has_value());
  }
}

TEST_F(ClientTest, AnswerWithoutOutTargetIsNotParsed) {
  service.On("GET", "/html", Reply::Text("<html>", 200, "text/html"));
  // With a null target the body is not parsed, so the HTML that fails elsewhere as invalid JSON
  // passes here. The HTTP status still counts, as the other tests with a null target show.
  EXPECT_TRUE(client.Get("/html", nullptr).ok());
}

TEST_F(ClientTest, QueryDataTakesDataMember) {
  service.On("GET", "/d", Reply::Json(R"({"data":null,"x":1})"));
  service.On("GET", "/s", Reply::Json(R"({"x":1})"));
  service.On("GET", "/e", Reply::Text(""));
  auto d = client.QueryData("/d");
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->has_value());
  // A data member that is null gives a JSON null, which is a value.
  EXPECT_TRUE((*d)->is_null());
  auto s = client.QueryData("/s");
  ASSERT_TRUE(s.ok());
  // Without a data member the whole document is returned.
  EXPECT_EQ(Compact(**s), R"({"x":1})");
  auto e = client.QueryData("/e");
  ASSERT_TRUE(e.ok());
  // An empty body gives an empty optional and no error.
  EXPECT_FALSE(e->has_value());
}

TEST(ClientTransportTest, ConnectionRefusedIsRequestFailure) {
  Client client(TestConfig("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/api"));
  auto err = client.Get("/a", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().type, "remote_error");
  EXPECT_EQ(err.error().message, "HTTP request failed");
  // For a transport failure the details are a bare string with the cause, not an object as for an
  // HTTP error.
  ASSERT_TRUE(err.error().details && err.error().details->is_string());
  EXPECT_FALSE(err.error().details->get<std::string>().empty());
  EXPECT_FALSE(err.error().retryable);
  EXPECT_EQ(err.error().hint, "");
}

TEST(ClientTransportTest, UnparsableURLIsPlainError) {
  // The bracket that opens an IPv6 address is not closed, so the URL cannot be parsed. That is a
  // plain error, unlike a failed connection, which is a structured one.
  Client client(TestConfig("http://[::1/api"));
  auto err = client.Get("/a", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(err.error().IsStructured());
}

TEST_F(ClientTest, ServerThatHangsTimesOut) {
  Reply slow = Reply::Json("{}");
  // The reply comes after 10 seconds and the client waits 300 ms. The bound of 3 seconds leaves
  // room for a slow machine, yet is short enough to show that the client did not wait for the
  // reply.
  slow.delay = std::chrono::seconds(10);
  service.On("GET", "/slow", slow);
  client.SetTimeout(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto err = client.Get("/slow", nullptr);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "HTTP request failed");
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST(ClientDefaultsTest, DefaultTimeoutIsSixtySeconds) {
  Client client(TestConfig("http://127.0.0.1/api"));
  // Only the setting is read; no request is made.
  EXPECT_EQ(client.Timeout(), std::chrono::seconds(60));
}

TEST_F(ClientTest, RedirectOnSameOriginKeepsAuthorization) {
  // The location has no host, so it is resolved against the server that sent it and keeps its
  // query.
  service.On("GET", "/from", Reply::Redirect(302, "/api/to?x=1"));
  service.On("GET", "/to", Reply::Json(R"({"data":"here"})"));
  auto data = client.QueryData("/from");
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(**data, "here");
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/to?x=1");
  EXPECT_EQ(requests[1].Header("Authorization"), "key-123");
}

TEST_F(ClientTest, RedirectToAnotherServerDropsAuthorization) {
  FakeService other;
  other.On("GET", "/landing", Reply::Json(R"({"data":"other"})"));
  // The other server listens on its own port, and both spellings of the loopback host are tried.
  // Neither may receive the key, while Content-Type still travels with the request.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string target = "http://" + host + ":" + std::to_string(other.Port()) + "/api/landing";
    service.On("GET", "/jump", Reply::Redirect(302, target));
    auto data = client.QueryData("/jump");
    ASSERT_TRUE(data.ok()) << data.error().message;
    EXPECT_EQ(**data, "other");
    auto landed = other.LastRequest();
    EXPECT_FALSE(landed.HasHeader("Authorization"));
    EXPECT_EQ(landed.Header("Content-Type"), "application/json");
  }
  // One landing for each host, so both redirects were really followed.
  EXPECT_EQ(other.RequestCount(), 2u);
}

// The chain runs from the service to the other server and back. Whether to send the key is decided
// anew at each hop against the original origin, so dropping it once does not lose it for the rest.
TEST_F(ClientTest, RedirectBackToOriginRestoresAuthorization) {
  FakeService other;
  other.On("GET", "/bounce", Reply::Redirect(302, service.URL("/api/home")));
  service.On("GET", "/start", Reply::Redirect(302, other.URL("/api/bounce")));
  service.On("GET", "/home", Reply::Json(R"({"data":true})"));
  auto data = client.QueryData("/start");
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_FALSE(other.LastRequest().HasHeader("Authorization"));
  EXPECT_EQ(service.LastRequest().Header("Authorization"), "key-123");
}

// A request that writes is sent once: a redirect answer ends it, whatever
// the status and wherever it points, and the target never hears of it.
TEST_F(ClientTest, WritesNeverFollowRedirects) {
  testing::FakeService other;
  other.On("POST", "/land", Reply::Json(R"({"data":"elsewhere"})"));
  // The targets exist and would answer, so a redirect followed by mistake would end in success and
  // be noticed, not be hidden by a failed lookup.
  service.On("GET", "/result", Reply::Json(R"({"data":"get"})"));
  service.On("POST", "/result", Reply::Json(R"({"data":"post"})"));
  struct Case {
    const char* method;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"POST", 303, "/api/result"},          {"POST", 307, "/api/result"},
      {"POST", 308, other.URL("/api/land")}, {"PUT", 307, "/api/result"},
      {"PATCH", 301, "/api/result"},         {"DELETE", 302, "/api/result"},
  };
  core::Json body = {{"a", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    service.On(c.method, "/write", Reply::Redirect(c.status, c.location));
    std::size_t before = service.RequestCount();
    Answer answer = client.Do(c.method, "/write",
                              std::string(c.method) == "DELETE" ? nullptr : &body, Expect::Any);
    ASSERT_FALSE(answer.document.ok());
    const auto& err = answer.document.error();
    EXPECT_EQ(err.type, core::kRemoteError);
    EXPECT_NE(err.message.find("redirect (HTTP " + std::to_string(c.status) + ")"),
              std::string::npos)
        << err.message;
    EXPECT_EQ((*err.details)["httpStatus"], c.status);
    // The server has received the request, so the caller must not take this error as proof that
    // nothing was changed.
    EXPECT_TRUE(answer.mayHaveBeenSent);
    // Exactly one more request, to the first path: neither a second try nor a visit to the target.
    EXPECT_EQ(service.RequestCount(), before + 1);
    EXPECT_EQ(service.LastRequest().path, "/write");
  }
  EXPECT_EQ(other.RequestCount(), 0u);

  // Reads still follow.
  service.On("GET", "/read", Reply::Redirect(307, "/api/result"));
  // The same status 307 that ended a POST and a PUT above is followed for a GET.
  std::optional<core::Json> out;
  ASSERT_TRUE(client.Get("/read", &out).ok());
  EXPECT_EQ((*out)["data"], "get");
}

TEST_F(ClientTest, RedirectLoopStopsAfterTenRedirects) {
  service.On("GET", "/loop", Reply::Redirect(302, "/api/loop"));
  auto err = client.Get("/loop", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "HTTP request failed");
  EXPECT_NE(err.error().details->get<std::string>().find("stopped after 10 redirects"),
            std::string::npos);
  // The first request plus ten followed redirects make 11; the eleventh redirect answer is not
  // followed.
  EXPECT_EQ(service.RequestCount(), 11u);
}

TEST_F(ClientTest, RedirectWithoutLocationIsAnAnswer) {
  // With nowhere to go, the 302 is treated like any other answer outside the success range, and
  // its message is read from the body.
  Reply r = Reply::Json(R"({"message":"moved"})", 302);
  service.On("GET", "/nowhere", r);
  auto err = client.Get("/nowhere", nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "moved");
  EXPECT_EQ((*err.error().details)["httpStatus"], 302);
}

// The service address of a call is taken by the clients made for it; a
// client made outside the call, or on another thread, keeps the configured
// one.
TEST(CallServiceURLTest, ClientsMadeForTheCallUseItsAddress) {
  // Made before the override starts, so it has to keep the configured address even when used
  // inside the scope.
  Client before(TestConfig("https://configured.example/api"));
  {
    testing::ScopedBaseURL scope("http://127.0.0.1:1/api");
    Client inside(TestConfig("https://configured.example/api"));
    // The address is taken when the client is constructed, and the override wins over the
    // configuration passed in.
    EXPECT_EQ(inside.URLFor("/x"), "http://127.0.0.1:1/api/x");
    EXPECT_EQ(before.URLFor("/x"), "https://configured.example/api/x");
    std::string elsewhere;
    // The override belongs to the thread that set it, so a client made on another thread does not
    // see it. Joining at once makes the captured string ready to read below.
    std::thread([&] {
      elsewhere = Client(TestConfig("https://configured.example/api")).URLFor("x");
    }).join();
    EXPECT_EQ(elsewhere, "https://configured.example/api/x");
    {
      // Scopes nest: the inner address applies until its block closes, then the outer one returns,
      // as the check after the block shows.
      testing::ScopedBaseURL nested("http://127.0.0.1:2");
      EXPECT_EQ(Client(TestConfig("https://c.example")).URLFor("y"), "http://127.0.0.1:2/y");
    }
    EXPECT_EQ(Client(TestConfig("https://c.example")).URLFor("y"), "http://127.0.0.1:1/api/y");
  }
  // Once the outer scope has ended, the configured address applies again.
  EXPECT_EQ(Client(TestConfig("https://configured.example/api")).URLFor("x"),
            "https://configured.example/api/x");
}

TEST(QueryEncodingTest, DropsEmptyValuesAndSortsKeys) {
  EXPECT_EQ(Query("/x", {{"keyWord", ""}, {"nextPage", "2"}}), "/x?nextPage=2");
  // When every value is dropped, the question mark goes too.
  EXPECT_EQ(Query("/x", {{"keyWord", ""}, {"nextPage", ""}}), "/x");
  EXPECT_EQ(Query("/x", {}), "/x");
  // Keys are sorted by byte value, so the capital B comes before the small a.
  EXPECT_EQ(Query("/x", {{"size", "10"}, {"platform", "抖音"}, {"B", "1"}, {"a", "2"}}),
            "/x?B=1&a=2&platform=%E6%8A%96%E9%9F%B3&size=10");
}

TEST(QueryEncodingTest, FormEncodesKeysAndValues) {
  EXPECT_EQ(QueryEscape("a b"), "a+b");
  EXPECT_EQ(QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  // A literal plus becomes %2B, because a bare plus stands for a space in this encoding.
  EXPECT_EQ(QueryEscape("a&b=c+d/e?f#%"), "a%26b%3Dc%2Bd%2Fe%3Ff%23%25");
  EXPECT_EQ(QueryEscape("咖啡"), "%E5%92%96%E5%95%A1");
  EXPECT_EQ(Query("/x", {{"k y", "v&w"}}), "/x?k+y=v%26w");
}

TEST(QueryEncodingTest, RepeatedValuesKeepOrderAndEmptyValues) {
  Values v;
  // Zero and negative numbers are left out, so of these three only size reaches the query.
  SetIfPositive(v, "page", 0);
  SetIfPositive(v, "size", 10);
  SetIfPositive(v, "neg", -1);
  SetIfNotEmpty(v, "role", "");
  SetIfNotEmpty(v, "keyWords", "a b");
  // Repeated values keep the order given here, while the keys around them are sorted.
  v["statuses"] = {"1", "2", "3"};
  EXPECT_EQ(QueryValues("/m", v), "/m?keyWords=a+b&size=10&statuses=1&statuses=2&statuses=3");
  // An empty value placed in the map directly is written as "k=", unlike in Query, which drops it.
  // A key with an empty list adds nothing, not even a question mark.
  EXPECT_EQ(QueryValues("/m", {{"k", {""}}}), "/m?k=");
  EXPECT_EQ(QueryValues("/m", {}), "/m");
  EXPECT_EQ(QueryValues("/m", {{"k", {}}}), "/m");
}

TEST_F(ClientTest, QueryParametersArriveDecoded) {
  service.On("GET", "/q", Reply::Json("{}"));
  // The value contains an ampersand and spaces; unescaped, the ampersand would split it into two
  // parameters.
  ASSERT_TRUE(client.Get(Query("/q", {{"keyWord", "咖啡 & 茶"}, {"nextPage", "2"}}), nullptr).ok());
  auto req = service.LastRequest();
  EXPECT_EQ(req.Param("keyWord"), "咖啡 & 茶");
  EXPECT_EQ(req.Param("nextPage"), "2");
}

TEST(PathEscapeTest, EncodesOneSegment) {
  EXPECT_EQ(PathEscape("abc-123_x.y~"), "abc-123_x.y~");
  // A space becomes %20 here, not the plus of a query, and a slash is encoded so that the value
  // stays one segment.
  EXPECT_EQ(PathEscape("a/b c?d#e%f"), "a%2Fb%20c%3Fd%23e%25f");
  EXPECT_EQ(PathEscape("用户"), "%E7%94%A8%E6%88%B7");
  EXPECT_EQ(PathEscape("a:b@c=d&e+f$"), "a:b@c=d&e+f$");
  // A segment made only of dots has each dot encoded, since "." and ".." have a meaning of their
  // own in a path. Dots among other characters, as in "a..b", stay.
  EXPECT_EQ(PathEscape(".."), "%2E%2E");
  EXPECT_EQ(PathEscape("."), "%2E");
  EXPECT_EQ(PathEscape("..."), "%2E%2E%2E");
  EXPECT_EQ(PathEscape("a..b"), "a..b");
}

TEST_F(ClientTest, DotSegmentsAreNotResolved) {
  // The reply is registered under the decoded path, while the target checked below is the raw text
  // that was sent. It shows that the segment was neither resolved away nor decoded before sending.
  service.On("GET", "/platform-accounts/../categories", Reply::Json("{}"));
  ASSERT_TRUE(client.Get("/platform-accounts/" + PathEscape("..") + "/categories", nullptr).ok());
  EXPECT_EQ(service.LastRequest().target, "/api/platform-accounts/%2E%2E/categories");
}

TEST(EnvelopeHelpersTest, DataOrSelf) {
  // A data member that is null is still returned as null; it does not fall back to the whole
  // document.
  EXPECT_EQ(DataOrSelf(core::Json::parse(R"({"data":null})")), core::Json(nullptr));
  EXPECT_EQ(DataOrSelf(core::Json::parse(R"({"data":[1]})")), core::Json::parse("[1]"));
  EXPECT_EQ(DataOrSelf(core::Json::parse(R"({"x":1})")), core::Json::parse(R"({"x":1})"));
  // Only an object's own data member is unwrapped; a list is returned whole even when its elements
  // have one.
  EXPECT_EQ(DataOrSelf(core::Json::parse(R"([{"data":1}])")), core::Json::parse(R"([{"data":1}])"));
  EXPECT_FALSE(DataOrSelf(std::optional<core::Json>()).has_value());
}

TEST(EnvelopeHelpersTest, EnvelopeTextForms) {
  EXPECT_EQ(EnvelopeText(core::Json(401.0)), "401");
  // Numbers lose a needless fraction and turn to exponent form when large, so 401.0 is "401" but
  // 1000000 is "1e+06".
  EXPECT_EQ(EnvelopeText(core::Json(1000000.0)), "1e+06");
  EXPECT_EQ(EnvelopeText(core::Json("  x ")), "x");
  EXPECT_EQ(EnvelopeText(core::Json(true)), "true");
  EXPECT_EQ(EnvelopeText(core::Json(nullptr)), "");
  EXPECT_EQ(EnvelopeText(core::Json::array()), "");
  // A list gives its first entry, trimmed like single text; an empty list gives "".
  EXPECT_EQ(EnvelopeText(core::Json::parse(R"([" a ", "b"])")), "a");
}

TEST(EnvelopeHelpersTest, TruncateBody) {
  // White space is trimmed before the length is measured. Seven characters become three, so a
  // limit of 2 cuts and a limit of 3 does not.
  EXPECT_EQ(TruncateBody("  abc  ", 2), "ab...(truncated)");
  EXPECT_EQ(TruncateBody("  abc  ", 3), "abc");
  // A limit of 0 means no limit.
  EXPECT_EQ(TruncateBody("abc", 0), "abc");
}

TEST(EnvelopeHelpersTest, SetAPIKeyHintWords) {
  // Status 401 is enough by itself. With other statuses the words decide, in the message or in the
  // code, in any letter case and also inside longer text.
  EXPECT_TRUE(ShouldHintSetAPIKey(401, "", ""));
  for (const char* m : {"Unauthorized", "bad API Key", "apikey missing", "TOKEN EXPIRED",
                        "token invalid", "登录失效", "鉴权失败了"}) {
    EXPECT_TRUE(ShouldHintSetAPIKey(500, m, "")) << m;
    EXPECT_TRUE(ShouldHintSetAPIKey(403, "", m)) << m;
  }
  // A 403 alone does not ask for a new key, as it takes one of the words as well.
  EXPECT_FALSE(ShouldHintSetAPIKey(403, "forbidden", "E403"));
  // Message and code are read as one text.
  EXPECT_TRUE(ShouldHintSetAPIKey(500, "token", "expired"));
}

}  // namespace
}  // namespace vmer::api
