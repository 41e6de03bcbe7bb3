// The MCP server over streamable HTTP: a raw HTTP client against the server
// run in this process (so the fake service can answer its calls).
#include "mcp/http_server.hpp"

#include "cmd/mcp.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fake_service.hpp"
#include "support/upload_service.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace vmer {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Throws instead of using an ASSERT_ macro, because those need a function returning void and this
// one hands back a value. The exception ends the running test and carries the text that failed to
// parse, so callers can index the result directly.
Json ParseText(const std::string& text) {
  auto doc = core::ParseJSON(text);
  if (!doc.ok()) throw std::runtime_error("not JSON: " + text);
  return *doc;
}

int Connect(int port) {
  // SOCK_CLOEXEC keeps the socket out of programs started while it is open, which could otherwise
  // hold the connection open after this side has closed it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("connect");
  return fd;
}

void WriteText(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return. Without it SIGPIPE would end the whole test process instead of failing one test.
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    // send may take only part of the data, so the next round starts after the bytes already
    // accepted. A body of several megabytes, as in RequestRules, can need many rounds.
    at += static_cast<std::size_t>(n);
  }
}

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The messages of an event stream's body, or the JSON body as one.
  std::vector<Json> Messages() const {
    // An application/json body gives exactly one message. Other bodies are scanned as an event
    // stream, with each non-empty data line taken as one complete JSON document.
    std::vector<Json> out;
    if (headers.count("content-type") && headers.at("content-type") == "application/json") {
      out.push_back(ParseText(body));
      return out;
    }
    std::size_t at = 0;
    while ((at = body.find("data: ", at)) != std::string::npos) {
      std::size_t end = body.find('\n', at);
      // Skips the six characters of the field name and space. For "data: {}\n" at offset 0 the
      // newline is at 8, so the length is 8 - 0 - 6 = 2 and the text is "{}".
      std::string data = body.substr(at + 6, end - at - 6);
      // A priming event has an id but an empty data line, which is not JSON. Skipping it means the
      // message count is one lower than the count EventIds gives for such a stream.
      if (!data.empty()) out.push_back(ParseText(data));
      at = end;
    }
    return out;
  }
};

// A connection that reads an answer piece by piece.
class Conn {
 public:
  explicit Conn(int port) : fd_(Connect(port)) {}
  ~Conn() { Close(); }
  // Setting the descriptor to -1 makes a second call harmless, so the destructor may follow an
  // explicit Close without closing a number the process has since reused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& raw) { WriteText(fd_, raw); }

  // Reads until text appears in what was read after the head (or the
  // connection ends); false when it did not come in time.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    // The deadline is fixed once for the whole wait, so a stream that keeps sending small pieces
    // can't extend it. The steady clock keeps it unaffected by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The search covers everything buffered, so text split across two reads is still found, and
    // text that arrived earlier matches without touching the socket.
    while (buf_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the remaining time decides
      // whether to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // The peer closing and a read error both end the wait. What was read so far stays in buf_
      // for the caller to inspect or put in a message.
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // One whole answer: by Content-Length, else up to the connection's end.
  HttpReply Reply(std::chrono::milliseconds timeout = 20s) {
    if (!ReadUntil("\r\n\r\n", timeout)) throw std::runtime_error("no answer head: " + buf_);
    HttpReply r;
    std::size_t headEnd = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, headEnd);
    // The status code sits at a fixed place: in "HTTP/1.1 200 OK" the version and the space fill
    // offsets 0 to 8, so offsets 9 to 11 are "200".
    r.status = std::stoi(head.substr(9, 3));
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      // Here at points to the line break before a header. The last header has no break after it,
      // because head was cut before the blank line, so next is then npos and the line runs to the
      // end of head.
      std::size_t next = head.find("\r\n", at + 2);
      std::string line =
          head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      // Header names are case-insensitive in HTTP. Lowering them lets the tests look up one
      // spelling; the cast to unsigned char is needed because tolower is undefined for negative
      // values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and one space, so the server has to write "Name: value". If a name comes
      // twice, the later value replaces the earlier one.
      r.headers[name] = line.substr(colon + 2);
      at = next;
    }
    // Only the head is removed. Bytes of the body, and perhaps of a following answer, may have
    // come in the same read and must stay in the buffer.
    buf_.erase(0, headEnd + 4);
    if (r.headers.count("content-length")) {
      std::size_t n = std::stoul(r.headers["content-length"]);
      while (buf_.size() < n) {
        if (!ReadMore(timeout)) throw std::runtime_error("body cut short");
      }
      r.body = buf_.substr(0, n);
      // Takes exactly this answer's bytes, so a second answer on a kept-alive connection starts at
      // the front of the buffer for the next Reply call.
      buf_.erase(0, n);
    } else {
      // Without a length the body ends with the connection, which is how event streams are read
      // here. A gap longer than the timeout ends the loop too, since ReadMore returns false for
      // both.
      while (ReadMore(timeout)) {
      }
      r.body = std::move(buf_);
      // A moved-from string has an unspecified value, so it is cleared before the connection's
      // buffer can be used again.
      buf_.clear();
    }
    return r;
  }

  // Gives what has been read and not yet consumed by Reply. After ReadUntil alone this still
  // includes the status line and headers.
  std::string& Buffer() { return buf_; }

 private:
  // Does at most one wait and one read. The timeout therefore applies to each piece, unlike the
  // overall deadline in ReadUntil.
  bool ReadMore(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A POST needs both media types in Accept: RequestRules gets 406 when event streams are left out
// and 415 for a text body. Requests that need other values build their own list.
const Headers kPostHeaders = {{"Content-Type", "application/json"},
                              {"Accept", "application/json, text/event-stream"}};

// Content-Length is always computed from the body, also for GET and DELETE with an empty one.
// Cases needing a missing or false header write their request by hand.
std::string RawRequest(const std::string& method, int port, const Headers& headers,
                       const std::string& body, bool withHost = true) {
  std::string raw = method + " /mcp HTTP/1.1\r\n";
  if (withHost) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return raw;
}

std::string Rpc(const Json& id, const std::string& method, const Json& params = Json::object()) {
  Json m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  // A null id leaves the member out, which makes the message a JSON-RPC notification: it gets no
  // response message, and the tests expect status 202 for it.
  if (!id.is_null()) m["id"] = id;
  return m.dump();
}

// The server in this process on a free loopback port, stopped at the end.
class HttpServer {
 public:
  explicit HttpServer(mcp::HttpOptions options = {}, std::vector<std::string> groups = {}) {
    // The pipe is the stop signal: the server gets the read end, and the destructor closes the
    // write end. O_CLOEXEC matters because a child program holding a copy of the write end would
    // keep the read end from seeing that close.
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    options.stopFd = stop_[0];
    std::promise<std::string> ready;
    auto url = ready.get_future();
    // The callback refers to a promise local to this constructor, so it has to run while the
    // constructor is still waiting, and only once, as a second set_value throws.
    options.ready = [&ready](const std::string& u) { ready.set_value(u); };
    // The call settings are read in the capture list, on the constructing thread, and then copied
    // into the server's thread. Reading them inside the lambda body would ask the new thread
    // instead.
    thread_ =
        std::thread([options = std::move(options), groups, settings = core::CurrentCallSettings()] {
          core::Status served = cmd::ServeMcpHttp(options, groups, settings);
          // An exception leaving this thread would end the process, so a serving error is recorded
          // as a test failure instead.
          if (!served.ok()) ADD_FAILURE() << served.error().message;
        });
    if (url.wait_for(10s) != std::future_status::ready) throw std::runtime_error("not serving");
    std::string u = url.get();
    port = std::stoi(u.substr(u.rfind(':') + 1));
  }
  ~HttpServer() {
    ::close(stop_[1]);
    // The write end is closed before this, which lets the serving thread finish. The read end is
    // closed only after the join, as the thread may be using it until then.
    thread_.join();
    ::close(stop_[0]);
  }

  // Each exchange has its own connection, closed on return. Sessions carry over between exchanges
  // only through the session id header.
  HttpReply Exchange(const std::string& raw) {
    Conn c(port);
    c.Send(raw);
    return c.Reply();
  }
  // The extra headers are added after the standard ones and do not replace them, so this suits a
  // token or a session id but not another Content-Type.
  HttpReply Post(const std::string& body, Headers extra = {}) {
    Headers h = kPostHeaders;
    h.insert(h.end(), extra.begin(), extra.end());
    return Exchange(RawRequest("POST", port, h, body));
  }
  // A new initialized session: its id.
  std::string Initialize(const std::string& version = "2025-11-25", Headers extra = {}) {
    // The handshake has two steps: the initialize request yields the session id, then the
    // initialized notification is sent under that id. The extra headers go with both, so a token
    // is present each time.
    HttpReply r = Post(Rpc(0, "initialize",
                           {{"protocolVersion", version},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "test"}, {"version", "1"}}}}),
                       extra);
    if (r.status != 200) throw std::runtime_error("initialize: " + r.body);
    std::string id = r.headers["mcp-session-id"];
    extra.emplace_back("Mcp-Session-Id", id);
    if (Post(Rpc(nullptr, "notifications/initialized"), extra).status != 202) {
      throw std::runtime_error("initialized refused");
    }
    return id;
  }
  HttpReply Call(const std::string& session, const Json& id, const std::string& method,
                 const Json& params = Json::object()) {
    return Post(Rpc(id, method, params), {{"Mcp-Session-Id", session}});
  }

  int port = 0;

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

TEST(McpHttp, ParsesListenAddresses) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080, true},
      {"0.0.0.0:9", "0.0.0.0", 9, false},
      {"[::1]:7", "::1", 7, true},
      {"localhost:80", "127.0.0.1", 80, true},
      {"127.3.4.5:0", "127.3.4.5", 0, true},
      {"10.0.0.1:65535", "10.0.0.1", 65535, false},
      {"65536", nullptr, 0, false},
      {"example.com:80", nullptr, 0, false},
      {"1.2.3.4:", nullptr, 0, false},
      {"-1", nullptr, 0, false},
      {"80x", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = mcp::ParseListenAddress(c.text);
    ASSERT_EQ(a.ok(), c.host != nullptr);
    if (!a.ok()) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(mcp::IsLoopback(a->host), c.loopback);
  }
}

// Each rule of the transport, as the status a request gets.
TEST(McpHttp, RequestRules) {
  mcp::HttpOptions options;
  options.allowOrigins = {"https://agent.example"};
  // Small enough that the 5000-byte X-Pad header below passes it, while the ordinary requests stay
  // under it.
  options.maxHeadBytes = 4096;
  HttpServer server(options, {"query"});
  const std::string session = server.Initialize();
  const int port = server.port;
  const std::string ping = Rpc(1, "ping");
  Headers withSession = kPostHeaders;
  withSession.emplace_back("Mcp-Session-Id", session);
  // Takes the headers by value, so each case extends its own copy and the shared lists stay
  // unchanged.
  auto plus = [&](Headers h, std::string k, std::string v) {
    h.emplace_back(std::move(k), std::move(v));
    return h;
  };
  // Small numbers: a tree far larger than the text that holds them.
  std::string wide = R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":[1)";
  while (wide.size() < (std::size_t{4} << 20)) wide += ",1";
  // Each element adds two bytes, so just over 4 MiB of text holds about 2.1 million numbers. The
  // text is valid JSON; the 413 comes from the size of the parsed tree.
  wide += "]}}";
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  // All cases share one session, and accepted requests are mixed with refused ones, so a refusal
  // that damaged the session would show in a later case. The oversized Content-Length is sent with
  // no body at all: the server has to answer from the head alone.
  const std::vector<Case> cases = {
      {"a body whose tree is past its budget", RawRequest("POST", port, withSession, wide), 413},
      {"a ping of the session", RawRequest("POST", port, withSession, ping), 200},
      {"a notification",
       RawRequest("POST", port, withSession, Rpc(nullptr, "notifications/progress")), 202},
      {"another path", "POST /other HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 404},
      {"no session", RawRequest("POST", port, kPostHeaders, ping), 400},
      {"an unknown session",
       RawRequest("POST", port, plus(kPostHeaders, "Mcp-Session-Id", "feed"), ping), 404},
      {"Accept without event streams",
       RawRequest("POST", port,
                  {{"Content-Type", "application/json"},
                   {"Accept", "application/json"},
                   {"Mcp-Session-Id", session}},
                  ping),
       406},
      {"no Accept",
       RawRequest("POST", port, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
                  ping),
       406},
      {"a text body",
       RawRequest("POST", port,
                  {{"Content-Type", "text/plain"},
                   {"Accept", "application/json, text/event-stream"},
                   {"Mcp-Session-Id", session}},
                  ping),
       415},
      {"an unsupported revision",
       RawRequest("POST", port, plus(withSession, "MCP-Protocol-Version", "2023-01-01"), ping),
       400},
      {"a supported revision",
       RawRequest("POST", port, plus(withSession, "MCP-Protocol-Version", "2025-06-18"), ping),
       200},
      {"not JSON", RawRequest("POST", port, withSession, "{nope"), 400},
      {"a batch", RawRequest("POST", port, withSession, "[" + ping + "]"), 400},
      {"a foreign Origin",
       RawRequest("POST", port, plus(withSession, "Origin", "https://evil.example"), ping), 403},
      {"the null Origin", RawRequest("POST", port, plus(withSession, "Origin", "null"), ping), 403},
      {"a loopback Origin",
       RawRequest("POST", port, plus(withSession, "Origin", "http://localhost:3000"), ping), 200},
      {"an allowed Origin",
       RawRequest("POST", port, plus(withSession, "Origin", "https://agent.example"), ping), 200},
      {"a rebound Host",
       "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
           "\r\nContent-Length: 0\r\n\r\n",
       403},
      {"a Host of another port",
       "POST /mcp HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 0\r\n\r\n", 403},
      {"no Host", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
      {"a method not served", RawRequest("PUT", port, withSession, ping), 405},
      {"a chunked body",
       RawRequest("POST", port, plus(withSession, "Transfer-Encoding", "chunked"), ping), 501},
      {"a head past its bound",
       RawRequest("POST", port, plus(withSession, "X-Pad", std::string(5000, 'a')), ping), 431},
      {"a body past its bound",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
      {"GET without event streams",
       RawRequest("GET", port, {{"Accept", "application/json"}, {"Mcp-Session-Id", session}}, ""),
       406},
      {"GET without a session", RawRequest("GET", port, {{"Accept", "text/event-stream"}}, ""),
       400},
      {"DELETE of an unknown session", RawRequest("DELETE", port, {{"Mcp-Session-Id", "feed"}}, ""),
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = server.Exchange(c.raw);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 405) {
      EXPECT_EQ(r.headers["allow"], "GET, POST, DELETE");
    }
    // Refusals say why as a JSON-RPC error.
    if (c.status >= 400 && c.status != 405 && c.status < 500) {
      // The 405 and 501 answers are outside this check; for them only the status and, for 405, the
      // Allow header are tested.
      EXPECT_TRUE(ParseText(r.body).contains("error")) << r.body;
    }
  }

  // A request answered at once comes as JSON; the session's id goes with it.
  HttpReply pinged = server.Post(ping, {{"Mcp-Session-Id", session}});
  EXPECT_EQ(pinged.headers["content-type"], "application/json");
  EXPECT_EQ(pinged.headers["mcp-session-id"], session);
  EXPECT_EQ(ParseText(pinged.body)["result"], Json::object());

  // Requests before initialized are refused inside the protocol, and
  // session ids are random: two of them share no prefix worth guessing.
  const std::string other = server.Initialize();
  EXPECT_EQ(other.size(), 32u);
  EXPECT_NE(other, session);

  // DELETE ends the session; its id is then unknown.
  EXPECT_EQ(server.Exchange(RawRequest("DELETE", port, {{"Mcp-Session-Id", other}}, "")).status,
            200);
  // Deleting one session must leave the other working, hence the pair of calls with 404 for the
  // first and 200 for the second.
  EXPECT_EQ(server.Call(other, 2, "ping").status, 404);
  EXPECT_EQ(server.Call(session, 2, "ping").status, 200);

  // Keep-alive: two requests on one connection.
  Conn c(port);
  // Both requests go out in one write, before any answer is read. The ids 1 and 2 below then show
  // that the answers come back in request order and that neither request was lost.
  c.Send(RawRequest("POST", port, withSession, ping) +
         RawRequest("POST", port, withSession, Rpc(2, "ping")));
  EXPECT_EQ(ParseText(c.Reply().body)["id"], 1);
  EXPECT_EQ(ParseText(c.Reply().body)["id"], 2);
}

TEST(McpHttp, SessionsAreBounded) {
  mcp::HttpOptions options;
  options.maxSessions = 2;
  HttpServer server(options, {"query"});
  // A failed initialize leaves no session behind: two still fit.
  HttpReply failed = server.Post(Rpc(0, "initialize", {{"protocolVersion", 7}}));
  // A protocolVersion that is a number is an error inside JSON-RPC, so the HTTP status stays 200.
  // Running out of sessions is refused by the transport instead, with 503.
  EXPECT_EQ(failed.status, 200);
  EXPECT_TRUE(ParseText(failed.body).contains("error"));
  EXPECT_EQ(failed.headers.count("mcp-session-id"), 0u);
  const std::string first = server.Initialize();
  server.Initialize();
  HttpReply refused = server.Post(Rpc(0, "initialize", {{"protocolVersion", "2025-11-25"}}));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.count("mcp-session-id"), 0u);
  // Ending one makes room.
  EXPECT_EQ(
      server.Exchange(RawRequest("DELETE", server.port, {{"Mcp-Session-Id", first}}, "")).status,
      200);
  // Initialize throws on any status but 200 and then 202, so the absence of an exception proves
  // the whole handshake went through.
  EXPECT_NO_THROW(server.Initialize());
}

TEST(McpHttp, TokenGuardsEveryRequest) {
  mcp::HttpOptions options;
  options.token = "s3cret-token";
  HttpServer server(options, {"query"});
  // An initialize request needs no session, so in the cases below the Authorization header alone
  // decides between 200 and 401.
  const std::string init = Rpc(0, "initialize", {{"protocolVersion", "2025-11-25"}});
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  // The second token differs only in the case of its last letter and the third is a true prefix,
  // so the comparison must be exact and cover the full length.
  const Case cases[] = {
      {"no token", {}, 401},
      {"another token", {{"Authorization", "Bearer s3cret-tokeN"}}, 401},
      {"a prefix of it", {{"Authorization", "Bearer s3cret"}}, 401},
      {"not a bearer", {{"Authorization", "Basic s3cret-token"}}, 401},
      {"the token", {{"Authorization", "Bearer s3cret-token"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = server.Post(init, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r.headers["www-authenticate"], "Bearer realm=\"vmer mcp\"");
    }
    // The common start of the real and the attempted tokens is searched for, so neither may be
    // echoed in an answer.
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
  }
}

// Off loopback the server's files are not the client's to name: such
// arguments are refused as a tool error; inline values still work.
TEST(McpHttp, FileArgumentsAreRefusedOffLoopback) {
  testing::TempDir dir;
  const std::string file = dir / "p.json";
  testing::WriteFile(file, "{}");
  mcp::HttpOptions options;
  // Listening on all interfaces still lets Connect reach the server through 127.0.0.1. The
  // refusals below therefore follow from the address listened on, not from where the client
  // connects.
  options.address.host = "0.0.0.0";
  options.token = "t";
  HttpServer server(options, {});
  const Headers auth = {{"Authorization", "Bearer t"}};
  const std::string session = server.Initialize("2025-11-25", auth);
  Headers h = auth;
  h.emplace_back("Mcp-Session-Id", session);
  struct Case {
    const char* tool;
    Json arguments;
    const char* refused;  // the argument named; null: not refused
  };
  const Case cases[] = {
      {"validate", {{"payload_file", file}}, "payload_file"},
      {"distribute", {{"plan_file", file}}, "plan_file"},
      {"publish_init", {{"type", "video"}, {"platform", "douyin"}, {"output", file}}, "output"},
      {"upload", {{"source", file}, {"dry_run", true}}, "source"},
      {"upload", {{"source", "https://example.com/a.mp4"}, {"dry_run", true}}, nullptr},
      {"schema_list", Json::object(), nullptr},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    HttpReply r =
        server.Post(Rpc(id++, "tools/call", {{"name", c.tool}, {"arguments", c.arguments}}), h);
    ASSERT_EQ(r.status, 200);
    // The response is the last message, whether the answer came as plain JSON or as a stream with
    // progress before it. It is copied because Messages returns a temporary, and envelope below
    // refers into this copy.
    Json result = r.Messages().back()["result"];
    const Json& envelope = result["structuredContent"];
    if (c.refused != nullptr) {
      EXPECT_EQ(result["isError"], true);
      EXPECT_EQ(envelope["error"]["details"]["argument"], c.refused) << envelope.dump();
    } else {
      // An envelope without an error passes at once. One with an error passes as well, so long as
      // the error does not name a refused argument.
      EXPECT_FALSE(envelope.contains("error") && envelope["error"]["details"].contains("argument"))
          << envelope.dump();
    }
  }
}

// The event ids of an event stream's body, in order.
std::vector<std::string> EventIds(const std::string& body) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while ((at = body.find("id: ", at)) != std::string::npos) {
    // Only an "id: " at the start of a line is an event's id. The same characters inside a data
    // line, or at the end of a header name such as one ending in "-id", are passed over.
    if (at > 0 && body[at - 1] != '\n') {
      at += 4;
      continue;
    }
    std::size_t end = body.find('\n', at);
    ids.push_back(body.substr(at + 4, end - at - 4));
    at = end;
  }
  return ids;
}

// A long upload answers on an event stream: its progress, then its
// result. A connection dropped after the first event does not stop the
// call; the rest is read again after Last-Event-ID.
TEST(McpHttp, UploadStreamsProgressAndSurvivesADroppedConnection) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  testing::AcceptUploads(env);
  const std::string file = files / "big.bin";
  testing::WriteFile(file, std::string(3 << 20, 'x'));
  // Declared last among the fixtures, so it is destroyed first: the serving thread is joined
  // before the directories, the environment variable and the fake service go away.
  HttpServer server({}, {"media"});
  const std::string session = server.Initialize();
  auto upload = [&](int id) {
    return Rpc(id, "tools/call",
               {{"name", "upload"},
                {"arguments", {{"source", file}, {"auto_meta", false}}},
                {"_meta", {{"progressToken", "up-" + std::to_string(id)}}}});
  };

  // Call wraps the parameters in a message of its own, so only the params part of the text built
  // by upload is passed on.
  HttpReply r = server.Call(session, 1, "tools/call", ParseText(upload(1))["params"]);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/event-stream");
  EXPECT_EQ(r.headers["mcp-session-id"], session);
  EXPECT_NE(r.body.find("retry: "), std::string::npos);
  std::vector<Json> messages = r.Messages();
  ASSERT_GE(messages.size(), 2u);
  double last = 0;
  // Stops before the last message, which is the result. Starting last at 0 with a strict
  // comparison means every progress value must be positive and larger than the one before.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i]["method"], "notifications/progress");
    EXPECT_EQ(messages[i]["params"]["progressToken"], "up-1");
    EXPECT_GT(messages[i]["params"]["progress"].get<double>(), last);
    last = messages[i]["params"]["progress"];
  }
  // The final progress equals the file's size, 3 << 20 = 3145728 bytes.
  EXPECT_EQ(last, 3 << 20);
  EXPECT_EQ(messages.back()["id"], 1);
  EXPECT_EQ(messages.back()["result"]["structuredContent"]["data"]["key"], "uploads/obj-1");
  // The priming event and one per message, every id distinct.
  std::vector<std::string> ids = EventIds(r.body);
  EXPECT_EQ(ids.size(), messages.size() + 1);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  // The second call's connection is dropped right after the priming event.
  std::string priming;
  {
    // The inner block exists for this object's lifetime: leaving it closes the socket, which is
    // the dropped connection the test is about.
    Conn c(server.port);
    Headers h = kPostHeaders;
    h.emplace_back("Mcp-Session-Id", session);
    c.Send(RawRequest("POST", server.port, h, upload(2)));
    ASSERT_TRUE(c.ReadUntil("data: \n\n"));
    // The buffer still starts with the answer's head, but EventIds takes only ids at a line start,
    // so the first one found is the priming event's.
    priming = EventIds(c.Buffer()).front();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), priming), ids.end()) << "ids repeat across streams";
  }
  Conn again(server.port);
  again.Send(RawRequest(
      "GET", server.port,
      {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}, {"Last-Event-ID", priming}},
      ""));
  HttpReply replay = again.Reply();
  EXPECT_EQ(replay.status, 200);
  std::vector<Json> rest = replay.Messages();
  ASSERT_FALSE(rest.empty()) << replay.body;
  EXPECT_EQ(rest.back()["id"], 2);
  EXPECT_EQ(rest.back()["result"]["isError"], false);
  // Only the priming event was acknowledged, so the replay has to begin with this call's first
  // progress message. That shows events are kept for the client from the point where it stopped
  // reading.
  EXPECT_EQ(rest.front()["params"]["progressToken"], "up-2");
  // An id of no stream is refused.
  EXPECT_EQ(server
                .Exchange(RawRequest("GET", server.port,
                                     {{"Accept", "text/event-stream"},
                                      {"Mcp-Session-Id", session},
                                      {"Last-Event-ID", "99-1"}},
                                     ""))
                .status,
            404);
}

// Two sessions at once: each has its own lanes, so a held-back upload of
// one does not hold the other's calls; a cancel reaches only its session.
TEST(McpHttp, TwoSessionsRunCallsSideBySide) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  testing::AcceptUploads(env);
  const std::string small = files / "small.bin";
  testing::WriteFile(small, "x");
  const std::string held = testing::HeldBackSource(env);
  HttpServer server;
  const std::string a = server.Initialize();
  const std::string b = server.Initialize();
  auto started = std::chrono::steady_clock::now();

  Conn running(server.port);
  Headers h = kPostHeaders;
  h.emplace_back("Mcp-Session-Id", a);
  running.Send(
      RawRequest("POST", server.port, h,
                 Rpc(7, "tools/call", {{"name", "upload"}, {"arguments", {{"source", held}}}})));
  // Gives a's upload time to get going before b's calls arrive; there is no signal to wait for, so
  // this is a plain delay.
  std::this_thread::sleep_for(300ms);
  // Session b's calls, both lanes, are answered while a's upload runs, and
  // the same request id in b is b's own.
  for (const char* tool : {"upload", "schema_list"}) {
    SCOPED_TRACE(tool);
    Json arguments =
        std::string(tool) == "upload" ? Json{{"source", small}, {"dry_run", true}} : Json::object();
    HttpReply r = server.Call(b, 7, "tools/call", {{"name", tool}, {"arguments", arguments}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Messages().back()["id"], 7);
    EXPECT_EQ(r.Messages().back()["result"]["isError"], false);
  }
  // A cancel in b names nothing of a's; a's cancel stops its upload, whose
  // stream then carries no answer, and a's next upload runs.
  EXPECT_EQ(server.Call(b, nullptr, "notifications/cancelled", {{"requestId", 7}}).status, 202);
  // The absence of an answer can only be checked for a limited time. ReadUntil returns false both
  // when the time runs out and when the stream ends without the text.
  EXPECT_FALSE(running.ReadUntil("\"id\":7", 500ms));
  EXPECT_EQ(server.Call(a, nullptr, "notifications/cancelled", {{"requestId", 7}}).status, 202);
  // This upload needs the lane the cancelled one was using, so its answer shows that the cancel
  // really freed it.
  HttpReply next =
      server.Call(a, 8, "tools/call",
                  {{"name", "upload"}, {"arguments", {{"source", small}, {"dry_run", true}}}});
  EXPECT_EQ(next.Messages().back()["result"]["structuredContent"]["action"], "upload.dry-run");
  // Bounds the whole sequence, so a call that was answered correctly but only after a long wait
  // behind the held upload still fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_FALSE(running.ReadUntil("\"id\":7", 200ms));
}

// The official SDK client over HTTP against a server whose calls reach the
// fake service: the account argument completes from the service's accounts
// and the status tool reads three task sets given as one list.
TEST(McpHttpServer, SdkClientCompletesAccountsAndReadsSeveralTaskSets) {
  auto node = core::FindExecutable("node");
  ASSERT_TRUE(node) << "node is not installed";
  testing::ServiceEnv env;
  env.service.On("GET", "/v2/platform/accounts", testing::Reply::Json(R"({"data":{"list":[
      {"platformAccountId":"acc-2","name":"备用","status":1},
      {"platformAccountId":"acc-1","name":"品牌号","status":1},
      {"platformAccountId":"shop-1","name":"品牌小店","status":0}]}})"));
  // The same task list is served for three ids, so the client's single status call can be answered
  // for every set it names.
  for (const char* id : {"ts-1", "ts-2", "ts-3"}) {
    env.service.On(
        "GET", std::string("/v2/taskSets/") + id + "/tasks",
        testing::Reply::Json(
            R"({"statusCode":0,"data":[{"platformAccountId":"a","status":"success"}]})"));
  }
  HttpServer server;
  core::ProcessOptions options;
  options.timeout = 60s;
  // The client is a separate program, so its checks reach this test only as an exit code and
  // printed lines. Both output streams are attached to the failure message for that reason.
  auto run = core::RunProcess(*node,
                              {VMER_SOURCE_DIR "/tests/mcp_sdk/http_client.mjs", "--connect",
                               "http://127.0.0.1:" + std::to_string(server.port) + "/mcp"},
                              options);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("ok: account completion"), std::string::npos) << run->out << run->err;
  // The fake service records all requests, task set reads included, so the account listings are
  // picked out by path. The count must be exact: a further lookup fails the test just as a missing
  // one does.
  std::size_t listings = 0;
  for (const auto& r : env.service.Requests()) {
    if (r.path == "/v2/platform/accounts") {
      ++listings;
      EXPECT_EQ(r.Param("size"), "100");
    }
  }
  EXPECT_EQ(listings, 2u);
}

}  // namespace
}  // namespace vmer
