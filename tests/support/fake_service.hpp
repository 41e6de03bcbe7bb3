// An in-process stand-in for the Mivora service: an HTTP server on
// 127.0.0.1 (ephemeral port, own thread) that answers scripted replies per
// method and path and records every request it receives.
//
// Typical use in a test:
//
//   ServiceEnv env;                                  // server + HOME + API key
//   env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":[]})"));
//   auto run = RunVmer({"accounts"});
//   EXPECT_EQ(env.service.LastRequest().Param("page"), "1");
#pragma once

#include "api/client.hpp"
#include "core/call.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vmer::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded path below the base URL, e.g. "/v2/taskSets"
  std::string target;  // the request target exactly as received, query included
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  std::size_t bodySize = 0;  // bytes of the body received
  std::string bodySha1;      // its SHA-1 in lower-case hexadecimal

  bool HasParam(const std::string& key) const;
  // First value of a query parameter, "" when absent.
  std::string Param(const std::string& key) const;
  // Every value of a repeated query parameter, in order.
  std::vector<std::string> ParamValues(const std::string& key) const;
  // All decoded parameters by key, values in the order received.
  std::map<std::string, std::vector<std::string>> ParamMap() const;
  bool HasHeader(const std::string& name) const;  // case-insensitive
  std::string Header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Held back this long before answering (or until the service stops).
  std::chrono::milliseconds delay{0};
  // When set, the answer announces this many body bytes but sends only
  // `body` and then drops the connection.
  std::optional<std::size_t> declaredLength;
  // When set, the body is sent in chunks without announcing its length.
  bool chunked = false;
  // When set, the body (its length announced) is sent paceBytes at a time,
  // one piece every pace.
  std::chrono::milliseconds pace{0};
  std::size_t paceBytes = 1;
  // When set, the request is read in full and the connection is closed
  // without any answer.
  bool dropConnection = false;

  static Reply Json(std::string body, int status = 200);
  static Reply Text(std::string body, int status = 200, std::string contentType = "text/plain");
  static Reply Redirect(int status, std::string location);
  static Reply Drop();
};

using ReplyHandler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  // Starts serving at once; base path "/api" like the real service.
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>/api"
  std::string BaseURL() const;
  // "http://127.0.0.1:<port>" followed by path (for redirects and full URLs).
  std::string URL(const std::string& path) const;

  // Scripts the answer for method and path (the path below /api). A later
  // call for the same route replaces the earlier one. Unscripted routes
  // answer 404 with a JSON message.
  void On(const std::string& method, const std::string& path, Reply reply);
  void On(const std::string& method, const std::string& path, ReplyHandler handler);
  // Scripts an upload: the upload-URL request is answered with a pre-signed
  // URL on this service, ".../api/oss/<fileKey>", and the object key
  // "<keyPrefix><fileKey>"; the PUT of each file named is answered 200.
  void ServeUploads(const std::string& keyPrefix, std::initializer_list<std::string> files);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  // The last request received; fails the test when there is none.
  RecordedRequest LastRequest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 with nothing listening on it.
int ClosedPort();

// Points the service clients made on this thread (and the MCP servers
// started on it) at a base URL for the lifetime of the object; the other
// settings in force stay.
class ScopedBaseURL {
 public:
  explicit ScopedBaseURL(const std::string& url);
  ScopedBaseURL(const ScopedBaseURL&) = delete;
  ScopedBaseURL& operator=(const ScopedBaseURL&) = delete;

 private:
  core::CallSettingsScope scope_;
};

// A temporary HOME holding a configuration file, pointed to by
// MIVORA_CONFIG; with no API key the file is left out.
class TempHome {
 public:
  explicit TempHome(const std::string& apiKey = "test-api-key");
  const std::string& Path() const { return dir_.path(); }
  std::string ConfigPath() const { return dir_ / ".vmer/config.json"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv config_;
  ScopedEnv projectDir_;
  ScopedEnv apiKeyEnv_{"MIVORA_API_KEY", std::nullopt};  // the stored key is the one used
};

// A service client with an API key, for library-level tests against the
// fake service.
inline api::Client TestClient(const std::string& apiKey = "test-api-key") {
  config::Config cfg;
  cfg.apiKey = apiKey;
  return api::Client(cfg);
}

// Everything an end-to-end test of a service command needs.
struct ServiceEnv {
  explicit ServiceEnv(const std::string& apiKey = "test-api-key")
      : home(apiKey), baseURL(service.BaseURL()) {}
  FakeService service;
  TempHome home;
  ScopedBaseURL baseURL;
};

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
  // The printed envelope parsed (stdout on success, stderr on failure);
  // null when nothing parsable was printed.
  core::Json Doc() const;
};

// Runs one command line through the command tree.
CliRun RunVmer(const std::vector<std::string>& args);

// The "error" object of a run that failed on its input: checks exit code
// 2, nothing on stdout, and the validation type, code and retryable flag.
core::Json ExpectUsageError(const CliRun& run);

// The command line with "--dry-run" appended, then as given: a writing
// command's input checks must fail the same way in both modes.
std::vector<std::vector<std::string>> BothModes(const std::vector<std::string>& args);

// A writing command run twice through the command tree: once with
// "--dry-run" appended, which must print dryRunData plus "dryRun": true
// under action + ".dry-run" and send nothing, then as given, which must send
// exactly one request with the API key and print `printed` under action.
struct WriteCase {
  std::vector<std::string> args;  // the command line, without --dry-run
  std::string action;             // the execute action
  core::Json dryRunData;          // the dry run's data without "dryRun"
  std::string method;
  std::string target;  // as received, e.g. "/api/groups/a%2Fb"
  core::Json body;     // the request body sent
  core::Json printed;  // the data the real run prints
};
void ExpectDryRunThenWrite(const FakeService& service, const WriteCase& expected);

}  // namespace vmer::testing
