#pragma once
// A desktop without a tray host (GNOME Shell as it comes) shows no tray icon:
// a closed window would make the app seem gone while it prints on. The first
// close of a run on such a desktop says so in a notification.
#include "app/shell.h"

namespace hollin::app {

// Asks the session bus whether a StatusNotifier host is registered (without
// starting a watcher) and, when none is, tells once per run how to get the
// window back. Returns at once; the answer comes on the main loop.
void tell_if_no_tray(Shell& shell);

}  // namespace hollin::app
