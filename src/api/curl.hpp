// libcurl, opened at run time on the first request, and typed access to its
// easy handles. Only the HTTP layer (http.cpp) uses it.
#pragma once

#include "core/error.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>

namespace vmer::api {

// Table of libcurl entry points. decltype takes each signature from curl.h without using the
// function itself, so no link to libcurl is needed. A new member also needs its BindSymbol line in
// Curl(), or it is never bound.
struct CurlLib {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  // Variadic: the compiler does not check the value passed, which is why calls go through
  // Easy::Set.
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

// The library, loaded and globally initialised once; a plain error when it
// cannot be loaded.
core::Result<const CurlLib*> Curl();

// Typed options: each option names the one type its value must have, so a
// value of another type fails to compile instead of reaching libcurl's
// variadic setter.
template <CURLoption Id, class T>
struct Option {};

using WriteFn = size_t (*)(char*, size_t, size_t, void*);
using ReadFn = size_t (*)(char*, size_t, size_t, void*);
using SeekFn = int (*)(void*, curl_off_t, int);
using XferInfoFn = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
using OpenSocketFn = curl_socket_t (*)(void*, curlsocktype, struct curl_sockaddr*);

namespace opt {
// Empty tags: the option number and value type live in the template arguments. Number options are
// long because libcurl reads a long from the variadic list, and an int could be misread.
constexpr Option<CURLOPT_URL, const char*> kURL;
constexpr Option<CURLOPT_PROTOCOLS_STR, const char*> kProtocols;
constexpr Option<CURLOPT_FOLLOWLOCATION, long> kFollowLocation;
constexpr Option<CURLOPT_PATH_AS_IS, long> kPathAsIs;
constexpr Option<CURLOPT_NOSIGNAL, long> kNoSignal;
constexpr Option<CURLOPT_TIMEOUT_MS, long> kTimeoutMs;
constexpr Option<CURLOPT_CONNECTTIMEOUT_MS, long> kConnectTimeoutMs;
// libcurl keeps this pointer without copying the list, so the list must live until the transfer
// ends.
constexpr Option<CURLOPT_HTTPHEADER, curl_slist*> kHeaders;
// Needs at least CURL_ERROR_SIZE bytes that stay valid while the handle may write to them.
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
// Must be set to 0 for the kXferInfoFunction callback to run.
constexpr Option<CURLOPT_NOPROGRESS, long> kNoProgress;
// The bytes are not copied, so they must outlive the transfer; kPostFieldSize gives their length,
// so zero bytes may occur in them.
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
constexpr Option<CURLOPT_LOW_SPEED_LIMIT, long> kLowSpeedLimit;
constexpr Option<CURLOPT_LOW_SPEED_TIME, long> kLowSpeedTime;
constexpr Option<CURLOPT_OPENSOCKETFUNCTION, OpenSocketFn> kOpenSocketFunction;
}  // namespace opt

// The getinfo counterpart of Option: T must be the exact type libcurl writes for Id, since it
// stores through a bare pointer.
template <CURLINFO Id, class T>
struct Info {};

namespace info {
constexpr Info<CURLINFO_RESPONSE_CODE, long> kResponseCode;
// The text belongs to the easy handle: copy it before the handle goes away. It is null when there
// is no redirect target.
constexpr Info<CURLINFO_REDIRECT_URL, char*> kRedirectURL;
// -1 when the length is not known.
constexpr Info<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, curl_off_t> kContentLength;
// In microseconds.
constexpr Info<CURLINFO_CONNECT_TIME_T, curl_off_t> kConnectTime;
}  // namespace info

// Carries the table because the release functions are known only at run time; lib must be set
// wherever a non-null handle is owned. unique_ptr skips the deleter for null.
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
  // easy_init may give null, so test the object with operator bool before using it.
  explicit Easy(const CurlLib& lib) : lib_(&lib), h_(lib.easy_init(), CurlDeleter{&lib}) {}
  explicit operator bool() const { return h_ != nullptr; }

  // type_identity_t keeps value out of deduction, so T comes from the option alone and value
  // converts to it. With kWriteData, T is void*, so a Transfer* is accepted; deducing from both
  // would conflict.
  template <CURLoption Id, class T>
  void Set(Option<Id, T>, std::type_identity_t<T> value) {
    lib_->easy_setopt(h_.get(), Id, value);
  }

  template <CURLINFO Id, class T>
  std::optional<T> Get(Info<Id, T>) const {
    T value{};
    // An empty result means the query failed; a char* query can succeed and still hold null, so
    // callers check both.
    if (lib_->easy_getinfo(h_.get(), Id, &value) != CURLE_OK) return std::nullopt;
    return value;
  }

  // Blocks until the transfer ends; the callbacks set on the handle run inside this call.
  CURLcode Perform() { return lib_->easy_perform(h_.get()); }

 private:
  const CurlLib* lib_;
  std::unique_ptr<CURL, CurlDeleter> h_;
};

}  // namespace vmer::api
