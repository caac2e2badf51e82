#include "core/account/url_policy.h"

#include <glib.h>

#include <memory>
#include <string>

#include "core/support/glib_ptr.h"

namespace hollin {
namespace {

// xdg-open and the browsers read control characters differently from GLib,
// so an address that holds any is not trusted to mean what the check saw. A
// space is harmless: the address is one argument and no shell sees it.
bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.empty() || has_control(url)) return false;
  const std::string text(url);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  GPtr<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  // GLib gives the scheme in lower case.
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  if (scheme == "http" || scheme == "https") {
    const char* host = g_uri_get_host(uri.get());
    return host != nullptr && *host != '\0' &&
           std::string_view(host).find(' ') == std::string_view::npos;
  }
  if (scheme == "mailto" || scheme == "tel") {
    // An opaque address: something after the colon, no "//" authority.
    return g_uri_get_host(uri.get()) == nullptr && *g_uri_get_path(uri.get()) != '\0';
  }
  return false;
}

}  // namespace hollin
