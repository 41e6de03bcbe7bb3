#include "api/http.hpp"

#include "core/call.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vmer::api {
namespace {

// ---------------------------------------------------------------------------
// libcurl, opened at run time on the first request.

struct CurlLib {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

template <class F>
bool Bind(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  return target != nullptr;
}

// The library, loaded and globally initialised once; a plain error when it
// cannot be loaded.
core::Result<const CurlLib*> Curl() {
  static CurlLib lib{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      failure = std::string("load libcurl: ") + (why ? why : "unknown error");
      return;
    }
    bool ok = Bind(h, "curl_global_init", lib.global_init) &&
              Bind(h, "curl_easy_init", lib.easy_init) &&
              Bind(h, "curl_easy_setopt", lib.easy_setopt) &&
              Bind(h, "curl_easy_perform", lib.easy_perform) &&
              Bind(h, "curl_easy_getinfo", lib.easy_getinfo) &&
              Bind(h, "curl_easy_cleanup", lib.easy_cleanup) &&
              Bind(h, "curl_easy_strerror", lib.easy_strerror) &&
              Bind(h, "curl_slist_append", lib.slist_append) &&
              Bind(h, "curl_slist_free_all", lib.slist_free_all) &&
              Bind(h, "curl_url", lib.url) && Bind(h, "curl_url_set", lib.url_set) &&
              Bind(h, "curl_url_get", lib.url_get) &&
              Bind(h, "curl_url_cleanup", lib.url_cleanup) &&
              Bind(h, "curl_url_strerror", lib.url_strerror) && Bind(h, "curl_free", lib.free);
    if (!ok) {
      failure = "load libcurl: missing functions";
      return;
    }
    if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "libcurl initialisation failed";
  });
  if (!failure.empty()) return core::Error::Plain(failure);
  return &lib;
}

// ---------------------------------------------------------------------------
// Typed options: each option names the one type its value must have, so a
// value of another type fails to compile instead of reaching libcurl's
// variadic setter.

template <CURLoption Id, class T>
struct Option {};

using WriteFn = size_t (*)(char*, size_t, size_t, void*);
using ReadFn = size_t (*)(char*, size_t, size_t, void*);
using SeekFn = int (*)(void*, curl_off_t, int);
using XferInfoFn = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

namespace opt {
constexpr Option<CURLOPT_URL, const char*> kURL;
constexpr Option<CURLOPT_PROTOCOLS_STR, const char*> kProtocols;
constexpr Option<CURLOPT_FOLLOWLOCATION, long> kFollowLocation;
constexpr Option<CURLOPT_PATH_AS_IS, long> kPathAsIs;
constexpr Option<CURLOPT_NOSIGNAL, long> kNoSignal;
constexpr Option<CURLOPT_TIMEOUT_MS, long> kTimeoutMs;
constexpr Option<CURLOPT_CONNECTTIMEOUT_MS, long> kConnectTimeoutMs;
constexpr Option<CURLOPT_HTTPHEADER, curl_slist*> kHeaders;
constexpr Option<CURLOPT_ERRORBUFFER, char*> kErrorBuffer;
constexpr Option<CURLOPT_WRITEFUNCTION, WriteFn> kWriteFunction;
constexpr Option<CURLOPT_WRITEDATA, void*> kWriteData;
constexpr Option<CURLOPT_HEADERFUNCTION, WriteFn> kHeaderFunction;
constexpr Option<CURLOPT_HEADERDATA, void*> kHeaderData;
constexpr Option<CURLOPT_READFUNCTION, ReadFn> kReadFunction;
constexpr Option<CURLOPT_READDATA, void*> kReadData;
constexpr Option<CURLOPT_SEEKFUNCTION, SeekFn> kSeekFunction;
constexpr Option<CURLOPT_SEEKDATA, void*> kSeekData;
constexpr Option<CURLOPT_XFERINFOFUNCTION, XferInfoFn> kXferInfoFunction;
constexpr Option<CURLOPT_XFERINFODATA, void*> kXferInfoData;
constexpr Option<CURLOPT_NOPROGRESS, long> kNoProgress;
constexpr Option<CURLOPT_POSTFIELDS, const char*> kPostFields;
constexpr Option<CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t> kPostFieldSize;
constexpr Option<CURLOPT_POST, long> kPost;
constexpr Option<CURLOPT_UPLOAD, long> kUpload;
constexpr Option<CURLOPT_INFILESIZE_LARGE, curl_off_t> kInFileSize;
constexpr Option<CURLOPT_CUSTOMREQUEST, const char*> kCustomRequest;
constexpr Option<CURLOPT_HTTPGET, long> kHTTPGet;
constexpr Option<CURLOPT_NOBODY, long> kNoBody;
constexpr Option<CURLOPT_MAXFILESIZE_LARGE, curl_off_t> kMaxFileSize;
constexpr Option<CURLOPT_FRESH_CONNECT, long> kFreshConnect;
constexpr Option<CURLOPT_FORBID_REUSE, long> kForbidReuse;
}  // namespace opt

template <CURLINFO Id, class T>
struct Info {};

namespace info {
constexpr Info<CURLINFO_RESPONSE_CODE, long> kResponseCode;
constexpr Info<CURLINFO_REDIRECT_URL, char*> kRedirectURL;
constexpr Info<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, curl_off_t> kContentLength;
}  // namespace info

struct CurlDeleter {
  const CurlLib* lib;
  void operator()(CURL* h) const { lib->easy_cleanup(h); }
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
  void operator()(CURLU* u) const { lib->url_cleanup(u); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using URLHandle = std::unique_ptr<CURLU, CurlDeleter>;

// One easy handle with typed access.
class Easy {
 public:
  explicit Easy(const CurlLib& lib) : lib_(&lib), h_(lib.easy_init(), CurlDeleter{&lib}) {}
  explicit operator bool() const { return h_ != nullptr; }

  template <CURLoption Id, class T>
  void Set(Option<Id, T>, std::type_identity_t<T> value) {
    lib_->easy_setopt(h_.get(), Id, value);
  }

  template <CURLINFO Id, class T>
  std::optional<T> Get(Info<Id, T>) const {
    T value{};
    if (lib_->easy_getinfo(h_.get(), Id, &value) != CURLE_OK) return std::nullopt;
    return value;
  }

  CURLcode Perform() { return lib_->easy_perform(h_.get()); }

 private:
  const CurlLib* lib_;
  std::unique_ptr<CURL, CurlDeleter> h_;
};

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

std::string ErrnoText(int err) { return std::strerror(err); }

// ---------------------------------------------------------------------------
// One exchange.

// A file body being sent: the length announced and what is left of it.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t left = 0;
  bool changed = false;
  int readErrno = 0;

  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

size_t ReadFile(char* buffer, size_t size, size_t count, void* data) {
  auto* src = static_cast<FileSource*>(data);
  std::size_t want = std::min<std::uint64_t>(size * count, src->left);
  if (want == 0) return 0;
  ssize_t n;
  do {
    n = ::read(src->fd, buffer, want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    src->readErrno = errno;
    return CURL_READFUNC_ABORT;
  }
  if (n == 0) {  // shorter than when sending began
    src->changed = true;
    return CURL_READFUNC_ABORT;
  }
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

int SeekFile(void* data, curl_off_t offset, int origin) {
  auto* src = static_cast<FileSource*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > src->size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (::lseek(src->fd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
  src->left = src->size - static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct Transfer {
  Easy* easy = nullptr;
  int sinkFd = -1;  // where 2xx bodies go; -1 keeps them in memory
  std::uint64_t cap = 0;
  std::string body;
  std::uint64_t bytes = 0;
  bool started = false;
  bool toSink = false;
  bool tooLarge = false;
  int writeErrno = 0;

  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point lastMoved;
  std::uint64_t moved = 0;
  bool stalled = false;
  const HttpProgress* progress = nullptr;
  // The length the answer announced, read from its headers: libcurl does
  // not report it when it refuses an answer over the size cap.
  std::int64_t announced = -1;
};

bool WriteAll(int fd, const char* data, size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

size_t WriteBody(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<Transfer*>(target);
  size_t n = size * count;
  if (!t->started) {
    t->started = true;
    long status = t->easy->Get(info::kResponseCode).value_or(0);
    t->toSink = t->sinkFd >= 0 && status >= 200 && status <= 299;
    // Room for the announced length at once, so a large answer is not
    // copied as the buffer grows.
    curl_off_t announced = t->easy->Get(info::kContentLength).value_or(-1);
    if (!t->toSink && announced > 0) {
      auto room = static_cast<std::uint64_t>(announced);
      if (t->cap > 0) room = std::min(room, t->cap);
      t->body.reserve(static_cast<size_t>(room));
    }
  }
  if (t->cap > 0 && t->bytes + n > t->cap) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->bytes += n;
  if (t->toSink) {
    if (!WriteAll(t->sinkFd, data, n, t->writeErrno)) return CURL_WRITEFUNC_ERROR;
  } else {
    t->body.append(data, n);
  }
  return n;
}

// Notes the Content-Length of the answer being read; a new status line
// (after an interim answer) starts over.
size_t OnHeader(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<Transfer*>(target);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->announced = -1;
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

int OnProgress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(data);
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
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailure::TooLarge;
    default:
      return HttpFailure::Transfer;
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
  if (hop.timeout.count() > 0) easy.Set(opt::kTimeoutMs, Millis(hop.timeout));
  if (req.connectTimeout.count() > 0) easy.Set(opt::kConnectTimeoutMs, Millis(req.connectTimeout));
  easy.Set(opt::kHeaders, headers.get());
  easy.Set(opt::kErrorBuffer, errbuf);
  if (req.freshConnection) {
    easy.Set(opt::kFreshConnect, 1L);
    easy.Set(opt::kForbidReuse, 1L);
  }

  Transfer t;
  t.easy = &easy;
  t.sinkFd = sinkFd;
  t.cap = req.maxBodyBytes;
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
    do {
      src.fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (src.fd < 0 && errno == EINTR);
    if (src.fd < 0) return fail(HttpFailure::Local, "open " + file->path + ": " + ErrnoText(errno));
    struct stat st {};
    if (::fstat(src.fd, &st) != 0) {
      return fail(HttpFailure::Local, "stat " + file->path + ": " + ErrnoText(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(HttpFailure::Local, file->path + " is not a regular file");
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

  CURLcode rc = easy.Perform();
  res.status = easy.Get(info::kResponseCode).value_or(0);
  res.bodyBytes = t.bytes;
  res.body = std::move(t.body);
  res.declaredLength = t.announced;
  if (char* location = easy.Get(info::kRedirectURL).value_or(nullptr)) res.location = location;
  if (rc == CURLE_OK) return;

  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(HttpFailure::TooLarge,
                "answer larger than " + FormatByteSize(req.maxBodyBytes));
  }
  if (t.stalled) {
    return fail(HttpFailure::Stall, "stalled: no data moved for " + Seconds(req.stallTimeout));
  }
  if (src.changed) {
    return fail(HttpFailure::BodyChanged,
                file->path + " changed size while it was sent (" + std::to_string(src.size) +
                    " bytes announced)");
  }
  if (src.readErrno != 0) {
    return fail(HttpFailure::Local, "read " + file->path + ": " + ErrnoText(src.readErrno));
  }
  if (t.writeErrno != 0) return fail(HttpFailure::Local, "write: " + ErrnoText(t.writeErrno));
  fail(KindOf(rc), errbuf[0] != '\0' ? errbuf : lib.easy_strerror(rc));
}

// Opens the file a download goes to: new or emptied, private to the user.
int OpenSinkFile(const std::string& path, int& err) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) err = errno;
  return fd;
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
  const FileSink* sinkFile = std::get_if<FileSink>(&request.sink);
  if (const auto* fd = std::get_if<FdSink>(&request.sink)) sinkFd = fd->fd;
  if (sinkFile != nullptr) {
    int err = 0;
    sinkFd = OpenSinkFile(sinkFile->path, err);
    if (sinkFd < 0) {
      res.error = HttpError{HttpFailure::Local, "open " + sinkFile->path + ": " + ErrnoText(err)};
      return res;
    }
  }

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

  if (sinkFile != nullptr) {
    bool kept = !res.error && res.status >= 200 && res.status <= 299;
    if (::close(sinkFd) != 0 && kept) {
      res.error = HttpError{HttpFailure::Local, "close " + sinkFile->path + ": " + ErrnoText(errno)};
      kept = false;
    }
    if (!kept) ::unlink(sinkFile->path.c_str());
  }
  return res;
}

}  // namespace vmer::api
