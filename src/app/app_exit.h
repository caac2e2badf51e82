#pragma once
// Ending the program from "Exit Application" without cutting off a job: the
// window goes away at once, new commands are refused, and the event loop keeps
// running (so finished jobs still answer the page) until the worker pool is
// idle or the drain time is up.
#include "app/shell.h"

namespace hollin::app {

// Starts the exit; a second call while exiting does nothing.
void begin_exit(Shell& shell);

// After the event loop: reports on standard error what the drain could not
// finish. Returns false when tasks are still running, so the state they use
// must outlive the shell.
bool finish_exit();

}  // namespace hollin::app
