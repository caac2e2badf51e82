#pragma once
// The shell's side of the print engine: it runs from start-up to exit,
// whether or not a page is loaded; its events go to the page, its job
// notifications to the desktop, and the page's commands reach it through
// their context.
#include "app/shell.h"

namespace hollin::app {

// Builds shell.engine, hands it to the commands and starts it (connects when
// credentials are stored).
void start_engine(Shell& shell);

// Closes the link cleanly and lets running work finish, within the engine's
// stop bound. False when work was still running at the bound: the state it
// uses must then outlive the shell.
bool stop_engine(Shell& shell);

// The app's notification, with the embedded icon; a click shows the window.
// One with the id of a notification still shown replaces it.
void send_notification(Shell& shell, const Notice& notice);

}  // namespace hollin::app
