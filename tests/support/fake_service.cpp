/*
 * Runs an HTTP server on a loopback port inside the test process, records each request that
 * reaches its handler and answers from routes the test sets up. A request passes through
 * Impl::Handle, which strips the base path, stores a record, looks up the route and then plays the
 * Reply, including delays, slow or cut-off bodies and dropped connections. The server's threads
 * and the test share the routes and the request list under one mutex. The rest of the code runs
 * the command line program in the same process with a temporary home, and compares its output with
 * what the service received.
 */
#include "support/fake_service.hpp"

#include "api/client.hpp"
#include "cmd/root.hpp"
#include "core/digest.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vmer::testing {
namespace {

// BaseURL ends in this prefix and Handle removes it again, so routes and recorded paths are
// written without it.
constexpr const char* kBasePath = "/api";

// HTTP header names ignore case. The casts are needed because tolower is undefined for negative
// char values.
bool SameHeaderName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Shuts down the server side of the connection a request came in on: the
// socket whose local port is the server's and whose peer port is the
// client's. The server library then writes its answer into nothing.
void DropConnection(int serverPort, int peerPort) {
  // The handler is not given the socket, so this tries descriptors 0 to 4095. Those that are no
  // sockets fail the first call, and a listening socket has no peer and fails the second.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Client and server may share this process, and the client's socket has the same two ports the
    // other way round, so both must match in this order. The socket is shut down but not closed,
    // because the descriptor still belongs to the library.
    if (local.sin_family == AF_INET && ntohs(local.sin_port) == serverPort &&
        ntohs(peer.sin_port) == peerPort) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
}

// Headers the server library adds to a request on its own.
bool IsServerAddedHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

// Tells a parameter sent with an empty value from one not sent, which Param cannot, as it returns
// "" for both.
bool RecordedRequest::HasParam(const std::string& key) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; });
}

// If a key was sent more than once, the first value wins; ParamValues returns them all.
std::string RecordedRequest::Param(const std::string& key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> RecordedRequest::ParamValues(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : params) {
    if (k == key) out.push_back(v);
  }
  return out;
}

// Keys come out sorted, but the values of one key keep the order in which they were sent.
std::map<std::string, std::vector<std::string>> RecordedRequest::ParamMap() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [k, v] : params) out[k].push_back(v);
  return out;
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return SameHeaderName(h.first, name); });
}

// Gives the first match, or "" if the header is absent; HasHeader tells an absent header from an
// empty one.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (SameHeaderName(k, name)) return v;
  }
  return "";
}

Reply Reply::Json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

Reply Reply::Text(std::string body, int status, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", std::move(contentType)}};
  return r;
}

// Handle acts on this flag before it looks at status, headers or body, so only a delay would still
// have an effect.
Reply Reply::Drop() {
  Reply r;
  r.dropConnection = true;
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// mu guards stopping, routes and requests. The port is set before the server thread starts and is
// only read afterwards, so it needs no lock.
struct FakeService::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, ReplyHandler> routes;
  std::vector<RecordedRequest> requests;

  // Runs on the server's threads, possibly for several requests at once, so shared state is
  // touched only under mu. Where a reply sets several body modes, the first match counts: chunked,
  // then pace, then declaredLength.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    if (rec.path.starts_with(kBasePath)) rec.path.erase(0, std::string(kBasePath).size());
    // The library keeps parameters in a sorted multimap; recover the order
    // in which they were sent from the raw query.
    if (auto q = req.target.find('?'); q != std::string::npos) {
      std::vector<std::pair<std::string, std::string>> inOrder;
      std::string query = req.target.substr(q + 1);
      std::stringstream ss(query);
      std::string pair;
      while (std::getline(ss, pair, '&')) {
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        // Without "=", eq is npos and the whole piece becomes the key: "a=1&b" gives (a, 1) and
        // (b, empty).
        std::string k = pair.substr(0, eq);
        std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Decoding comes after the split, so an encoded "&" or "=" stays inside its value. The
        // true argument also turns "+" into a space.
        inOrder.emplace_back(httplib::detail::decode_url(k, true),
                             httplib::detail::decode_url(v, true));
      }
      rec.params = std::move(inOrder);
    }
    for (const auto& [k, v] : req.headers) {
      if (!IsServerAddedHeader(k)) rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    rec.bodySize = req.body.size();
    rec.bodySha1 = core::Sha1Hex(req.body);

    ReplyHandler handler;
    {
      std::lock_guard lock(mu);
      // Stored before the answer is produced, so a client that has its reply can rely on the
      // request being counted.
      requests.push_back(rec);
      // A HEAD request uses the route registered for GET, while its record keeps the method HEAD.
      auto it = routes.find({rec.method == "HEAD" ? "GET" : rec.method, rec.path});
      // The handler is copied out and called after the lock is released, so it may itself call On
      // or Requests without a deadlock.
      if (it != routes.end()) handler = it->second;
    }
    Reply reply =
        handler
            ? handler(rec)
            : Reply::Json(
                  nlohmann::json{{"message", "no route for " + rec.method + " " + rec.path}}.dump(),
                  404);
    if (reply.delay.count() > 0) {
      // Waiting on the condition instead of sleeping lets the destructor cut a long delay short.
      std::unique_lock lock(mu);
      stopped.wait_for(lock, reply.delay, [this] { return stopping; });
    }
    if (reply.dropConnection) {
      DropConnection(port, req.remote_port);
      res.status = 500;
      return;
    }
    res.status = reply.status;
    // The type is held back from the other headers because the body calls below take it as an
    // argument; setting it here too would send it twice.
    std::string contentType = "application/json";
    for (const auto& [k, v] : reply.headers) {
      if (SameHeaderName(k, "Content-Type")) {
        contentType = v;
      } else {
        res.set_header(k, v);
      }
    }
    if (reply.chunked) {
      // The library calls the provider after Handle has returned and reply is gone, so the body is
      // held by a shared pointer.
      auto body = std::make_shared<std::string>(reply.body);
      res.set_chunked_content_provider(contentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) {
          // Sends at most 64 << 10 = 65536 bytes per call: a body of 100000 bytes goes out as
          // 65536 and 34464, and the next call ends it.
          sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 64 << 10));
        } else {
          sink.done();
        }
        return true;
      });
    } else if (reply.pace.count() > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(
          body->size(), contentType,
          [this, body, pace = reply.pace, piece = std::max<size_t>(1, reply.paceBytes)](
              size_t offset, size_t, httplib::DataSink& sink) {
            std::unique_lock lock(mu);
            if (stopped.wait_for(lock, pace, [this] { return stopping; })) return false;
            // The lock must not be held during the write, or a slow client would block the other
            // requests and the test's own queries.
            lock.unlock();
            return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
          });
    } else if (reply.declaredLength) {
      auto body = std::make_shared<std::string>(reply.body);
      // Announces a length that may differ from the body's: with 5 bytes and a declared length of
      // 10, the client gets 5 and then loses the connection.
      res.set_content_provider(*reply.declaredLength, contentType,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < body->size())
                                   sink.write(body->data() + offset, body->size() - offset);
                                 return false;  // drop the connection before the announced end
                               });
    } else if (!reply.body.empty()) {
      // A reply with an empty body and no special mode gets no content type from here, even if its
      // headers name one.
      res.set_content(reply.body, contentType);
    }
  }
};

// The patterns match any path, so routing is left to Handle and routes can be added while the
// server runs. The port must be bound before the thread starts, since the URLs are built from it.
FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Handle(req, res);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  // An idle kept-alive connection occupies a server thread until this timeout, in seconds, so a
  // short one keeps shutdown quick.
  impl_->server.set_keep_alive_timeout(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock so that a handler about to wait cannot miss it. Waiting handlers
// are woken before the server stops, and the join comes last because the thread uses impl_ until
// it ends.
FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeService::Port() const { return impl_->port; }

std::string FakeService::BaseURL() const { return URL(kBasePath); }

std::string FakeService::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void FakeService::On(const std::string& method, const std::string& path, Reply reply) {
  On(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeService::On(const std::string& method, const std::string& path, ReplyHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Registering the same method and path again replaces the earlier handler, so a test can change
  // an answer midway.
  impl_->routes[{method, path}] = std::move(handler);
}

// Plays both steps of an upload. For the key prefix "k/" and the file a.png, the first request
// returns the key "k/a.png" and a URL ending in /api/oss/a.png, and the PUT to it arrives as the
// route "/oss/a.png". A URL is handed out for any name, but a PUT for one not listed in files gets
// the 404.
void FakeService::ServeUploads(const std::string& keyPrefix,
                               std::initializer_list<std::string> files) {
  On("GET", "/storages/cloud-publish/upload-url",
     [base = BaseURL(), keyPrefix](const RecordedRequest& r) {
       std::string name = r.Param("fileKey");
       return Reply::Json(R"({"data":{"serviceUrl":")" + base + "/oss/" + name + R"(","key":")" +
                          keyPrefix + name + R"("}})");
     });
  for (const std::string& file : files) On("PUT", "/oss/" + file, Reply::Text(""));
}

// Returns a copy, since server threads may add to the list as soon as the lock is released.
std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t FakeService::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

RecordedRequest FakeService::LastRequest() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->requests.empty()) {
    // Marks the test as failed but returns an empty record, so the caller's later checks still
    // run.
    ADD_FAILURE() << "fake service received no request";
    return {};
  }
  return impl_->requests.back();
}

int ClosedPort() {
  // Bind without listening to learn a free port, then let it go.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // The port in addr is zero, which makes the system choose a free one; getsockname then reads it
  // back. If any call fails, the result is 0.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

namespace {
core::CallSettings WithServiceURL(const std::string& url) {
  // Starting from the current settings means that only the service URL differs within the scope.
  core::CallSettings settings = core::CurrentCallSettings();
  settings.serviceURL = url;
  return settings;
}
}  // namespace

ScopedBaseURL::ScopedBaseURL(const std::string& url) : scope_(WithServiceURL(url)) {}

namespace {
std::string WriteConfig(const TempDir& dir, const std::string& apiKey) {
  std::string path = dir / ".vmer/config.json";
  // With an empty key no file is written, but the path is still returned, so the program is
  // pointed at a configuration that does not exist.
  if (!apiKey.empty()) {
    WriteFile(path, nlohmann::json{{"apiKey", apiKey}, {"localPublishClientId", ""}}.dump());
    ::chmod((dir / ".vmer").c_str(), 0700);
    ::chmod(path.c_str(), 0600);
  }
  return path;
}
}  // namespace

// Members are initialised in the order of their declaration, so dir_ must be declared before home_
// and config_, which use its path.
TempHome::TempHome(const std::string& apiKey)
    : home_("HOME", dir_.path()),
      config_("MIVORA_CONFIG", WriteConfig(dir_, apiKey)),
      projectDir_("MIVORA_PROJECT_DIR", std::nullopt) {}

// A successful run is read from its standard output and a failed one from its standard error. Text
// that does not parse gives a null document.
core::Json CliRun::Doc() const {
  auto parsed = core::ParseJSON(code == 0 ? out : err);
  return parsed.ok() ? *parsed : core::Json();
}

// Checks what usage errors have in common and returns the error object, so the caller can go on to
// its message and other fields.
core::Json ExpectUsageError(const CliRun& run) {
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  core::Json err = run.Doc()["error"];
  EXPECT_EQ(err["type"], "validation_error");
  EXPECT_EQ(err["code"], "MIVORA_USAGE_ERR");
  EXPECT_EQ(err["retryable"], true);
  return err;
}

// The dry run comes first, and ExpectDryRunThenWrite relies on that when it takes the front
// element.
std::vector<std::vector<std::string>> BothModes(const std::vector<std::string>& args) {
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  return {dry, args};
}

// The dry run must leave the request count unchanged, and the real run must raise it by exactly
// one. Counting from before lets the service have earlier requests. A failed ASSERT leaves only
// this function, not the calling test.
void ExpectDryRunThenWrite(const FakeService& service, const WriteCase& expected) {
  SCOPED_TRACE(::testing::PrintToString(expected.args));
  const std::size_t before = service.RequestCount();
  CliRun dry = RunVmer(BothModes(expected.args).front());
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["action"], expected.action + ".dry-run");
  core::Json dryData = expected.dryRunData;
  dryData["dryRun"] = true;
  EXPECT_EQ(dry.Doc()["data"], dryData);
  EXPECT_EQ(service.RequestCount(), before);

  CliRun run = RunVmer(expected.args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.Doc()["action"], expected.action);
  EXPECT_EQ(run.Doc()["data"], expected.printed);
  ASSERT_EQ(service.RequestCount(), before + 1);
  RecordedRequest req = service.LastRequest();
  EXPECT_EQ(req.method, expected.method);
  EXPECT_EQ(req.target, expected.target);
  EXPECT_EQ(ParseFixture(req.body), expected.body);
  // No key is set here, so the caller must have set up a configuration with this one.
  EXPECT_EQ(req.Header("Authorization"), "test-api-key");
}

// Runs the program inside the test process, so the environment and call settings that the test has
// in force apply to it.
CliRun RunVmer(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CliRun run;
  run.code = cmd::ExecuteWithIO(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace vmer::testing
