#pragma once
// The one window, "main": built from the fixed configuration, hidden instead
// of closed.
#include "app/shell.h"

namespace hollin::app {

// Builds shell.window around shell.view and shows it.
void create_main_window(Shell& shell);

}  // namespace hollin::app
