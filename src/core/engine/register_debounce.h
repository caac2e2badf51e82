#pragma once
// At most one "register" per gap: the broker is told of a printer change at
// once when the last "register" (at the link's open, after a page's scan or
// a watched change) is older than the gap, and otherwise when the gap is up,
// with the newest list then. Time is handed in, so tests need no clock.
#include <chrono>
#include <optional>

namespace hollin {

inline constexpr std::chrono::milliseconds REGISTER_GAP{5000};

class RegisterDebounce {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit RegisterDebounce(std::chrono::milliseconds gap = REGISTER_GAP) : gap_(gap) {}

  // A "register" went out at `now`; nothing waits any more.
  void sent(TimePoint now);
  // A change to tell the broker, seen at `now`: zero when it may go now,
  // otherwise how long it waits (a change seen while one waits waits with
  // it, and is sent with it).
  std::chrono::milliseconds change(TimePoint now);
  // A change waits for the gap to be up.
  bool waiting() const { return waiting_; }
  // The link went down: the waiting change has no one to go to.
  void drop() { waiting_ = false; }

 private:
  std::chrono::milliseconds gap_;
  std::optional<TimePoint> last_sent_;
  bool waiting_ = false;
};

}  // namespace hollin
