#include "core/support/main_loop.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace hollin {
namespace {

// A task handed from a worker to the main loop. GLib's own lock orders the
// hand-over, but that lock is invisible to ThreadSanitizer; the release and
// acquire on `posted` state the same order in a form it can see.
struct PostedTask {
  std::function<void()> task;
  std::atomic<bool> posted{false};
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  if (!posted->posted.load(std::memory_order_acquire)) return G_SOURCE_REMOVE;
  try {
    posted->task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error in a main-loop task: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error in a main-loop task\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  (void)posted->posted.load(std::memory_order_acquire);
  delete posted;
}

}  // namespace

void post_to_loop(GMainContext* context, std::function<void()> task) {
  // g_main_context_invoke would run the task right here whenever no thread
  // owns the context at that moment (for instance while the program exits).
  auto* posted = new PostedTask{std::move(task)};
  posted->posted.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, free_posted);
  g_source_attach(source, context != nullptr ? context : g_main_context_default());
  g_source_unref(source);
}

}  // namespace hollin
