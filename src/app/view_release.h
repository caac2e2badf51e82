#pragma once
// The tray keeps only what it needs: once the window has stayed hidden for a
// while (2 minutes; HOLLIN_VIEW_RELEASE_SECONDS overrides it), the webview is
// released and its web process ends. Showing the window builds the view
// again; the page draws the same dashboard from the engine's snapshot.
#include "app/shell.h"

namespace hollin::app {

// Watches the main window's hide and show.
void watch_view_release(Shell& shell);

// Builds and loads the view again when it was released; true when a view is
// in place afterwards.
bool ensure_view(Shell& shell);

void cancel_view_release(Shell& shell);

}  // namespace hollin::app
