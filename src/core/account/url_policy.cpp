#include "core/account/url_policy.h"

#include <glib.h>

#include <memory>
#include <string>

namespace hollin {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

// xdg-open and the browsers read such characters differently from GLib, so an
// address that holds any is not trusted to mean what the check saw.
bool has_space_or_control(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.empty() || has_space_or_control(url)) return false;
  const std::string text(url);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  // GLib gives the scheme in lower case.
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  if (scheme == "http" || scheme == "https") {
    const char* host = g_uri_get_host(uri.get());
    return host != nullptr && *host != '\0';
  }
  if (scheme == "mailto" || scheme == "tel") {
    // An opaque address: something after the colon, no "//" authority.
    return g_uri_get_host(uri.get()) == nullptr && *g_uri_get_path(uri.get()) != '\0';
  }
  return false;
}

}  // namespace hollin
