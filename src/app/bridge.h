#pragma once
// The page's way into the native side: window.hollin.invoke / listen, built on
// requests to the page's own origin, each answered exactly once. (WebKit's
// script messages and script calls would start a JavaScript engine in this
// process as well, some 3 MB, for nothing but strings.)
#include <webkit2/webkit2.h>

#include <string_view>

#include "app/shell.h"
#include "core/support/json.h"

namespace hollin::app {

// Injects the bridge script (top frame, document start) into `manager`.
// False when the bridge script is missing.
bool install_bridge(Shell& shell, WebKitUserContentManager* manager);

// Answers one of the page's requests under /bridge/ (`data` is the Shell): a
// command, or the wait for the next native events.
void serve_bridge_request(WebKitURISchemeRequest* request, gpointer data);

// Injects the bridge script again with the configuration as it is now, for
// the page's next load (the sign-in state may have changed since).
void refresh_bridge_script(Shell& shell);

// Answers every pending command with `error` and drops the events not yet
// read (the page that asked is gone).
void settle_pending(Shell& shell, std::string_view error);

// Delivers a native event to the page's listen() handlers. Any thread.
void emit_to_page(Shell& shell, std::string_view event, Json payload);

}  // namespace hollin::app
