/*
 * Opens libcurl, fills its function table and runs its global set-up, all within the first call to
 * load_curl(). The outcome, good or bad, stays in one static that later calls read, so a failed
 * load is not tried again. curl() goes through the same path and gives the table itself.
 */
#include "core/support/curl_library.h"

#include "core/support/dlopen_note.h"
#include "core/support/shared_library.h"

namespace hollin::http {
namespace {

HOLLIN_ELF_NOTE_DLOPEN("curl", "Downloading print jobs and signing in", "required", "libcurl.so.4");

std::expected<void, std::string> bind_curl(const SharedLibrary& lib, CurlFunctions& f) {
  auto bound =
      bind_all(lib, f, HOLLIN_DLSYM_ARG(curl_global_init), HOLLIN_DLSYM_ARG(curl_easy_init),
               HOLLIN_DLSYM_ARG(curl_easy_setopt), HOLLIN_DLSYM_ARG(curl_easy_perform),
               HOLLIN_DLSYM_ARG(curl_easy_getinfo), HOLLIN_DLSYM_ARG(curl_easy_cleanup),
               HOLLIN_DLSYM_ARG(curl_easy_strerror), HOLLIN_DLSYM_ARG(curl_slist_append),
               HOLLIN_DLSYM_ARG(curl_slist_free_all), HOLLIN_DLSYM_ARG(curl_url),
               HOLLIN_DLSYM_ARG(curl_url_set), HOLLIN_DLSYM_ARG(curl_url_get),
               HOLLIN_DLSYM_ARG(curl_url_cleanup), HOLLIN_DLSYM_ARG(curl_free));
  if (!bound) return bound;
  // Must follow the binding, since both this call and the error text below go through the table's
  // own slots.
  const CURLcode code = f.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected("Cannot start libcurl: " + std::string(f.curl_easy_strerror(code)));
  }
  return {};
}

}  // namespace

std::expected<const CurlFunctions*, std::string> load_curl() {
  // Initialising a local static makes other threads wait, so none sees a half-filled table.
  static const auto loaded = BoundLibrary<CurlFunctions>::open("libcurl.so.4", bind_curl);
  if (!loaded.usable) return std::unexpected(loaded.usable.error());
  return &loaded.functions;
}

const CurlFunctions& curl() { return *load_curl().value(); }

}  // namespace hollin::http
