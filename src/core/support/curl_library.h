#pragma once
// libcurl's functions, from libcurl.so.4 opened on first use (see
// shared_library.h for why it is not linked). Only downloads and sign-in
// reach them.
#include <curl/curl.h>

#include <expected>
#include <string>

#include "core/support/shared_library.h"

namespace hollin::http {

// Named as in libcurl, so a call reads as the direct call it replaces.
struct CurlFunctions {
  HOLLIN_DLSYM_SLOT(curl_global_init);
  HOLLIN_DLSYM_SLOT(curl_easy_init);
  HOLLIN_DLSYM_SLOT(curl_easy_setopt);
  HOLLIN_DLSYM_SLOT(curl_easy_perform);
  HOLLIN_DLSYM_SLOT(curl_easy_getinfo);
  HOLLIN_DLSYM_SLOT(curl_easy_cleanup);
  HOLLIN_DLSYM_SLOT(curl_easy_strerror);
  HOLLIN_DLSYM_SLOT(curl_slist_append);
  HOLLIN_DLSYM_SLOT(curl_slist_free_all);
  HOLLIN_DLSYM_SLOT(curl_url);
  HOLLIN_DLSYM_SLOT(curl_url_set);
  HOLLIN_DLSYM_SLOT(curl_url_get);
  HOLLIN_DLSYM_SLOT(curl_url_cleanup);
  HOLLIN_DLSYM_SLOT(curl_free);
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
