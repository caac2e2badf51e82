/*
 * Implements the link's clock on GLib: the clock hands its main context to each timer it makes,
 * and each timer passes its starts and cancels on to a MainTimer of its own.
 */
#include "core/engine/link_clock.h"

#include <utility>

#include "core/support/main_timer.h"

namespace hollin {
namespace {

class MainLoopTimer final : public LinkTimer {
 public:
  explicit MainLoopTimer(GMainContext* context) : context_(context) {}
  void start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) override {
    timer_.start(context_, delay, repeat, std::move(fire));
  }
  void cancel() override { timer_.cancel(); }

 private:
  GMainContext* context_;
  MainTimer timer_;
};

class MainLoopClock final : public LinkClock {
 public:
  explicit MainLoopClock(GMainContext* context) : context_(context) {}
  std::unique_ptr<LinkTimer> make_timer() override {
    return std::make_unique<MainLoopTimer>(context_);
  }
  // g_get_real_time counts microseconds, so 1500999 becomes 1500; the wall clock can be set back,
  // so differences between two readings are no measure of elapsed time.
  std::int64_t now_epoch_ms() const override { return g_get_real_time() / 1000; }

 private:
  // Borrowed without a reference and copied into each timer, so it must outlive the timers too.
  GMainContext* context_;
};

}  // namespace

std::unique_ptr<LinkClock> main_loop_clock(GMainContext* context) {
  return std::make_unique<MainLoopClock>(context);
}

}  // namespace hollin
