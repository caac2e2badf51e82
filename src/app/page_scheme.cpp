/*
 * Answers requests under the page's scheme from resources built into the program, and passes
 * bridge requests to the handler given at registration. serve checks the origin first, then the
 * bridge prefix, and only then turns the path into a resource name. A foreign origin, a refused
 * path and a missing resource end in the same 404, and files and failures both leave through
 * finish_with_status.
 */
#include "app/page_scheme.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "app/config.h"

namespace hollin::app {
namespace {

constexpr std::string_view BRIDGE_PREFIX = "/bridge/";

const char* content_type_for(std::string_view path) {
  struct Entry {
    std::string_view suffix;
    const char* type;
  };
  static constexpr Entry TYPES[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
      {".json", "application/json"}, {".ico", "image/x-icon"},
  };
  for (const auto& entry : TYPES) {
    // The comparison is case-sensitive: "/a.png" gives image/png, "/a.PNG" the fallback type.
    if (path.ends_with(entry.suffix)) return entry.type;
  }
  return "application/octet-stream";
}

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char TEXT[] = "Not Found";
  g_autoptr(GBytes) body = g_bytes_new_static(TEXT, sizeof TEXT - 1);
  finish_with_status(request, body, 404, "Not Found", "text/plain");
}

// Maps a request path to a resource path, or "" when it can never be a page file.
std::string resource_path_for(const char* raw_path) {
  if (raw_path == nullptr) return {};
  // Decoded before the checks below, so that "%2e%2e" is seen as "..". Null means a malformed
  // escape.
  g_autofree char* path = g_uri_unescape_string(raw_path, nullptr);
  if (path == nullptr) return {};
  std::string_view view(path);
  if (view.empty() || view == "/") view = "/index.html";
  // Refuses ".." only as a whole segment: "/a/../b" and "/a/.." fail, "/a..b" passes.
  if (!view.starts_with('/') || view.find("/../") != std::string_view::npos ||
      view.ends_with("/..") || view.find('\0') != std::string_view::npos) {
    return {};
  }
  return std::string(PAGE_RESOURCES) + std::string(view);
}

// Owned by the scheme's registration; `data` is only borrowed and must outlive it.
struct Route {
  BridgeHandler bridge;
  gpointer data;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The prefix ends in a slash, so a bare "/bridge" is looked up as a page file.
  if (path != nullptr && std::string_view(path).starts_with(BRIDGE_PREFIX)) {
    const auto* route = static_cast<const Route*>(data);
    // From here the handler has to finish the request; it may do so after serve has returned.
    route->bridge(request, route->data);
    return;
  }
  std::string resource = resource_path_for(path);
  if (resource.empty()) {
    finish_not_found(request);
    return;
  }
  // Stored compressed; the lookup hands back the inflated bytes.
  g_autoptr(GBytes) body =
      g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (body == nullptr) {
    finish_not_found(request);
    return;
  }
  // The type comes from the resource name, not the request path, so "/" is sent as text/html.
  finish_with_status(request, body, 200, "OK", content_type_for(resource));
}

}  // namespace

void finish_with_status(WebKitURISchemeRequest* request, GBytes* body, int status,
                        const char* reason, const char* content_type) {
  gsize size = 0;
  g_bytes_get_data(body, &size);
  // The stream takes its own reference to `body`, so callers may drop theirs on return.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

bool is_page_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view view(uri);
  return view.starts_with(PAGE_ORIGIN) &&
         (view.size() == PAGE_ORIGIN.size() || view[PAGE_ORIGIN.size()] == '/');
}

void register_page_scheme(WebKitWebContext* context, BridgeHandler bridge, gpointer data) {
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, serve, new Route{bridge, data},
                                         [](gpointer route) { delete static_cast<Route*>(route); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
}

}  // namespace hollin::app
