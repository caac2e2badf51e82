#include "app/ui_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace hollin::app {
namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // Nothing may unwind into GLib.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error in UI task: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error in UI task\n");
  }
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_ui(std::function<void()> fn) {
  auto* closure = new std::function<void()>(std::move(fn));
  GMainContext* ui = g_main_context_default();
  if (g_main_context_is_owner(ui)) {
    run_once(closure);
    free_closure(closure);
    return;
  }
  // Always queued, never run on the caller's thread: g_main_context_invoke
  // would run it right here on a worker whenever the loop is not running
  // (for instance while the program shuts down).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, closure, free_closure);
  g_source_attach(source, ui);
  g_source_unref(source);
}

}  // namespace hollin::app
