#pragma once
// Where the link supervision gets its timers and the time of day: GLib timers
// and the wall clock in the engine, a clock a test moves by hand in tests.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace hollin {

// Cancelled when it goes away; starting it again replaces the pending call.
class LinkTimer {
 public:
  virtual ~LinkTimer() = default;
  // Calls `fire` once after `delay`, or every `delay` when `repeat`.
  virtual void start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

class LinkClock {
 public:
  virtual ~LinkClock() = default;
  virtual std::unique_ptr<LinkTimer> make_timer() = 0;
  // Wall-clock epoch milliseconds.
  virtual std::int64_t now_epoch_ms() const = 0;
};

// Timers on `context` (which must outlive the clock) and g_get_real_time.
std::unique_ptr<LinkClock> main_loop_clock(GMainContext* context);

}  // namespace hollin
