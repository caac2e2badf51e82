#pragma once
// Runs work on the UI thread (the default main context) from any thread.
#include <functional>

namespace hollin::app {

// Runs `fn` at once when called on the UI thread, else queues it there. The
// heap closure is freed by the main context's destroy-notify either way.
void run_on_ui(std::function<void()> fn);

}  // namespace hollin::app
