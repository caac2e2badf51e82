#pragma once
// libcurl's functions, from libcurl.so.4 opened on first use (see
// shared_library.h for why it is not linked). Only downloads and sign-in
// reach them.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace hollin::http {

struct CurlFunctions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Opens libcurl and runs its global set-up, once per process, whichever
// thread asks first; later calls give the same answer. The error says why
// libcurl cannot be used ("Cannot load libcurl.so.4: ...").
std::expected<const CurlFunctions*, std::string> load_curl();

// The functions of a libcurl that load_curl() has opened: for code that holds
// a handle, which only exists once it has. Throws std::bad_expected_access
// when called before.
const CurlFunctions& curl();

}  // namespace hollin::http
