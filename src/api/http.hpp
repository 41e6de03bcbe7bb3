// The program's one HTTP layer: libcurl, loaded on first use, behind a single
// request/response exchange. Commands that never talk to the network (help,
// version, config, schema) start without loading libcurl and the many
// libraries it depends on.
//
// The layer knows nothing about the service: callers pass every header
// explicitly, and headers that carry credentials go in `credentials`, which
// are sent only to the origin of the URL first requested.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vmer::api {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body streamed from a file. Its size is taken when sending
// starts and sent as the exact length; a file whose size changes while it is
// sent fails the request rather than send another length.
struct FileBody {
  std::string path;
  // An open descriptor of the file, which the caller keeps: when given, the
  // bytes are read from it (from its start) and path only names the file in
  // messages, so what is sent is the file opened, whatever the path names now.
  int fd = -1;
};

// No body, bytes in memory, or a file.
using HttpBody = std::variant<std::monostate, std::string, FileBody>;

// Where a successful (2xx) answer's body goes. Answers of any other status
// are always kept in memory, so a caller can describe them.
struct MemorySink {};
// An open descriptor the body is written to (a private temporary file of
// core::TempFile); the caller owns it.
struct FdSink {
  int fd = -1;
};
using HttpSink = std::variant<MemorySink, FdSink>;

enum class Redirects {
  Follow,  // our own loop: up to kMaxHttpRedirects, credentials only to the first origin
  None,    // a redirect answer is returned as it is
};

inline constexpr int kMaxHttpRedirects = 10;
inline constexpr std::uint64_t kMaxRedirectBodyBytes = 64 << 10;

// Bytes sent and received so far and the totals when known (0 otherwise).
using HttpProgress = std::function<void(std::uint64_t sent, std::uint64_t sendTotal,
                                        std::uint64_t received, std::uint64_t receiveTotal)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;      // sent on every hop
  std::vector<HttpHeader> credentials;  // sent only to the origin of `url`
  HttpBody body;
  HttpSink sink;
  // Limits; zero means none. The stall limit fails a request when no byte
  // moves either way for that long; the total limit covers every hop.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds stallTimeout{0};
  std::chrono::milliseconds totalTimeout{0};
  // Fails a request when fewer than lowSpeedBytes per second move for
  // lowSpeedTime, so a trickle ends as a stall does; zero means none.
  std::uint64_t lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  // Most body bytes accepted from one answer (any sink); 0 means no cap.
  std::uint64_t maxBodyBytes = 0;
  // Most bytes kept of an answer held in memory (with a descriptor sink:
  // answers outside 2xx). Reading stops there and the answer is returned
  // with what was kept and `truncated` set; 0 keeps all. Redirect answers
  // that are followed keep at most kMaxRedirectBodyBytes.
  std::uint64_t maxKeptBytes = 0;
  Redirects redirects = Redirects::Follow;
  // A new connection, closed afterwards: for requests that must leave at
  // most once and never ride on a connection another request left open.
  bool freshConnection = false;
  HttpProgress progress;
};

enum class HttpFailure {
  BadURL,       // the URL does not parse (before anything is sent)
  BadHeader,    // a header value holds control characters (nothing sent)
  Connect,      // no connection (refused, name resolution, TLS)
  Timeout,      // the connect or total time limit ran out
  Stall,        // no byte moved for the stall limit
  TooSlow,      // less than the low-speed limit moved for its time
  TooLarge,     // the answer's body passed maxBodyBytes
  BodyChanged,  // the file being sent changed size
  TooManyRedirects,
  Local,     // a local file could not be read or written
  Internal,  // handling the answer failed here (out of memory)
  Transfer,  // any other failure of the exchange
};

struct HttpError {
  HttpFailure kind = HttpFailure::Transfer;
  std::string text;  // `METHOD "url": what happened`
};

struct HttpResponse {
  long status = 0;                   // 0 when no answer arrived
  std::string body;                  // memory sink, or any non-2xx answer
  bool truncated = false;            // body stopped at maxKeptBytes
  std::uint64_t bodyBytes = 0;       // body bytes received, whatever the sink
  std::int64_t declaredLength = -1;  // length the answer announced; -1 when none
  std::string url;                   // the URL that gave this answer
  std::string location;              // redirect target named by the answer, absolute
  // Set when the exchange failed. With a status the failure came while the
  // body was read, and `body` holds what arrived before it.
  std::optional<HttpError> error;
};

// Performs one request, following redirects as asked. Fails with a plain
// error only when libcurl cannot be loaded; every failure of the exchange
// itself is reported in the response.
core::Result<HttpResponse> SendHttp(const HttpRequest& request);

// Loads libcurl and checks that url parses; the plain error the request
// would fail with otherwise.
core::Status CheckHttpURL(const std::string& url);

// A header value may not hold control characters other than tab.
bool ValidHeaderValue(std::string_view value);

// Bytes as a short text in binary units: "256 MiB", "1.5 KiB", "100 B".
std::string FormatByteSize(std::uint64_t bytes);

}  // namespace vmer::api
