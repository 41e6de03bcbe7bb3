/*
 * Opens libcurl on the first call to Curl(), resolves the needed functions into one static table
 * and runs the library's global setup. Later calls return a pointer to that same table, or the
 * same stored error: the load is attempted once, so a failure lasts until the process ends.
 */
#include "api/curl.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vmer::api {
namespace {

// F is deduced from the field passed in, so the untyped address from dlsym takes exactly that
// field's signature.
template <class F>
bool Bind(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  return target != nullptr;
}

}  // namespace

core::Result<const CurlLib*> Curl() {
  static CurlLib lib{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    // The handle is not closed after a successful load, because the pointers in lib are valid only
    // while the library stays mapped.
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      failure = std::string("load libcurl: ") + (why ? why : "unknown error");
      return;
    }
    // The chain stops at the first missing symbol, and global_init below is called only when the
    // whole table is filled.
    bool ok = Bind(h, "curl_global_init", lib.global_init) &&
              Bind(h, "curl_easy_init", lib.easy_init) &&
              Bind(h, "curl_easy_setopt", lib.easy_setopt) &&
              Bind(h, "curl_easy_perform", lib.easy_perform) &&
              Bind(h, "curl_easy_getinfo", lib.easy_getinfo) &&
              Bind(h, "curl_easy_cleanup", lib.easy_cleanup) &&
              Bind(h, "curl_easy_strerror", lib.easy_strerror) &&
              Bind(h, "curl_slist_append", lib.slist_append) &&
              Bind(h, "curl_slist_free_all", lib.slist_free_all) && Bind(h, "curl_url", lib.url) &&
              Bind(h, "curl_url_set", lib.url_set) && Bind(h, "curl_url_get", lib.url_get) &&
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

}  // namespace vmer::api
