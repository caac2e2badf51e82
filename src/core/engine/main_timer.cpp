#include "core/engine/main_timer.h"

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

void post_to_context(GMainContext* context, std::function<void()> task) {
  // Always queued (never run on the calling thread, as g_main_context_invoke
  // may do when no thread owns the context at that moment).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace hollin
