// libcurl, loaded on first use: commands that never talk to the network
// (help, version, config, schema) start without loading it and the many
// libraries it depends on.
#pragma once

#include "core/error.hpp"

#include <curl/curl.h>

namespace vmer::api {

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

// The library, loaded and globally initialised once; a plain error when it
// cannot be loaded.
core::Result<const CurlLib*> Curl();

}  // namespace vmer::api
