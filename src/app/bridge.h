#pragma once
// The page's way into the native side: window.hollin.invoke / listen, built on
// a script message handler whose every message is answered exactly once.
#include <webkit2/webkit2.h>

#include <string_view>

#include "app/shell.h"
#include "core/support/json.h"

namespace hollin::app {

// Registers the message handler and injects the bridge script (top frame,
// document start) into `manager`. False when the bridge script is missing.
bool install_bridge(Shell& shell, WebKitUserContentManager* manager);

// Injects the bridge script again with the configuration as it is now, for
// the page's next load (the sign-in state may have changed since).
void refresh_bridge_script(Shell& shell);

// Answers every pending page message with `error` (the page that sent them
// is gone).
void settle_pending(Shell& shell, std::string_view error);

// Delivers a native event to the page's listen() handlers. Any thread.
void emit_to_page(Shell& shell, std::string_view event, Json payload);

}  // namespace hollin::app
