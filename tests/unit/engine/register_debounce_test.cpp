// At most one "register" per gap, with the time handed in.
#include "core/engine/register_debounce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hollin {
namespace {

using std::chrono::milliseconds;

// Each step at a time in ms from the start: a "register" sent, a change seen
// (with the wait the debounce answers), or the link going down.
struct Step {
  enum Kind { sent, change, drop } kind;
  int at_ms;
  int wait_ms = 0;       // for a change: what it must answer
  bool waiting = false;  // afterwards
};

TEST(RegisterDebounce, ChangesGoAtOnceOrWhenTheGapIsUp) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a change before any register goes at once", {{Step::change, 0, 0, false}}},
      {"a change long after the last register goes at once",
       {{Step::sent, 0}, {Step::change, 7000, 0, false}}},
      {"exactly at the gap goes at once", {{Step::sent, 0}, {Step::change, 5000, 0, false}}},
      {"within the gap it waits for the rest of it",
       {{Step::sent, 1000}, {Step::change, 2500, 3500, true}}},
      {"a second change waits with the first",
       {{Step::sent, 0}, {Step::change, 1000, 4000, true}, {Step::change, 4999, 1, true}}},
      {"the register sent when the gap is up ends the wait and starts a new gap",
       {{Step::sent, 0},
        {Step::change, 100, 4900, true},
        {Step::sent, 5000, 0, false},
        {Step::change, 6000, 4000, true}}},
      {"a page scan's register counts as one",
       {{Step::sent, 0}, {Step::sent, 8000}, {Step::change, 9000, 4000, true}}},
      {"a lost link drops the wait, not the gap",
       {{Step::sent, 0},
        {Step::change, 1000, 4000, true},
        {Step::drop, 2000, 0, false},
        {Step::change, 3000, 2000, true}}},
  };
  const auto start = RegisterDebounce::TimePoint{} + std::chrono::hours(1);
  for (const Case& c : cases) {
    RegisterDebounce debounce;
    for (const Step& step : c.steps) {
      const auto now = start + milliseconds(step.at_ms);
      switch (step.kind) {
        case Step::sent:
          debounce.sent(now);
          break;
        case Step::change:
          EXPECT_EQ(debounce.change(now), milliseconds(step.wait_ms))
              << c.name << " at " << step.at_ms;
          break;
        case Step::drop:
          debounce.drop();
          break;
      }
      EXPECT_EQ(debounce.waiting(), step.waiting) << c.name << " at " << step.at_ms;
    }
  }
}

}  // namespace
}  // namespace hollin
