#pragma once
// Serves the embedded page files to the webview under hollin://app/, and
// hands the bridge its requests.
#include <webkit2/webkit2.h>

namespace hollin::app {

// A request under hollin://app/bridge/, to be finished by the handler.
using BridgeHandler = void (*)(WebKitURISchemeRequest* request, gpointer data);

// Registers the scheme on `context` and declares it secure, so the page gets
// a secure context (notifications, local storage) without any network.
// Requests under /bridge/ go to `bridge` with `data`, the rest are files.
void register_page_scheme(WebKitWebContext* context, BridgeHandler bridge, gpointer data);

// Finishes `request` with `body` (the whole answer) and its status.
void finish_with_status(WebKitURISchemeRequest* request, GBytes* body, int status,
                        const char* reason, const char* content_type);

// True when `uri` is a page address (hollin://app/...).
bool is_page_uri(const char* uri);

}  // namespace hollin::app
