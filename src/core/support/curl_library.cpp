#include "core/support/curl_library.h"

#include "core/support/shared_library.h"

namespace hollin::http {
namespace {

std::expected<void, std::string> bind_all(const SharedLibrary& lib, CurlFunctions& f) {
  for (auto bound :
       {lib.bind(f.global_init, "curl_global_init"), lib.bind(f.easy_init, "curl_easy_init"),
        lib.bind(f.easy_setopt, "curl_easy_setopt"), lib.bind(f.easy_perform, "curl_easy_perform"),
        lib.bind(f.easy_getinfo, "curl_easy_getinfo"),
        lib.bind(f.easy_cleanup, "curl_easy_cleanup"),
        lib.bind(f.easy_strerror, "curl_easy_strerror"),
        lib.bind(f.slist_append, "curl_slist_append"),
        lib.bind(f.slist_free_all, "curl_slist_free_all"), lib.bind(f.url, "curl_url"),
        lib.bind(f.url_set, "curl_url_set"), lib.bind(f.url_get, "curl_url_get"),
        lib.bind(f.url_cleanup, "curl_url_cleanup"), lib.bind(f.free, "curl_free")}) {
    if (!bound) return bound;
  }
  const CURLcode code = f.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected("Cannot start libcurl: " + std::string(f.easy_strerror(code)));
  }
  return {};
}

}  // namespace

std::expected<const CurlFunctions*, std::string> load_curl() {
  static const auto loaded = BoundLibrary<CurlFunctions>::open("libcurl.so.4", bind_all);
  if (!loaded.usable) return std::unexpected(loaded.usable.error());
  return &loaded.functions;
}

const CurlFunctions& curl() { return *load_curl().value(); }

}  // namespace hollin::http
