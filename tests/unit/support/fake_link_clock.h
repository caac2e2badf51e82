#pragma once
// A LinkClock a test moves by hand: the link supervision and the engine's
// notices run on it with no real waiting.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/engine/link_clock.h"

namespace hollin::test {

// Timers fire only inside advance(), in the order they fall due.
class FakeClock final : public LinkClock {
 public:
  static constexpr std::int64_t START = 1'700'000'000'000;  // epoch ms at the start

  struct Slot {
    bool active = false;
    std::int64_t due = 0;
    std::chrono::milliseconds every{0};
    bool repeat = false;
    std::function<void()> fire;
  };

  class Timer final : public LinkTimer {
   public:
    explicit Timer(FakeClock& clock) : clock_(clock), slot_(std::make_shared<Slot>()) {
      clock_.slots_.push_back(slot_);
    }
    ~Timer() override { slot_->active = false; }
    void start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) override {
      *slot_ = {true, clock_.now_ + delay.count(), delay, repeat, std::move(fire)};
    }
    void cancel() override { slot_->active = false; }

   private:
    FakeClock& clock_;
    std::shared_ptr<Slot> slot_;
  };

  std::unique_ptr<LinkTimer> make_timer() override { return std::make_unique<Timer>(*this); }
  std::int64_t now_epoch_ms() const override { return now_; }

  void advance(std::chrono::milliseconds by) {
    const std::int64_t until = now_ + by.count();
    for (int fired = 0; fired < 1000; ++fired) {
      std::shared_ptr<Slot> next;
      for (auto& slot : slots_) {
        if (slot->active && slot->due <= until && (!next || slot->due < next->due)) next = slot;
      }
      if (!next) break;
      now_ = next->due;
      auto fire = next->fire;  // the call may restart or cancel its own timer
      if (next->repeat) {
        next->due += std::max<std::int64_t>(next->every.count(), 1);
      } else {
        next->active = false;
      }
      fire();
    }
    now_ = until;
  }

 private:
  std::int64_t now_ = START;
  std::vector<std::shared_ptr<Slot>> slots_;  // kept after their timers die: inactive
};

}  // namespace hollin::test
