#pragma once
// What the engine tells the desktop while nobody looks at the window: a job
// arrived, a job was not printed, a printer stopped, the link has been down
// for a while and is back. Each notice has an id (a later notice with the
// same id replaces the shown one) and a priority; the host only shows them.
// The policy runs on the engine's events and a LinkClock, so it is tested on
// a clock moved by hand.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/engine_events.h"
#include "core/engine/link_clock.h"

namespace hollin {

enum class NoticePriority { low, normal, high, urgent };

struct Notice {
  std::string id;  // "link", "job-<job id>", "printer-<name>"
  std::string title;
  std::string body;
  NoticePriority priority = NoticePriority::normal;
  bool operator==(const Notice&) const = default;
};

// Shows one notice on the desktop.
using JobNotifier = std::function<void(const Notice& notice)>;

// How long the link may be down, while it should be up, before the user
// hears of it: two minutes, or HOLLIN_OFFLINE_NOTICE_SECONDS when it holds a
// whole number from 1 to 86400 (tests shorten the wait with it).
inline constexpr std::chrono::seconds DEFAULT_OFFLINE_NOTICE_DELAY{120};
std::chrono::milliseconds offline_notice_delay();

// "job-order-7" for "\"order-7\"", "job-12" for "12": the id of a job's notices.
std::string job_notice_id(std::string_view job_id_json);

// The link's state in a few words, as a tray shows it: "Online · 2 printers"
// (the printers registered), "Offline: connection refused" (the engine's
// reason), "Offline", "Connecting…", "Signed out" (no credentials).
std::string link_summary(LinkStatus status, std::string_view reason, std::size_t printers,
                         bool signed_in);

class EngineNotices {
 public:
  // `enabled` reads the user's setting at each notice; `show` puts it on the desktop.
  EngineNotices(LinkClock& clock, std::chrono::milliseconds offline_delay,
                std::function<bool()> enabled, JobNotifier show);
  EngineNotices(const EngineNotices&) = delete;
  EngineNotices& operator=(const EngineNotices&) = delete;

  // Fed every engine event, in order.
  void on_event(const EngineEvent& event);
  // A notice from another part of the engine (a new job, a followed job's trouble).
  void send(const Notice& notice);
  // From now on nothing is shown (the engine is shutting down: the jobs it
  // refuses then are no news to the user who asked it to stop).
  void stop();

 private:
  void on_status(const StatusChanged& status);
  void offline_for_long();

  LinkClock& clock_;
  std::chrono::milliseconds offline_delay_;
  std::function<bool()> enabled_;
  JobNotifier show_;
  std::unique_ptr<LinkTimer> offline_timer_;
  bool down_ = false;          // down while it should be up; the timer runs or ran
  bool told_offline_ = false;  // the offline notice was shown for this outage
  std::string reason_;         // the last reason the link gave while down
  bool stopped_ = false;
};

}  // namespace hollin
