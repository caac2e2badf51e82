#pragma once
// libcurl behind a narrow wrapper: one easy handle per request, the options
// every request of the program shares, and the status-line texts.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace hollin::http {

struct CurlDeleter {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

// A fresh handle with the shared options: TLS verified against the system's
// certificate store, redirects followed (at most 10), only http and https for
// the first request and every redirect, proxy variables honoured (libcurl's
// default), no cookies, no signals. Null only when libcurl is out of memory.
CurlHandle make_handle();

// The standard reason phrase of an HTTP status code, or "" for a code that has none.
std::string_view reason_phrase(long code);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long code);

}  // namespace hollin::http
