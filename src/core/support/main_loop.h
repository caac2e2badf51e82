#pragma once
// The one way work crosses from any thread to a GLib main loop.
#include <glib.h>

#include <functional>

namespace hollin {

// Runs `task` once on `context` (null: the global default context) soon,
// from any thread. Always queued, never run on the calling thread, so a
// caller holding a lock or iterating a list is never re-entered, and tasks
// posted from one thread run in the order they were posted. An exception
// from `task` is reported on standard error and never unwinds into GLib. A
// task still queued when the context goes away is destroyed unrun.
void post_to_loop(GMainContext* context, std::function<void()> task);

}  // namespace hollin
