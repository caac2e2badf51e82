#include "core/engine/main_timer.h"

#include <atomic>
#include <utility>

namespace hollin {

struct MainTimer::Call {
  MainTimer* owner;
  bool repeat;
  std::function<void()> fire;
};

void MainTimer::start(GMainContext* context, std::chrono::milliseconds delay, bool repeat,
                      std::function<void()> fire) {
  cancel();
  auto interval = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
  source_ = g_timeout_source_new(interval);
  g_source_set_callback(
      source_,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (!call->repeat) {
          // Forgotten before the call: the callback may start the timer again.
          MainTimer* owner = call->owner;
          g_source_unref(owner->source_);
          owner->source_ = nullptr;
        }
        call->fire();
        return call->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Call{this, repeat, std::move(fire)},
      [](gpointer data) { delete static_cast<Call*>(data); });
  g_source_attach(source_, context);
}

void MainTimer::cancel() {
  if (source_ == nullptr) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

namespace {

// A task handed from a worker to the main loop. GLib's own lock orders the
// hand-over, but that lock is invisible to ThreadSanitizer; the release and
// acquire on `posted` state the same order in a form it can see.
struct PostedTask {
  std::function<void()> task;
  std::atomic<bool> posted{false};
};

}  // namespace

void post_to_context(GMainContext* context, std::function<void()> task) {
  // Always queued (never run on the calling thread, as g_main_context_invoke
  // may do when no thread owns the context at that moment).
  auto* posted = new PostedTask{std::move(task)};
  posted->posted.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<PostedTask*>(data);
        if (posted->posted.load(std::memory_order_acquire)) posted->task();
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        auto* posted = static_cast<PostedTask*>(data);
        (void)posted->posted.load(std::memory_order_acquire);
        delete posted;
      });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace hollin
