/*
 * Serves MCP messages over HTTP at one endpoint until it is told to stop. Run accepts connections
 * and starts a detached thread for them, which reads requests, checks them and hands POSTed
 * messages to the session they belong to. Answers come back through an EventStream: the session
 * core sends lines into it while the connection thread waits on it and writes them out, as one
 * JSON body or as server-sent events. A stream can outlive its connection, so a GET with
 * Last-Event-ID can resume it. Where locks nest, the order is server, session, stream.
 */
#include "mcp/http_server.hpp"

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "mcp/http_request.hpp"
#include "mcp/message.hpp"
#include "mcp/session.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vmer::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using core::Json;

constexpr const char* kEndpoint = "/mcp";
constexpr int kRetryMs = 2000;  // what a client waits before it reconnects
constexpr auto kStreamPing = std::chrono::seconds(15);

// The events of one stream of a session: a POST's answer stream, or the
// session's own (GET) stream, number 0. Kept for replay, a bounded count.
class EventStream : public Sink {
 public:
  EventStream(int number, std::size_t keep) : number_(number), keep_(keep) {}

  // Numbers the line with the next seq, starting at 1, so that seq 0 can mean nothing read yet.
  // Lines that come after a POST's answer are dropped. When more than keep_ events are held the
  // oldest go, and a reader that asks for them later gets just those still kept.
  void Send(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    events_.push_back({++seq_, line});
    while (events_.size() > keep_) events_.pop_front();
    // The answer of the request ends a POST's stream.
    if (number_ != 0 && !IsNotificationLine(line)) finished_ = true;
    wake_.notify_all();
  }

  int Number() const { return number_; }
  std::string EventId(std::uint64_t seq) const {
    return std::to_string(number_) + "-" + std::to_string(seq);
  }

  struct Batch {
    std::vector<std::pair<std::uint64_t, std::string>> events;
    bool finished = false;  // nothing follows the batch
  };
  // The events after seq, waiting up to wait for one; finished when the
  // stream has ended and no event after seq is left.
  Batch After(std::uint64_t seq, Clock::duration wait, const std::atomic<bool>& stopping) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate looks at the newest event alone, which is enough because seq values rise
    // through the deque. stopping is set outside mu_, so the setter must call WakeAll afterwards,
    // or a waiter would sleep on until its time runs out.
    wake_.wait_for(lock, wait, [&] {
      return finished_ || stopping || (!events_.empty() && events_.back().first > seq);
    });
    Batch b;
    for (const auto& e : events_) {
      if (e.first > seq) b.events.push_back(e);
    }
    b.finished = finished_ || stopping;
    return b;
  }
  // Taking mu_ before the notify closes the gap between a waiter's test of the predicate and its
  // sleep; without it the wake-up for stopping could fall in between and be lost.
  void WakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    wake_.notify_all();
  }

  // Attaches a reader: false when one reads the stream already.
  bool Attach() {
    std::lock_guard<std::mutex> lock(mu_);
    if (attached_) return false;
    attached_ = true;
    return true;
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mu_);
    attached_ = false;
  }

 private:
  const int number_;
  const std::size_t keep_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::uint64_t seq_ = 0;
  bool finished_ = false;
  bool attached_ = false;
};

// One client's session, shared by the connection threads that serve it. mu guards streams,
// nextStream, lastUsed and requests; id, own and core are set by NewSession before the session is
// put in the map and stay the same after, so they are read without it. A requests count above zero
// keeps the session from expiring.
struct HttpSession {
  std::string id;
  std::shared_ptr<EventStream> own;
  std::unique_ptr<Session> core;
  std::mutex mu;
  std::map<int, std::shared_ptr<EventStream>> streams;  // by number, the newest kept
  int nextStream = 1;
  Clock::time_point lastUsed = Clock::now();
  int requests = 0;  // requests being answered now

  // Map keys rise with each stream, so begin() is the oldest: the 17th stream pushes out number 1.
  // A dropped stream lives on for the thread that holds its pointer and can still be answered, but
  // a later GET can no longer resume it.
  std::shared_ptr<EventStream> NewStream(std::size_t keep) {
    std::lock_guard<std::mutex> lock(mu);
    auto s = std::make_shared<EventStream>(nextStream++, keep);
    streams[s->Number()] = s;
    while (streams.size() > 16) streams.erase(streams.begin());
    return s;
  }
  std::shared_ptr<EventStream> Stream(int number) {
    if (number == 0) return own;
    std::lock_guard<std::mutex> lock(mu);
    auto it = streams.find(number);
    return it == streams.end() ? nullptr : it->second;
  }
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// A refusal with a JSON-RPC error as its body, so a client that shows the
// body shows why.
Response Refuse(int status, int code, const std::string& message, const Json& id = nullptr) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = ErrorLine(id, code, message);
  return r;
}

// A null body means a stream of unknown length: no Content-Length is written, and the client
// learns the end from the close of the connection, so such a head must go with keepAlive false.
std::string Head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string* body, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (body != nullptr) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// The host part of a Host or Origin authority, and its port (-1: none).
bool SplitAuthority(std::string_view authority, std::string& host, int& port) {
  port = -1;
  std::string_view rest;
  // An IPv6 address has colons of its own, so it is read up to its bracket, which stays part of
  // host: "[::1]:8080" gives "[::1]" and 8080. In other forms the first colon starts the port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(0, close + 1));
    rest = authority.substr(close + 1);
  } else {
    auto colon = authority.find(':');
    host = std::string(authority.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (rest.empty()) return !host.empty();
  if (rest.front() != ':' || rest.size() < 2) return false;
  int p = 0;
  auto [ptr, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), p);
  if (ec != std::errc() || ptr != rest.data() + rest.size() || p < 0 || p > 65535) return false;
  port = p;
  host = core::AsciiLower(host);
  return !host.empty();
}

bool LoopbackName(const std::string& host) {
  return host == "localhost" || host == "[::1]" || (host.rfind("127.", 0) == 0 && IsLoopback(host));
}

bool ListsMediaType(const std::string* header, std::string_view type) {
  if (header == nullptr) return false;
  const std::string lower = core::AsciiLower(*header);
  std::size_t at = 0;
  while (at <= lower.size()) {
    std::size_t comma = lower.find(',', at);
    std::string_view item = std::string_view(lower).substr(
        at, comma == std::string::npos ? std::string::npos : comma - at);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == type) return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

// Equal in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // The digests have one length whatever the inputs are, so the loop needs no length test, which
  // would itself show in the time taken.
  const std::string x = core::Sha256Hex(a), y = core::Sha256Hex(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < x.size(); ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

class Server {
 public:
  Server(const ServerOptions& o, const HttpOptions& h) : options_(o), http_(h) {}

  // Runs on the caller's thread until the stop descriptor is ready or poll fails. The poll ends
  // after a second at the latest, so idle sessions expire even when nobody connects. ready is
  // called only once the socket listens, with the real port in the URL.
  core::Status Run() {
    if (auto listening = Listen(); !listening.ok()) return listening;
    if (http_.ready) http_.ready(url_);
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {http_.stopFd, POLLIN, 0}};
      int n = ::poll(fds, http_.stopFd >= 0 ? 2 : 1, 1000);
      if (n < 0 && errno != EINTR) break;
      if (http_.stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
      ExpireSessions();
      if (n <= 0 || (fds[0].revents & POLLIN) == 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Answers and events are written whole: each goes out at once.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Accept(fd);
    }
    Stop();
    return std::nullopt;
  }

 private:
  core::Status Listen() {
    const std::string& host = http_.address.host;
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<std::uint16_t>(http_.address.port));
      if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
        return core::Error::Usage("not an IP address: " + core::Quote(host));
      }
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<std::uint16_t>(http_.address.port));
      if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
        return core::Error::Usage("not an IP address: " + core::Quote(host));
      }
      len = sizeof *a;
    }
    listen_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return core::SystemError("socket", host, errno);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_, 64) != 0) {
      int e = errno;
      ::close(listen_);
      listen_ = -1;
      return core::SystemError("bind", host + ":" + std::to_string(http_.address.port), e);
    }
    // With port 0 the system picks a free port; only getsockname tells which, and both the URL and
    // the Host check rely on it.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &blen);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    url_ = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_) + kEndpoint;
    return std::nullopt;
  }

  // Starts the thread that owns fd from here on. The descriptor is entered in connections_ first,
  // because the thread is detached and Stop knows of it only through that set. A full set and a
  // thread that cannot be started both fall through to the 503 below, written after mu_ is
  // released.
  void Accept(int fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (connections_.size() < http_.maxConnections) {
        connections_.insert(fd);
        try {
          std::thread([this, fd] { Connection(fd); }).detach();
          return;
        } catch (const std::system_error&) {
          connections_.erase(fd);
        }
      }
    }
    Response r = Refuse(503, kInternalError, "Internal error: too many connections are open");
    (void)core::WriteAll(fd, Head(r.status, r.headers, &r.body, false) + r.body);
    ::close(fd);
  }

  // The order matters. stopping_ is set before the streams are woken, so that their waiters see
  // it; the sockets are shut down, which ends waits on a client; then Stop waits until
  // connections_ is empty. Only after that are the sessions cancelled and closed, since a
  // connection thread may use its session until it ends.
  void Stop() {
    stopping_ = true;
    ::close(listen_);
    std::vector<std::shared_ptr<HttpSession>> sessions;
    {
      std::unique_lock<std::mutex> lock(mu_);
      for (auto& [id, s] : sessions_) sessions.push_back(s);
      sessions_.clear();
      sessions.insert(sessions.end(), ended_.begin(), ended_.end());
      ended_.clear();
      // shutdown and not close: the descriptor belongs to its connection thread, which closes it
      // itself.
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& s : sessions) {
      s->own->WakeAll();
      std::lock_guard<std::mutex> lock(s->mu);
      for (auto& [n, stream] : s->streams) stream->WakeAll();
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      done_.wait(lock, [&] { return connections_.empty(); });
    }
    for (auto& s : sessions) {
      s->core->CancelAll();
      s->core->Close();
    }
  }

  // Sessions unused for their idle time, with no call running, end.
  void ExpireSessions() {
    // Sessions are only collected under mu_ and closed after it is released, so that Close does
    // not hold up requests of other sessions. The second pass takes up sessions that Delete put in
    // ended_, once they are no longer busy.
    std::vector<std::shared_ptr<HttpSession>> ended;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = Clock::now();
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        HttpSession& s = *it->second;
        bool idle;
        {
          std::lock_guard<std::mutex> slock(s.mu);
          idle = s.requests == 0 && now - s.lastUsed > http_.sessionIdle;
        }
        if (idle && !s.core->Busy()) {
          ended.push_back(it->second);
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = ended_.begin(); it != ended_.end();) {
        if ((*it)->core->Busy()) {
          ++it;
        } else {
          ended.push_back(*it);
          it = ended_.erase(it);
        }
      }
    }
    for (auto& s : ended) s->core->Close();
  }

  // Reads requests from one connection until it closes or a request is
  // answered with a stream.
  void Connection(int fd) {
    // buf lives as long as the connection: Read may take in bytes of the next request together
    // with this one and leaves them here.
    std::string buf;
    for (bool first = true;; first = false) {
      HttpRequest req;
      int status = Read(fd, buf, req, first);
      if (status == 0) break;
      if (status != 200) {
        Response r = Refuse(status, kInvalidRequest,
                            std::string("Invalid Request: HTTP ") + std::to_string(status) + " " +
                                StatusText(status));
        (void)core::WriteAll(fd, Head(r.status, r.headers, &r.body, false) + r.body);
        break;
      }
      if (!Serve(fd, req)) break;
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    connections_.erase(fd);
    done_.notify_all();
  }

  // One request into req: 200, 0 when the connection ended (or stayed
  // quiet past keep-alive), or the status to refuse it with.
  int Read(int fd, std::string& buf, HttpRequest& req, bool first) {
    // One MiB above the payload limit is still read, so that a slightly oversized message reaches
    // OversizedMessage in Post and is refused there; anything longer gets its 413 from the
    // declared length alone.
    const std::size_t maxBody = options_.maxPayloadBytes + (std::size_t{1} << 20);
    Clock::time_point deadline = Clock::now() + (first ? http_.readTimeout : http_.keepAlive);
    // begun separates a client that stopped in the middle of a request, which is told 408, from a
    // quiet connection, which is closed without a word. Bytes left in buf from the last read
    // already count as a beginning.
    bool begun = !buf.empty();
    if (begun) deadline = Clock::now() + http_.readTimeout;
    HeadRead head;
    for (;;) {
      head = ReadRequestHead(buf, http_.maxHeadBytes, maxBody, req);
      if (head.kind == HeadRead::Kind::Bad) return head.status;
      if (head.kind == HeadRead::Kind::Done && buf.size() >= head.headBytes + head.bodyBytes) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return begun ? 408 : 0;
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return begun ? 408 : 0;
      char chunk[65536];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || stopping_) return 0;
      if (!begun) {
        begun = true;
        deadline = Clock::now() + http_.readTimeout;  // the whole request in this time
      }
      buf.append(chunk, static_cast<std::size_t>(got));
    }
    req.body = buf.substr(head.headBytes, head.bodyBytes);
    buf.erase(0, head.headBytes + head.bodyBytes);
    return 200;
  }

  // Answers one request; false when the connection is to be closed.
  bool Serve(int fd, const HttpRequest& req) {
    Response r;
    std::shared_ptr<HttpSession> session;
    // Check comes before the method is looked at, so its rules hold whatever the method. Post and
    // Get write to the socket themselves, because their answer may be a stream; the other branches
    // fill r for the one Write below.
    if (auto refused = Check(req)) {
      r = std::move(*refused);
    } else if (req.method == "POST") {
      return Post(fd, req);
    } else if (req.method == "GET") {
      return Get(fd, req);
    } else if (req.method == "DELETE") {
      r = Delete(req);
    } else {
      r = Refuse(405, kInvalidRequest, "Invalid Request: method " + req.method + " is not served");
      r.headers.emplace_back("Allow", "GET, POST, DELETE");
    }
    return Write(fd, r);
  }

  bool Write(int fd, const Response& r) {
    // The same flag goes into the Connection header and back to the caller, so what the client is
    // told and what the loop in Connection does agree. A 404 keeps the connection, which lets a
    // client whose session has expired initialize again on it.
    const bool keep = r.status < 400 || r.status == 404 || r.status == 202;
    return core::WriteAll(fd, Head(r.status, r.headers, &r.body, keep) + r.body) && keep;
  }

  // The rules every request meets: the endpoint, Host and Origin (DNS
  // rebinding), the token, the protocol revision.
  std::optional<Response> Check(const HttpRequest& req) {
    std::string_view path = req.target;
    path = path.substr(0, path.find('?'));
    if (path != kEndpoint)
      return Refuse(404, kInvalidRequest, "Invalid Request: the endpoint is /mcp");
    if (loopback_) {
      const std::string* host = req.Header("host");
      std::string name;
      int port = -1;
      if (host == nullptr || !SplitAuthority(*host, name, port) || !LoopbackName(name) ||
          (port != -1 && port != port_)) {
        return Refuse(403, kInvalidRequest,
                      "Invalid Request: Host " + core::Quote(host ? *host : "") +
                          " is not this server's address");
      }
    }
    if (const std::string* origin = req.Header("origin");
        origin != nullptr && !OriginAllowed(*origin)) {
      return Refuse(403, kInvalidRequest,
                    "Invalid Request: Origin " + core::Quote(*origin) +
                        " is not allowed (allow it with --allow-origin)");
    }
    if (!http_.token.empty()) {
      const std::string* auth = req.Header("authorization");
      const std::string prefix = "Bearer ";
      if (auth == nullptr || auth->size() <= prefix.size() ||
          auth->compare(0, prefix.size(), prefix) != 0 ||
          !SameSecret(auth->substr(prefix.size()), http_.token)) {
        Response r =
            Refuse(401, kInvalidRequest, "Invalid Request: a valid bearer token is required");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"vmer mcp\"");
        return r;
      }
    }
    if (const std::string* v = req.Header("mcp-protocol-version")) {
      const auto& known = ProtocolVersions();
      if (std::find(known.begin(), known.end(), *v) == known.end()) {
        return Refuse(400, kInvalidRequest,
                      "Invalid Request: unsupported MCP-Protocol-Version " + core::Quote(*v));
      }
    }
    return std::nullopt;
  }

  bool OriginAllowed(const std::string& origin) const {
    // Listed origins are compared as whole text, scheme and port included. Otherwise a loopback
    // host passes, on any port and with http or https.
    if (std::find(http_.allowOrigins.begin(), http_.allowOrigins.end(), origin) !=
        http_.allowOrigins.end()) {
      return true;
    }
    std::string_view rest = origin;
    if (rest.rfind("http://", 0) == 0) {
      rest.remove_prefix(7);
    } else if (rest.rfind("https://", 0) == 0) {
      rest.remove_prefix(8);
    } else {
      return false;
    }
    std::string host;
    int port = -1;
    return SplitAuthority(rest, host, port) && LoopbackName(host);
  }

  // The session a request names: null with the refusal in r.
  std::shared_ptr<HttpSession> Find(const HttpRequest& req, Response& r) {
    const std::string* id = req.Header("mcp-session-id");
    if (id == nullptr) {
      r = Refuse(400, kInvalidRequest, "Invalid Request: Mcp-Session-Id header is required");
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(*id);
    if (it == sessions_.end()) {
      r = Refuse(404, kInvalidRequest,
                 "Invalid Request: unknown or expired session; initialize again");
      return nullptr;
    }
    // Refreshes lastUsed while mu_ is still held, so ExpireSessions cannot take the session
    // between the lookup and the refresh. The returned pointer keeps the session alive even if
    // another thread removes it from the map.
    std::lock_guard<std::mutex> slock(it->second->mu);
    it->second->lastUsed = Clock::now();
    return it->second;
  }

  std::shared_ptr<HttpSession> NewSession(Response& r) {
    ExpireSessions();
    auto s = std::make_shared<HttpSession>();
    s->id = core::RandomHex(16);
    s->own = std::make_shared<EventStream>(0, http_.streamEvents);
    s->core = std::make_unique<Session>(sessionOptions_, s->own);
    std::lock_guard<std::mutex> lock(mu_);
    // The count and the insertion share one lock, so two clients cannot both take the last place.
    // A session refused here was never in the map and goes away with s.
    if (sessions_.size() >= http_.maxSessions) {
      r = Refuse(503, kInvalidRequest,
                 "Invalid Request: " + std::to_string(http_.maxSessions) +
                     " sessions are open; end one (DELETE) or wait for one to expire");
      return nullptr;
    }
    sessions_[s->id] = s;
    return s;
  }

  bool Post(int fd, const HttpRequest& req) {
    const std::string* accept = req.Header("accept");
    if (!ListsMediaType(accept, "application/json") ||
        !ListsMediaType(accept, "text/event-stream")) {
      return Write(
          fd, Refuse(406, kInvalidRequest,
                     "Invalid Request: Accept must list application/json and text/event-stream"));
    }
    if (!ListsMediaType(req.Header("content-type"), "application/json")) {
      return Write(fd, Refuse(415, kInvalidRequest,
                              "Invalid Request: Content-Type must be application/json"));
    }
    if (std::string refused = OversizedMessage(req.body, options_.maxPayloadBytes);
        !refused.empty()) {
      Response r;
      r.status = 413;
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = refused;
      return Write(fd, r);
    }
    Parsed parsed = ParseMessage(req.body);
    if (parsed.error) {
      return Write(fd, Refuse(400, parsed.error->code, parsed.error->message, parsed.error->id));
    }
    if (!parsed.message)
      return Write(fd, Refuse(400, kInvalidRequest, "Invalid Request: no message"));
    const Message& m = *parsed.message;
    Response r;
    std::shared_ptr<HttpSession> session;
    // initialize is the one message that needs no Mcp-Session-Id: it makes the session, and later
    // messages must name it.
    const bool initialize = m.kind == Message::Kind::Request && m.method == "initialize";
    session = initialize ? NewSession(r) : Find(req, r);
    if (!session) return Write(fd, r);
    // Messages other than requests get no JSON-RPC reply, so a 202 with an empty body ends the
    // exchange; the session's own stream is passed for whatever Handle may still send.
    if (m.kind != Message::Kind::Request) {
      session->core->Handle(m, session->own);
      Response accepted;
      accepted.status = 202;
      return Write(fd, accepted);
    }
    {
      // Counted before Handle starts and until the answer is written, so the session cannot expire
      // during a long call.
      std::lock_guard<std::mutex> lock(session->mu);
      ++session->requests;
    }
    auto stream = session->NewStream(http_.streamEvents);
    session->core->Handle(m, stream);
    bool keep = Answer(fd, *session, *stream, initialize);
    {
      std::lock_guard<std::mutex> lock(session->mu);
      --session->requests;
      session->lastUsed = Clock::now();
    }
    if (initialize && session->core->Version().empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      sessions_.erase(session->id);  // initialize failed: no session
    }
    return keep;
  }

  std::vector<std::pair<std::string, std::string>> SessionHeaders(const HttpSession& s, bool sse) {
    std::vector<std::pair<std::string, std::string>> h;
    h.emplace_back("Content-Type", sse ? "text/event-stream" : "application/json");
    if (sse) h.emplace_back("Cache-Control", "no-cache");
    h.emplace_back("Mcp-Session-Id", s.id);
    return h;
  }

  // The answer of a request: JSON when it comes first and soon, else an
  // event stream that ends with it.
  bool Answer(int fd, HttpSession& s, EventStream& stream, bool initialize) {
    // Returns at the first event, or after jsonWait without one. A stream that has ended with one
    // event goes out as plain JSON. A notification first, or no event in time, leads to Follow,
    // which starts again from seq 0, so the events already seen here are still written.
    auto first = stream.After(0, http_.jsonWait, stopping_);
    if (first.finished && first.events.size() == 1) {
      Response r;
      r.headers = SessionHeaders(s, false);
      // Takes off Mcp-Session-Id, which SessionHeaders puts last: a failed initialize leaves no
      // session to name. The order in SessionHeaders must stay that way.
      if (initialize && s.core->Version().empty()) r.headers.pop_back();
      r.body = first.events.front().second;
      return Write(fd, r);
    }
    (void)Follow(fd, s, stream, 0, true);
    return false;
  }

  // Writes a stream's events after seq until it ends or the connection
  // breaks; a broken connection leaves the stream (and its call) as it is.
  bool Follow(int fd, HttpSession& s, EventStream& stream, std::uint64_t seq, bool head) {
    if (head) {
      std::string out = Head(200, SessionHeaders(s, true), nullptr, false);
      // A priming event: a client that loses the stream can ask for what
      // follows it.
      out += "retry: " + std::to_string(kRetryMs) + "\nid: " + stream.EventId(seq) + "\ndata: \n\n";
      if (!core::WriteAll(fd, out)) return false;
    }
    for (;;) {
      auto batch = stream.After(seq, kStreamPing, stopping_);
      std::string out;
      for (auto& [n, line] : batch.events) {
        std::string data = line;
        if (!data.empty() && data.back() == '\n') data.pop_back();
        out += "id: " + stream.EventId(n) + "\nevent: message\ndata: " + data + "\n\n";
        seq = n;
      }
      // A line starting with a colon is a comment that clients ignore. Sent after kStreamPing
      // without events, it keeps the connection in use and lets a broken one show up as a failed
      // write.
      if (out.empty() && !batch.finished) out = ": keep-alive\n\n";
      if (!out.empty() && !core::WriteAll(fd, out)) return false;
      // A last batch with events goes round once more: After then returns at once, empty and
      // finished, and the loop ends here.
      if (batch.finished && (batch.events.empty() || stopping_)) return true;
      if (stopping_) return true;
    }
  }

  bool Get(int fd, const HttpRequest& req) {
    if (!ListsMediaType(req.Header("accept"), "text/event-stream")) {
      return Write(
          fd, Refuse(406, kInvalidRequest, "Invalid Request: Accept must list text/event-stream"));
    }
    Response r;
    auto session = Find(req, r);
    if (!session) return Write(fd, r);
    std::shared_ptr<EventStream> stream = session->own;
    std::uint64_t seq = 0;
    if (const std::string* last = req.Header("last-event-id")) {
      // An id has the form EventId writes: "3-7" asks for stream 3 from the event after 7, and
      // "3-0", the id of the priming event, for everything still kept. Both numbers must be read
      // to their last character, so "3-7x" is refused as unknown.
      int number = -1;
      std::uint64_t n = 0;
      auto dash = last->find('-');
      bool ok = dash != std::string::npos;
      if (ok) {
        auto [p1, e1] = std::from_chars(last->data(), last->data() + dash, number);
        auto [p2, e2] = std::from_chars(last->data() + dash + 1, last->data() + last->size(), n);
        ok = e1 == std::errc() && p1 == last->data() + dash && e2 == std::errc() &&
             p2 == last->data() + last->size();
      }
      stream = ok ? session->Stream(number) : nullptr;
      if (!stream)
        return Write(fd, Refuse(404, kInvalidRequest, "Invalid Request: unknown Last-Event-ID"));
      seq = n;
    }
    // One GET at a time reads a stream. Follow returns on a broken connection as well, so Detach
    // is reached and the client can resume.
    if (!stream->Attach()) {
      return Write(
          fd, Refuse(409, kInvalidRequest, "Invalid Request: the stream is already being read"));
    }
    (void)Follow(fd, *session, *stream, seq, true);
    stream->Detach();
    return false;
  }

  Response Delete(const HttpRequest& req) {
    Response r;
    auto session = Find(req, r);
    if (!session) return r;
    {
      // Out of the map first, so that no later request finds the session while its calls are being
      // cancelled.
      std::lock_guard<std::mutex> lock(mu_);
      sessions_.erase(session->id);
    }
    session->core->CancelAll();
    session->own->WakeAll();
    // Its calls end on their own workers; the session is closed once they
    // have (ExpireSessions), never later than the server.
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_.push_back(session);
    }
    r.status = 200;
    return r;
  }

  // Held by reference: the caller's options must outlive the Server, which they do in ServeHttp
  // because it returns only after Run does.
  const ServerOptions& options_;
  const HttpOptions& http_;
  // Members are initialized in the order of declaration: loopback_ reads http_, and
  // sessionOptions_ reads options_ and loopback_, so these lines must keep their order.
  const bool loopback_ = IsLoopback(http_.address.host);
  // Off loopback the server's own files are not the client's to name.
  ServerOptions sessionOptions_ = [this] {
    ServerOptions o = options_;
    o.localFiles = loopback_;
    return o;
  }();
  int listen_ = -1;
  int port_ = 0;
  std::string url_;
  std::atomic<bool> stopping_{false};

  // Guards connections_, sessions_ and ended_. A session's mu may be taken while this is held,
  // never the other way round, or two threads could block each other.
  std::mutex mu_;
  std::condition_variable done_;
  std::set<int> connections_;
  std::map<std::string, std::shared_ptr<HttpSession>> sessions_;
  std::vector<std::shared_ptr<HttpSession>> ended_;  // deleted, calls still ending
};

}  // namespace

bool IsLoopback(const std::string& host) {
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

core::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view port = text;
  // The last colon is the one before the port, so IPv6 hosts keep theirs: "[::1]:8080" gives host
  // ::1 and port 8080. A bare "8080" leaves the default host of ListenAddress, while ":8080" has
  // an empty host and is refused.
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    a.host = host == "localhost" ? "127.0.0.1" : std::string(host);
    in_addr a4{};
    in6_addr a6{};
    if (::inet_pton(AF_INET, a.host.c_str(), &a4) != 1 &&
        ::inet_pton(AF_INET6, a.host.c_str(), &a6) != 1) {
      return core::Error::Usage("--http takes [<host>:]<port> with an IP address as host, not " +
                                core::Quote(std::string(text)));
    }
  }
  // Port 0 is allowed and leaves the choice to the system. The end pointer is compared because
  // from_chars would take the 80 of "80x".
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || a.port < 0 ||
      a.port > 65535) {
    return core::Error::Usage("--http takes [<host>:]<port> with a port of 0 to 65535, not " +
                              core::Quote(std::string(text)));
  }
  return a;
}

core::Status ServeHttp(const ServerOptions& options, const HttpOptions& http) {
  return Server(options, http).Run();
}

}  // namespace vmer::mcp
