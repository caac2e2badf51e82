#pragma once
// The web context and the main window's webview: page scheme, storage,
// software rendering, navigation and permission policy, notifications and the
// optional WebDriver automation.
#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "app/shell.h"

namespace hollin::app {

// Builds shell.web_context; automation only when shell.automation is set.
std::expected<void, std::string> create_web_context(Shell& shell);

// Builds shell.view on shell.web_context, bridge installed, nothing loaded yet.
std::expected<void, std::string> create_web_view(Shell& shell);

}  // namespace hollin::app
