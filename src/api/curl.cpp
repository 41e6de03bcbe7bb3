/*
 * Looks up each libcurl function by name, fills the CurlLib table with the addresses and then runs
 * the library's global initialisation. Callers get a pointer to that table or an error, and the
 * rest of the HTTP layer reaches libcurl through it.
 */
#include "api/curl.hpp"

#include "core/shared_library.hpp"

#include <string>

namespace vmer::api {

using core::BindSymbol;

core::Result<const CurlLib*> Curl() {
  return core::LoadSharedLibraryOnce<CurlLib>(
      "libcurl.so.4", "libcurl", [](void* h, CurlLib& lib) -> std::string {
        // The chain stops at the first name not found, so one missing function refuses the whole
        // library.
        bool ok = BindSymbol(h, "curl_global_init", lib.global_init) &&
                  BindSymbol(h, "curl_easy_init", lib.easy_init) &&
                  BindSymbol(h, "curl_easy_setopt", lib.easy_setopt) &&
                  BindSymbol(h, "curl_easy_perform", lib.easy_perform) &&
                  BindSymbol(h, "curl_easy_getinfo", lib.easy_getinfo) &&
                  BindSymbol(h, "curl_easy_cleanup", lib.easy_cleanup) &&
                  BindSymbol(h, "curl_easy_strerror", lib.easy_strerror) &&
                  BindSymbol(h, "curl_slist_append", lib.slist_append) &&
                  BindSymbol(h, "curl_slist_free_all", lib.slist_free_all) &&
                  BindSymbol(h, "curl_url", lib.url) &&
                  BindSymbol(h, "curl_url_set", lib.url_set) &&
                  BindSymbol(h, "curl_url_get", lib.url_get) &&
                  BindSymbol(h, "curl_url_cleanup", lib.url_cleanup) &&
                  BindSymbol(h, "curl_url_strerror", lib.url_strerror) &&
                  BindSymbol(h, "curl_free", lib.free);
        if (!ok) return "load libcurl: missing functions";
        // Called through the table, so it has to follow the binding check.
        if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
          return "libcurl initialisation failed";
        // Empty text means success; the texts above are failure messages.
        return "";
      });
}

}  // namespace vmer::api
