#pragma once
// The state a dashboard shows besides the link: the activity feed (newest
// first, at most MAX_ACTIVITY_ITEMS), the printed-today counter, and the
// listeners every engine event goes to.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine_events.h"

namespace hollin {

class EngineFeed {
 public:
  // Listeners are called in subscription order; the id unsubscribes.
  std::uint64_t subscribe(EngineListener listener);
  void unsubscribe(std::uint64_t id);
  // To every listener; one may unsubscribe while it is called.
  void emit(const EngineEvent& event);

  // Adds a line stamped with the local time of day and announces it; its id.
  std::uint64_t add_activity(std::string kind, std::string text);
  // Changes the line `id` where it is (ActivityChanged), keeping its time; a
  // line gone from the feed since comes back on top, stamped anew, under the
  // same id (ActivityAdded).
  void change_activity(std::uint64_t id, std::string kind, std::string text);
  std::vector<ActivityItem> activity() const { return {activity_.begin(), activity_.end()}; }

  // One more job printed (PrintedCountChanged); the new count.
  std::uint64_t count_printed();
  std::uint64_t printed_today() const { return printed_today_; }

 private:
  void push(ActivityItem item);

  std::vector<std::pair<std::uint64_t, EngineListener>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::uint64_t next_item_ = 1;
  std::deque<ActivityItem> activity_;
  std::uint64_t printed_today_ = 0;
};

}  // namespace hollin
