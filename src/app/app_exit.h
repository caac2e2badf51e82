#pragma once
// Ending the program from "Exit Application" without cutting off a job: the
// window goes away at once, and the engine's shutdown lets running work
// finish and report (the event loop keeps running meanwhile, so finished
// commands still answer the page) before the application quits.
#include "app/shell.h"

namespace hollin::app {

// Starts the exit; a second call while exiting does nothing.
void begin_exit(Shell& shell);

}  // namespace hollin::app
