// What the desktop is told while nobody looks at the window: the link's
// outages on a clock moved by hand, failed jobs, the user's setting, and the
// tray's line.
#include "core/engine/engine_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_link_clock.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// The expected texts below say "2 minutes", so this value and those strings have to change
// together.
constexpr auto DELAY = 120s;

// One thing that happens to the notices: an event, time passing, the user's
// setting changing or the engine stopping.
struct Step {
  // The helpers below each set one field and leave the others at defaults that do nothing: no
  // event, a wait of zero, no change of setting, no stop. The test loop can therefore apply the
  // fields of a step without asking which kind it is.
  std::optional<EngineEvent> event;
  std::chrono::milliseconds wait{0};
  std::optional<bool> enable;
  bool stop = false;
};

Step status(LinkStatus link, std::string reason = {}) {
  Step step;
  step.event = StatusChanged{link, std::move(reason), 0};
  return step;
}
Step wait(std::chrono::milliseconds by) {
  Step step;
  step.wait = by;
  return step;
}
Step enable(bool on) {
  Step step;
  step.enable = on;
  return step;
}
Step finished(std::string id, std::string title, bool success, std::string message) {
  Step step;
  step.event = JobFinished{std::move(id), std::move(title), success, std::move(message), 0};
  return step;
}
Step stop() {
  Step step;
  step.stop = true;
  return step;
}

// A whole notice on one line, so a failing case shows every field.
std::string line(const Notice& n) {
  // The table is indexed by the enum's numeric value, so it has to list the names in the order of
  // NoticePriority, starting from low at 0. A new priority needs an entry here, or the index runs
  // past the end.
  static constexpr const char* PRIORITIES[] = {"low", "normal", "high", "urgent"};
  return n.id + " | " + PRIORITIES[static_cast<int>(n.priority)] + " | " + n.title + " | " + n.body;
}

// The reason appears twice, in the title and in the body, so a case with another reason spells out
// its own full line.
const std::string REFUSED_NOTICE =
    "link | urgent | Corvanta is offline: Connection refused | No connection to the service for "
    "2 minutes (Connection refused). New print jobs wait there until Corvanta is back online.";
const std::string BACK_NOTICE =
    "link | normal | Corvanta is back online | Print jobs are received again.";

// A refused attempt as the engine says it: connecting, the error, the close
// that schedules the retry.
std::vector<Step> refused_attempt(std::chrono::milliseconds then_wait) {
  // The three events fall on the same instant of the fake clock; time moves just in the last step.
  // The argument is thus the gap between the start of this attempt and whatever follows it.
  return {status(LinkStatus::connecting), status(LinkStatus::error, "Connection refused"),
          status(LinkStatus::disconnected, "Connection refused"), wait(then_wait)};
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An empty list in shown is a real expectation: the steps must produce no notice at all.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> shown;
};

TEST(EngineNotices, OutagesAndFailedJobs) {
  // In the first case the waits are 60 s and 59 s, which makes 119 s and no notice yet; the third
  // attempt's 1 s reaches 120 s and the offline notice appears. The 660 s of further attempts add
  // nothing, and the connection adds one return notice. So the outage is timed from its first
  // attempt, and a retry does not restart the count. The cases that stop at DELAY - 1s and then
  // wait an hour show that the pending notice was really dropped, not just not due yet.
  const Case cases[] = {
      {"refused for two minutes: told once, however many attempts; back online once",
       joined({refused_attempt(60s),
               refused_attempt(59s),
               refused_attempt(1s),
               refused_attempt(60s),
               refused_attempt(600s),
               {status(LinkStatus::connected)}}),
       {REFUSED_NOTICE, BACK_NOTICE}},
      {"back a second before the delay: nothing at all",
       joined({{status(LinkStatus::connected)},
               refused_attempt(DELAY - 1s),
               {status(LinkStatus::connected), wait(1h)}}),
       {}},
      {"a start that never connects counts from the first attempt",
       {status(LinkStatus::connecting), wait(DELAY)},
       {"link | urgent | Corvanta is offline: Cannot connect | No connection to the service for "
        "2 minutes (Cannot connect). New print jobs wait there until Corvanta is back online."}},
      {"the latest reason is named",
       joined({refused_attempt(60s),
               {status(LinkStatus::connecting), status(LinkStatus::error, "Host not found"),
                wait(60s)}}),
       {"link | urgent | Corvanta is offline: Host not found | No connection to the service for "
        "2 minutes (Host not found). New print jobs wait there until Corvanta is back online."}},
      {"signed out while down: the wait ends, no notice and no back online",
       joined({refused_attempt(DELAY - 1s),
               {status(LinkStatus::disconnected), wait(1h), status(LinkStatus::connecting),
                status(LinkStatus::connected)}}),
       {}},
      {"each outage after a return is told again",
       joined({refused_attempt(DELAY),
               {status(LinkStatus::connected)},
               refused_attempt(DELAY),
               {status(LinkStatus::connected)}}),
       {REFUSED_NOTICE, BACK_NOTICE, REFUSED_NOTICE, BACK_NOTICE}},
      {"notifications off during the outage: no back online once they are on",
       joined({{enable(false)},
               refused_attempt(DELAY),
               {enable(true), status(LinkStatus::connected)}}),
       {}},
      {"notifications off at the return: the outage was told, the return is not",
       joined({refused_attempt(DELAY), {enable(false), status(LinkStatus::connected)}}),
       {REFUSED_NOTICE}},
      {"a stopping engine tells nothing more",
       joined({refused_attempt(DELAY - 1s),
               {stop(), wait(1h)},
               {finished("7", "Order #7", false, "The client is shutting down")}}),
       {}},
      {"a failed job is named with its reason, under its own id; a printed one is not",
       {finished("\"o-12\"", "Order #12", false, "Printer 'Kitchen' not found"),
        finished("13", "Order #13", true, "Job 'Order #13' printed successfully on Counter"),
        finished("14", "", false, "Invalid print job: missing field `title`")},
       {"job-o-12 | high | Order #12 was not printed | Printer 'Kitchen' not found",
        "job-14 | high | A print job was not printed | Invalid print job: missing field `title`"}},
      {"a failed job while notifications are off: nothing",
       {enable(false), finished("15", "Order #15", false, "Printer 'Kitchen' not found")},
       {}},
  };
  for (const Case& c : cases) {
    // Clock, setting and result list are new for each case, so an outage left open by one case
    // cannot reach the next.
    FakeClock clock;
    bool enabled = true;
    std::vector<std::string> shown;
    // The setting is passed as a function that reads a local by reference. A step can therefore
    // flip it after construction, and the notices see the value that holds at the moment they ask.
    EngineNotices notices(
        clock, DELAY, [&] { return enabled; },
        [&](const Notice& notice) { shown.push_back(line(notice)); });
    for (const Step& step : c.steps) {
      // The setting and the stop are applied before the event, and the clock moves last, so an
      // event in the same step would already meet the new setting and its time would pass after
      // it.
      if (step.enable) enabled = *step.enable;
      if (step.stop) notices.stop();
      if (step.event) notices.on_event(*step.event);
      clock.advance(step.wait);
    }
    // Comparing the whole list checks the order and the number of notices too, so one told twice
    // fails the case.
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(EngineNotices, OtherPartsNoticesFollowTheSettingAndTheStop) {
  FakeClock clock;
  bool enabled = false;
  std::vector<std::string> shown;
  EngineNotices notices(
      clock, DELAY, [&] { return enabled; },
      [&](const Notice& notice) { shown.push_back(line(notice)); });
  // The same notice is sent three times: with the setting off, with it on, and after the stop.
  // Just the middle one may be shown, and the first is not kept back and delivered once the
  // setting is on.
  const Notice arrived{"job-1", "Corvanta", "New print job: Order #1", NoticePriority::normal};
  notices.send(arrived);
  enabled = true;
  notices.send(arrived);
  notices.stop();
  notices.send(arrived);
  EXPECT_EQ(shown, std::vector<std::string>{"job-1 | normal | Corvanta | New print job: Order #1"});
}

TEST(EngineNotices, JobIdsAndTheTrayLine) {
  // The id arrives as JSON text. A string loses its quotes, a number keeps its digits as written
  // (12.50 does not become 12.5), and an empty string leaves the bare prefix.
  const std::pair<const char*, const char*> ids[] = {
      {"\"order-7\"", "job-order-7"}, {"12", "job-12"}, {"12.50", "job-12.50"}, {"\"\"", "job-"}};
  for (const auto& [json, id] : ids) EXPECT_EQ(job_notice_id(json), id) << json;

  struct Summary {
    LinkStatus status;
    const char* reason;
    std::size_t printers;
    bool signed_in;
    const char* text;
  };
  // After "Offline: " a reason starts in lower case, as in "connection refused", but "HTTP 503"
  // keeps its capitals, and in "Rejected: Unknown client" just the first word changes. The last
  // row shows that being signed out wins even over a connected link with printers.
  const Summary summaries[] = {
      {LinkStatus::connected, "", 2, true, "Online · 2 printers"},
      {LinkStatus::connected, "", 1, true, "Online · 1 printer"},
      {LinkStatus::connected, "", 0, true, "Online · 0 printers"},
      {LinkStatus::connecting, "", 2, true, "Connecting…"},
      {LinkStatus::disconnected, "Connection refused", 2, true, "Offline: connection refused"},
      {LinkStatus::error, "HTTP 503", 2, true, "Offline: HTTP 503"},
      {LinkStatus::error, "Rejected: Unknown client", 0, true, "Offline: rejected: Unknown client"},
      {LinkStatus::disconnected, "", 0, true, "Offline"},
      {LinkStatus::disconnected, "", 0, false, "Signed out"},
      {LinkStatus::connected, "", 2, false, "Signed out"},
  };
  for (const Summary& s : summaries) {
    EXPECT_EQ(link_summary(s.status, s.reason, s.printers, s.signed_in), s.text) << s.text;
  }
}

TEST(EngineNotices, OfflineDelayIsTwoMinutesUnlessAWholeNumberOfSecondsIsSet) {
  // The accepted range is 1 to 86400, one day: 86400 is taken, while 0 and 86401 fall back to 120
  // s. So do an unset or empty variable, a negative number and digits followed by a unit, as in
  // "6s", which is not read as 6.
  const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 120s}, {"6", 6s},       {"86400", 86400s}, {"", 120s},
      {"0", 120s},          {"86401", 120s}, {"6s", 120s},      {"-6", 120s},
  };
  for (const auto& [value, delay] : cases) {
    // The variable changes on each turn of the loop, so the delay has to be read from the
    // environment at each call; a value remembered from the first call would fail the second case.
    test::ScopedEnv env("HOLLIN_OFFLINE_NOTICE_SECONDS", value);
    EXPECT_EQ(offline_notice_delay(), delay) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace hollin
