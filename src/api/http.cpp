#include "api/http.hpp"

#include "api/curl.hpp"
#include "core/call.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vmer::api {
namespace {

// ---------------------------------------------------------------------------
// URLs and origins.

// Scheme, host and port of a URL; credentials go only where all three match
// the URL first requested.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string URLPart(const CurlLib& lib, CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (lib.url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  lib.free(value);
  return out;
}

// ref (absolute or relative) resolved against base; empty when it does not
// parse.
std::string ResolveURL(const CurlLib& lib, const std::string& base, const std::string& ref) {
  URLHandle u(lib.url(), CurlDeleter{&lib});
  if (!u || lib.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      lib.url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  return URLPart(lib, u.get(), CURLUPART_URL);
}

core::Result<Origin> OriginOf(const CurlLib& lib, const std::string& url) {
  URLHandle u(lib.url(), CurlDeleter{&lib});
  if (!u) return core::Error::Plain("out of memory");
  if (auto rc = lib.url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return core::Error::Plain("parse " + core::Quote(url) + ": " + lib.url_strerror(rc));
  }
  return Origin{core::AsciiLower(URLPart(lib, u.get(), CURLUPART_SCHEME)),
                core::AsciiLower(URLPart(lib, u.get(), CURLUPART_HOST)),
                URLPart(lib, u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Failures of a body file give the system's text as it writes it, capital
// letter first.
constexpr core::ErrnoCase kFileErrorCase = core::ErrnoCase::AsSystem;

// ---------------------------------------------------------------------------
// One exchange.

// A file body being sent: the length announced, where the next bytes are
// read and what is left of it. Reads go by offset, so a descriptor shared
// with the caller keeps its own position.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t left = 0;
  bool changed = false;
  int readErrno = 0;

  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

// The read and seek callbacks make system calls only: nothing in them throws.
size_t ReadFile(char* buffer, size_t size, size_t count, void* data) noexcept {
  auto* src = static_cast<FileSource*>(data);
  std::size_t want = std::min<std::uint64_t>(size * count, src->left);
  if (want == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(src->fd, buffer, want, static_cast<off_t>(src->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    src->readErrno = errno;
    return CURL_READFUNC_ABORT;
  }
  if (n == 0) {  // shorter than when sending began
    src->changed = true;
    return CURL_READFUNC_ABORT;
  }
  src->offset += static_cast<std::uint64_t>(n);
  src->left -= static_cast<std::uint64_t>(n);
  if (src->left == 0) {
    // The last bytes: the file must still have the length announced.
    struct stat st {};
    if (::fstat(src->fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != src->size) {
      src->changed = true;
      return CURL_READFUNC_ABORT;
    }
  }
  return static_cast<size_t>(n);
}

int SeekFile(void* data, curl_off_t offset, int origin) noexcept {
  auto* src = static_cast<FileSource*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > src->size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  src->offset = static_cast<std::uint64_t>(offset);
  src->left = src->size - src->offset;
  return CURL_SEEKFUNC_OK;
}

struct Transfer {
  Easy* easy = nullptr;
  int sinkFd = -1;  // where 2xx bodies go; -1 keeps them in memory
  std::uint64_t cap = 0;
  std::uint64_t keepLimit = 0;  // maxKeptBytes of the request
  bool followRedirects = false;
  std::string body;
  std::uint64_t bytes = 0;
  std::uint64_t keep = 0;  // most bytes kept of this answer; 0 keeps all
  bool started = false;
  bool toSink = false;
  bool tooLarge = false;
  bool truncated = false;
  int writeErrno = 0;
  // What went wrong inside a callback, which must not let an exception
  // through libcurl: a fixed buffer, so noting it cannot fail in turn.
  char failure[160] = {0};

  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point lastMoved;
  std::uint64_t moved = 0;
  bool stalled = false;
  const HttpProgress* progress = nullptr;
  // The length the answer announced, read from its headers: libcurl does
  // not report it when it refuses an answer over the size cap.
  std::int64_t announced = -1;
  // The Location the answer names, as sent: libcurl does not report it when
  // reading stopped at maxKeptBytes.
  std::string location;
  // The blank line that ends the headers arrived. libcurl takes a
  // connection that closes in the middle of the headers for the end of the
  // answer, and reports success.
  bool headersEnded = false;
};

// Smaller of two limits where 0 means none.
std::uint64_t Tighter(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  return b == 0 ? a : std::min(a, b);
}

// Runs the work of a libcurl callback. libcurl is C code: an exception
// thrown through it is undefined behaviour, so it is caught here, noted, and
// the callback answers failValue, which stops the transfer.
template <class R, class Work>
R Guarded(Transfer* t, R failValue, Work&& work) noexcept {
  auto note = [t](const char* what) { std::snprintf(t->failure, sizeof t->failure, "%s", what); };
  try {
    return work();
  } catch (const std::bad_alloc&) {
    note("out of memory");
  } catch (const std::exception& e) {
    note(e.what());
  } catch (...) {
    note("unexpected failure");
  }
  return failValue;
}

size_t WriteBodyUnguarded(char* data, size_t n, Transfer* t) {
  if (!t->started) {
    t->started = true;
    long status = t->easy->Get(info::kResponseCode).value_or(0);
    t->toSink = t->sinkFd >= 0 && status >= 200 && status <= 299;
    // An answer that is only described keeps its first bytes; the body of
    // a redirect that is followed is not used at all.
    if (!t->toSink) t->keep = t->keepLimit;
    if (t->followRedirects && IsRedirect(status)) t->keep = Tighter(t->keep, kMaxRedirectBodyBytes);
    // Room for the announced length at once, so a large answer is not
    // copied as the buffer grows.
    curl_off_t announced = t->easy->Get(info::kContentLength).value_or(-1);
    if (!t->toSink && announced > 0) {
      auto room = Tighter(Tighter(static_cast<std::uint64_t>(announced), t->cap), t->keep);
      t->body.reserve(static_cast<size_t>(room));
    }
  }
  if (!t->toSink && t->keep > 0 && t->body.size() + n > t->keep) {
    t->body.append(data, static_cast<size_t>(t->keep - t->body.size()));
    t->bytes += n;
    t->truncated = true;
    return CURL_WRITEFUNC_ERROR;  // read no further
  }
  if (t->cap > 0 && t->bytes + n > t->cap) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->bytes += n;
  if (t->toSink) {
    if (!core::WriteAll(t->sinkFd, std::string_view(data, n))) {
      t->writeErrno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->body.append(data, n);
  }
  return n;
}

// The connection's socket, closed on exec so that no program this one
// starts (ffprobe beside a transfer in the MCP server) holds it open.
curl_socket_t OpenSocketClosedOnExec(void*, curlsocktype, struct curl_sockaddr* address) noexcept {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t WriteBody(char* data, size_t size, size_t count, void* target) noexcept {
  auto* t = static_cast<Transfer*>(target);
  return Guarded(t, size_t{CURL_WRITEFUNC_ERROR},
                 [&] { return WriteBodyUnguarded(data, size * count, t); });
}

// Notes the Content-Length and Location of the answer being read; a new
// status line (after an interim answer) starts over.
size_t NoteHeader(char* data, size_t n, Transfer* t) {
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->announced = -1;
    t->location.clear();
    t->headersEnded = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    t->headersEnded = true;
    return n;
  }
  constexpr std::string_view kLocation = "location:";
  if (line.size() > kLocation.size() &&
      core::AsciiLower(line.substr(0, kLocation.size())) == kLocation) {
    t->location = core::TrimSpace(line.substr(kLocation.size()));
    return n;
  }
  constexpr std::string_view kName = "content-length:";
  if (line.size() <= kName.size() || core::AsciiLower(line.substr(0, kName.size())) != kName) {
    return n;
  }
  std::int64_t value = 0;
  bool digits = false;
  for (char c : line.substr(kName.size())) {
    if (c >= '0' && c <= '9') {
      if (value > (INT64_MAX - 9) / 10) return n;  // not a length anyone sends
      value = value * 10 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return n;
    }
  }
  if (digits) t->announced = value;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* target) noexcept {
  auto* t = static_cast<Transfer*>(target);
  return Guarded(t, size_t{0}, [&] { return NoteHeader(data, size * count, t); });
}

int Progress(Transfer* t, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
             curl_off_t ulnow) {
  if (core::CallCancelled()) return 1;  // the host stopped the call: abort the transfer
  auto now = std::chrono::steady_clock::now();
  auto moved = static_cast<std::uint64_t>(dlnow) + static_cast<std::uint64_t>(ulnow);
  if (moved != t->moved) {
    t->moved = moved;
    t->lastMoved = now;
  } else if (t->stall.count() > 0 && now - t->lastMoved >= t->stall) {
    t->stalled = true;
    return 1;
  }
  if (t->progress != nullptr && *t->progress) {
    (*t->progress)(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                   static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  }
  return 0;
}

int OnProgress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) noexcept {
  auto* t = static_cast<Transfer*>(data);
  return Guarded(t, 1, [&] { return Progress(t, dltotal, dlnow, ultotal, ulnow); });
}

long Millis(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<std::int64_t>(1, d.count()));
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

struct Hop {
  std::string method;
  std::string url;
  bool withCredentials = false;
  bool withBody = true;
  std::chrono::milliseconds timeout{0};  // what is left of the total limit
};

HttpFailure KindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return HttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
    default: return HttpFailure::Transfer;
  }
}

// One exchange without following redirects.
void Exchange(const CurlLib& lib, const HttpRequest& req, const Hop& hop, int sinkFd,
              HttpResponse& res) {
  res = HttpResponse{};
  res.url = hop.url;
  std::string prefix = hop.method + " " + core::Quote(hop.url) + ": ";
  auto fail = [&](HttpFailure kind, std::string what) {
    res.error = HttpError{kind, prefix + what};
  };

  Easy easy(lib);
  if (!easy) return fail(HttpFailure::Transfer, "cannot create HTTP handle");
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  std::vector<std::string> lines;
  auto add = [&](const HttpHeader& h) {
    lines.push_back(h.name + ": " + h.value);
    raw = lib.slist_append(raw, lines.back().c_str());
  };
  if (hop.withCredentials) {
    for (const auto& h : req.credentials) add(h);
  }
  for (const auto& h : req.headers) add(h);
  raw = lib.slist_append(raw, "Expect:");
  HeaderList headers(raw, CurlDeleter{&lib});

  easy.Set(opt::kURL, hop.url.c_str());
  easy.Set(opt::kProtocols, "http,https");
  easy.Set(opt::kFollowLocation, 0L);
  easy.Set(opt::kPathAsIs, 1L);
  easy.Set(opt::kNoSignal, 1L);
  easy.Set(opt::kOpenSocketFunction, OpenSocketClosedOnExec);
  if (hop.timeout.count() > 0) easy.Set(opt::kTimeoutMs, Millis(hop.timeout));
  if (req.connectTimeout.count() > 0) easy.Set(opt::kConnectTimeoutMs, Millis(req.connectTimeout));
  easy.Set(opt::kHeaders, headers.get());
  easy.Set(opt::kErrorBuffer, errbuf);
  if (req.freshConnection) {
    easy.Set(opt::kFreshConnect, 1L);
    easy.Set(opt::kForbidReuse, 1L);
  }

  if (req.lowSpeedBytes > 0 && req.lowSpeedTime.count() > 0) {
    easy.Set(opt::kLowSpeedLimit, static_cast<long>(req.lowSpeedBytes));
    easy.Set(opt::kLowSpeedTime, static_cast<long>(req.lowSpeedTime.count()));
  }

  Transfer t;
  t.easy = &easy;
  t.sinkFd = sinkFd;
  t.cap = req.maxBodyBytes;
  t.keepLimit = req.maxKeptBytes;
  t.followRedirects = req.redirects == Redirects::Follow;
  t.stall = req.stallTimeout;
  t.lastMoved = std::chrono::steady_clock::now();
  t.progress = &req.progress;
  easy.Set(opt::kWriteFunction, WriteBody);
  easy.Set(opt::kWriteData, &t);
  easy.Set(opt::kHeaderFunction, OnHeader);
  easy.Set(opt::kHeaderData, &t);
  if (req.maxBodyBytes > 0) {
    easy.Set(opt::kMaxFileSize, static_cast<curl_off_t>(req.maxBodyBytes));
  }
  if (req.stallTimeout.count() > 0 || req.progress || core::CurrentCall() != nullptr) {
    easy.Set(opt::kXferInfoFunction, OnProgress);
    easy.Set(opt::kXferInfoData, &t);
    easy.Set(opt::kNoProgress, 0L);
  }

  const std::string* memory = std::get_if<std::string>(&req.body);
  const FileBody* file = std::get_if<FileBody>(&req.body);
  if (!hop.withBody) {
    memory = nullptr;
    file = nullptr;
  }
  FileSource src;
  const char* verb = hop.method.c_str();
  if (memory != nullptr) {
    easy.Set(opt::kPostFields, memory->data());
    easy.Set(opt::kPostFieldSize, static_cast<curl_off_t>(memory->size()));
    if (hop.method != "POST") easy.Set(opt::kCustomRequest, verb);
  } else if (file != nullptr) {
    if (file->fd >= 0) {
      src.fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    } else {
      do {
        src.fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
      } while (src.fd < 0 && errno == EINTR);
    }
    if (src.fd < 0) {
      return fail(HttpFailure::Local,
                  "open " + file->path + ": " + core::ErrnoText(errno, kFileErrorCase));
    }
    struct stat st {};
    if (::fstat(src.fd, &st) != 0) {
      return fail(HttpFailure::Local,
                  "stat " + file->path + ": " + core::ErrnoText(errno, kFileErrorCase));
    }
    if (!S_ISREG(st.st_mode))
      return fail(HttpFailure::Local, file->path + " is not a regular file");
    src.size = src.left = static_cast<std::uint64_t>(st.st_size);
    easy.Set(opt::kReadFunction, ReadFile);
    easy.Set(opt::kReadData, &src);
    easy.Set(opt::kSeekFunction, SeekFile);
    easy.Set(opt::kSeekData, &src);
    if (hop.method == "POST") {
      easy.Set(opt::kPost, 1L);
      easy.Set(opt::kPostFieldSize, static_cast<curl_off_t>(src.size));
    } else {
      easy.Set(opt::kUpload, 1L);
      easy.Set(opt::kInFileSize, static_cast<curl_off_t>(src.size));
      if (hop.method != "PUT") easy.Set(opt::kCustomRequest, verb);
    }
  } else if (hop.method == "GET") {
    easy.Set(opt::kHTTPGet, 1L);
  } else if (hop.method == "HEAD") {
    easy.Set(opt::kNoBody, 1L);
  } else if (hop.method == "POST") {
    easy.Set(opt::kPostFields, "");
    easy.Set(opt::kPostFieldSize, static_cast<curl_off_t>(0));
  } else {
    easy.Set(opt::kCustomRequest, verb);
  }

  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = easy.Perform();
  res.status = easy.Get(info::kResponseCode).value_or(0);
  res.bodyBytes = t.bytes;
  res.body = std::move(t.body);
  res.truncated = t.truncated;
  res.declaredLength = t.announced;
  if (char* location = easy.Get(info::kRedirectURL).value_or(nullptr)) res.location = location;
  if (res.location.empty() && t.truncated && IsRedirect(res.status) && !t.location.empty()) {
    res.location = ResolveURL(lib, hop.url, t.location);
  }
  if (rc == CURLE_OK && res.status > 0 && !t.headersEnded) {
    return fail(HttpFailure::Transfer, "the answer ended inside its headers");
  }
  if (rc == CURLE_OK || t.truncated) return;

  if (t.failure[0] != '\0')
    return fail(HttpFailure::Internal, std::string("stopped: ") + t.failure);
  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(HttpFailure::TooLarge, "answer larger than " + FormatByteSize(req.maxBodyBytes));
  }
  if (t.stalled) {
    return fail(HttpFailure::Stall, "stalled: no data moved for " + Seconds(req.stallTimeout));
  }
  // libcurl ends a transfer under the low-speed limit as a timeout; a
  // connected exchange that stopped before its time limit was that one.
  const bool connected = easy.Get(info::kConnectTime).value_or(0) > 0;
  const bool timeLeft =
      hop.timeout.count() == 0 || std::chrono::steady_clock::now() - started < hop.timeout;
  if (rc == CURLE_OPERATION_TIMEDOUT && req.lowSpeedBytes > 0 && connected && timeLeft) {
    return fail(HttpFailure::TooSlow, "too slow: less than " + FormatByteSize(req.lowSpeedBytes) +
                                          "/s for " + Seconds(req.lowSpeedTime));
  }
  if (src.changed) {
    return fail(HttpFailure::BodyChanged, file->path + " changed size while it was sent (" +
                                              std::to_string(src.size) + " bytes announced)");
  }
  if (src.readErrno != 0) {
    return fail(HttpFailure::Local,
                "read " + file->path + ": " + core::ErrnoText(src.readErrno, kFileErrorCase));
  }
  if (t.writeErrno != 0) {
    return fail(HttpFailure::Local, "write: " + core::ErrnoText(t.writeErrno, kFileErrorCase));
  }
  fail(KindOf(rc), errbuf[0] != '\0' ? errbuf : lib.easy_strerror(rc));
}

}  // namespace

bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string FormatByteSize(std::uint64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  std::uint64_t whole = bytes;
  while (whole >= 1024 && whole % 1024 == 0 && unit < 4) {
    whole /= 1024;
    ++unit;
  }
  if (whole < 1024 || unit == 4) return std::to_string(whole) + " " + units[unit];
  // Not a whole number of any larger unit: one decimal of the largest unit.
  double v = static_cast<double>(bytes);
  unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
  return buf;
}

core::Status CheckHttpURL(const std::string& url) {
  auto curl = Curl();
  if (!curl.ok()) return curl.error();
  auto origin = OriginOf(**curl, url);
  if (!origin.ok()) return origin.error();
  return std::nullopt;
}

core::Result<HttpResponse> SendHttp(const HttpRequest& request) {
  auto curl = Curl();
  if (!curl.ok()) return curl.error();
  const CurlLib& lib = **curl;

  HttpResponse res;
  res.url = request.url;
  auto first = OriginOf(lib, request.url);
  if (!first.ok()) {
    res.error = HttpError{HttpFailure::BadURL, first.error().What()};
    return res;
  }
  for (const auto* list : {&request.credentials, &request.headers}) {
    for (const auto& h : *list) {
      if (!ValidHeaderValue(h.value)) {
        res.error = HttpError{HttpFailure::BadHeader,
                              request.method + " " + core::Quote(request.url) +
                                  ": invalid header field value for " + core::Quote(h.name)};
        return res;
      }
    }
  }

  int sinkFd = -1;
  if (const auto* fd = std::get_if<FdSink>(&request.sink)) sinkFd = fd->fd;

  Hop hop{request.method, request.url, true, true, request.totalTimeout};
  auto deadline = std::chrono::steady_clock::now() + request.totalTimeout;
  for (int redirects = 0;; ++redirects) {
    if (request.totalTimeout.count() > 0) {
      hop.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (hop.timeout.count() <= 0) {
        res = HttpResponse{};
        res.url = hop.url;
        res.error = HttpError{HttpFailure::Timeout,
                              hop.method + " " + core::Quote(hop.url) + ": request timed out"};
        break;
      }
    }
    if (redirects > 0) {
      auto origin = OriginOf(lib, hop.url);
      if (!origin.ok()) {
        res = HttpResponse{};
        res.url = hop.url;
        res.error = HttpError{HttpFailure::Transfer, origin.error().What()};
        break;
      }
      hop.withCredentials = *origin == *first;
    }
    Exchange(lib, request, hop, sinkFd, res);
    if (request.redirects == Redirects::None) break;
    // A failure before any answer ends the request; the body of a redirect
    // answer is not used, so a failure while reading it does not, unless
    // the answer was too large.
    if (res.error && (res.status < 200 || res.error->kind == HttpFailure::TooLarge)) break;
    if (!IsRedirect(res.status) || res.location.empty()) break;
    if (redirects >= kMaxHttpRedirects) {
      std::string text = hop.method + " " + core::Quote(res.location) + ": stopped after " +
                         std::to_string(kMaxHttpRedirects) + " redirects";
      res = HttpResponse{};
      res.url = hop.url;
      res.error = HttpError{HttpFailure::TooManyRedirects, std::move(text)};
      break;
    }
    // 301, 302 and 303 turn other methods into a GET without a body;
    // 307 and 308 repeat the request as it was.
    if (res.status != 307 && res.status != 308 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.withBody = false;
    }
    hop.url = res.location;
  }
  return res;
}

}  // namespace vmer::api
