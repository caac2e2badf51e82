#pragma once
// libcurl behind a narrow wrapper: one easy handle per request, the options
// every request of the program shares, and the status-line texts.
#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/support/curl_library.h"

namespace hollin::http {

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl().curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl().curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl().curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

// A fresh handle with the shared options: TLS verified against the system's
// certificate store, redirects followed (at most 10), only http and https for
// the first request and every redirect, proxy variables honoured (libcurl's
// default), no cookies, no signals. The error is load_curl()'s, or libcurl's
// text for running out of memory.
std::expected<CurlHandle, std::string> make_handle();

// libcurl's text for `code`; the reason libcurl cannot be loaded when it cannot.
std::string error_text(CURLcode code);

// The standard reason phrase of an HTTP status code, or "" for a code that has none.
std::string_view reason_phrase(long code);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long code);

}  // namespace hollin::http
