/*
 * Runs a callback from a GLib timeout source, of which a timer holds at most one. start() and
 * cancel() keep source_ non-null exactly while a call is pending, and the source owns the Call
 * that carries the callback.
 */
#include "core/support/main_timer.h"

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
          // Drops the timer's reference only; GLib holds the source during dispatch, so `call`
          // stays valid.
          g_source_unref(owner->source_);
          owner->source_ = nullptr;
        }
        call->fire();
        // Reads `call`, not the timer, which the callback may have destroyed.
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

}  // namespace hollin
