#pragma once
// What the engine tells its hosts: the link's status, the activity feed's
// lines and the outcome of jobs, as typed events. JSON is made only where a
// page needs it (`to_json`).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/printing/printer_trouble.h"
#include "core/state/models.h"
#include "core/support/json.h"

namespace hollin {

// The link as a view shows it: "disconnected" (Offline), "connecting",
// "connected" (Online), "error" (Offline, after a rejection or a socket error).
// While offline with credentials the engine also says why (`reason`) and when
// it tries again (`retry_at_ms`, wall-clock epoch milliseconds, so a view
// loaded in the middle of the wait counts down from the right place).
enum class LinkStatus { disconnected, connecting, connected, error };
std::string_view to_string(LinkStatus status);

// One line of the dashboard's activity feed; kind is "print", "success",
// "error" or "info", time the local time of day ("3:04:05 PM"). The id, given
// by the feed and never reused while it runs, lets a view replace the line
// in place when it changes.
struct ActivityItem {
  std::string kind;
  std::string text;
  std::string time;
  std::uint64_t id = 0;
  bool operator==(const ActivityItem&) const = default;
};

inline constexpr std::size_t MAX_ACTIVITY_ITEMS = 20;

// "12:00:05 AM", "3:07:45 PM": the feed's time of day.
std::string activity_time(const std::tm& local);

// The link's status changed; `reason` and `retry_at_ms` as in EngineSnapshot.
struct StatusChanged {
  LinkStatus status = LinkStatus::disconnected;
  std::string reason;
  std::int64_t retry_at_ms = 0;
};
// A line was added to the feed.
struct ActivityAdded {
  ActivityItem item;
};
// A line of the feed changed in place (a job sent to a printer turned out
// printed, or stopped); it keeps its place and its time.
struct ActivityChanged {
  ActivityItem item;
};
// The printed-today counter changed: paper came out of one more job.
struct PrintedCountChanged {
  std::uint64_t printed_today = 0;
};
// The print log changed.
struct LogsChanged {};
// The broker refused us (a toast).
struct Rejected {
  std::string message;
};
// A print_job arrived; its id is kept as the broker wrote it (JSON text).
struct JobReceived {
  std::string job_id_json;
  std::string title;
};
// A job's outcome is known: the printers took it, or it failed.
// `printed_today` is the counter as it is then; a job on a real queue counts
// later, once its paper is out (PrintedCountChanged).
struct JobFinished {
  std::string job_id_json;
  std::string title;
  bool success = false;
  std::string message;
  std::uint64_t printed_today = 0;
};
// The printers' marks changed (a CUPS job followed after its submission
// stopped, was held too long, canceled or aborted; or the printer works again).
struct PrinterAlertsChanged {
  std::map<std::string, std::string> alerts;
};

// The printers were registered with the broker ("register" went out).
struct PrintersRegistered {
  std::size_t count = 0;
};
// The printer watch found a change: the printers as the broker is told of
// them, and what troubles them in plain words, by queue id.
struct PrintersChanged {
  std::vector<PrinterInfo> printers;
  std::map<std::string, PrinterNote> notes;
};

using EngineEvent =
    std::variant<StatusChanged, ActivityAdded, LogsChanged, Rejected, JobReceived, JobFinished,
                 PrinterAlertsChanged, ActivityChanged, PrintedCountChanged, PrintersRegistered,
                 PrintersChanged>;
using EngineListener = std::function<void(const EngineEvent&)>;

// An event as a page receives it, by name:
//   engine_status    {"status": "connected"}                  the link's status changed
//                    {"status": "disconnected", "reason": "Connection lost",
//                     "retry_at_ms": <epoch ms>}              ... offline, and why
//   engine_activity  {"id","kind","text","time"}              a line was added to the feed
//   engine_logs      {}                                       the print log changed
//   engine_rejected  {"message": "..."}                       the broker refused us
//   engine_job_received {"job_id": <as received>, "title"}    a print_job arrived
//   engine_job_finished {"job_id", "title", "status": "success"|"error",
//                        "message", "printed_today"}          a job's outcome is known
//   engine_printer_alerts {"<printer>": "<reason>", ...}      the printers' marks changed
//   engine_activity_changed {"id","kind","text","time"}       the line with that id changed
//   engine_printed_today {"printed_today": <count>}           the counter changed
//   engine_printers_registered {"count": 2}                   "register" went out
//   engine_printers  {"printers": [PrinterInfo, ...],
//                     "notes": {"<queue id>": {"reason", "advice"}}}  the printers changed
struct EngineEventJson {
  std::string_view name;
  Json payload;
};
EngineEventJson to_json(const EngineEvent& event);

}  // namespace hollin
