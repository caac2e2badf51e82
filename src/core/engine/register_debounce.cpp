/*
 * Decides from the times handed in alone; the caller keeps the timer.
 */
#include "core/engine/register_debounce.h"

namespace hollin {

void RegisterDebounce::sent(TimePoint now) {
  last_sent_ = now;
  waiting_ = false;
}

std::chrono::milliseconds RegisterDebounce::change(TimePoint now) {
  if (!last_sent_ || now - *last_sent_ >= gap_) {
    waiting_ = false;
    return std::chrono::milliseconds::zero();
  }
  waiting_ = true;
  // Rounded up so the wait never ends early: 0.3 ms left gives 1 ms, not the zero that means send
  // now.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*last_sent_ + gap_ - now);
  return left;
}

}  // namespace hollin
