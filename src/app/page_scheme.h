#pragma once
// Serves the embedded page files to the webview under hollin://app/.
#include <webkit2/webkit2.h>

namespace hollin::app {

// Registers the scheme on `context` and declares it secure, so the page gets
// a secure context (notifications, local storage) without any network.
void register_page_scheme(WebKitWebContext* context);

// True when `uri` is a page address (hollin://app/...).
bool is_page_uri(const char* uri);

}  // namespace hollin::app
