#pragma once
// The print engine: the broker link (a WebSocket on the host's GLib main
// context), the execution of the jobs it pushes, the job journal that keeps a
// job from printing twice, and the state a view shows (link status, activity
// feed, printed-today counter). Hosts (the desktop app, the headless agent)
// construct it over the shared state holder, start it, tell it when the
// settings changed, and subscribe to its events; none of this needs GTK.
//
// Threading: every member is called on the thread that iterates the engine's
// main context, and listeners and the notifier are called there too. Jobs run
// on the worker pool; their outcome comes back to the main context.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/job_verdict.h"
#include "core/state/models.h"
#include "core/support/json.h"

namespace hollin {

class AppStateWrapper;

// The link as a view shows it: "disconnected" (Offline), "connecting",
// "connected" (Online), "error" (Offline, after a rejection or a socket error).
// While offline with credentials the engine also says why (`reason`) and when
// it tries again (`retry_at_ms`, wall-clock epoch milliseconds, so a view
// loaded in the middle of the wait counts down from the right place).
enum class LinkStatus { disconnected, connecting, connected, error };
std::string_view to_string(LinkStatus status);

// One line of the dashboard's activity feed; kind is "print", "success",
// "error" or "info", time the local time of day ("3:04:05 PM").
struct ActivityItem {
  std::string kind;
  std::string text;
  std::string time;
  bool operator==(const ActivityItem&) const = default;
};

inline constexpr std::size_t MAX_ACTIVITY_ITEMS = 20;

// "12:00:05 AM", "3:07:45 PM": the feed's time of day.
std::string activity_time(const std::tm& local);

// What a view needs to draw the dashboard after a (re)load. The feed and the
// counter live as long as the engine.
struct EngineSnapshot {
  LinkStatus status = LinkStatus::disconnected;
  // "Rejected: <broker's message>" or "Connection lost"; empty while connected
  // or connecting, and when offline for want of credentials or a printer.
  std::string reason;
  std::int64_t retry_at_ms = 0;        // 0: no retry pending
  std::string client_id;               // of the current or last connection
  std::vector<PrinterInfo> printers;   // the list last registered with the broker
  std::vector<ActivityItem> activity;  // newest first, at most MAX_ACTIVITY_ITEMS
  std::uint64_t printed_today = 0;
  // Printer name -> why its last job did not end well, until it works again.
  std::map<std::string, std::string> printer_alerts;
};
// {"status","client_id","printers","activity":[{"kind","text","time"}],"printed_today",
//  "printer_alerts":{"<printer>":"<reason>"}}, plus "reason" and "retry_at_ms" when the
// engine has them.
Json to_json(const EngineSnapshot& snapshot);

// Events, by name; the payload is JSON so a host can hand it to a page as is.
//   engine_status    {"status": "connected"}                  the link's status changed
//                    {"status": "disconnected", "reason": "Connection lost",
//                     "retry_at_ms": <epoch ms>}              ... offline, and why
//   engine_activity  {"kind","text","time"}                   a line was added to the feed
//   engine_logs      {}                                       the print log changed
//   engine_rejected  {"message": "..."}                       the broker refused us (a toast)
//   engine_job_received {"job_id": <as received>, "title"}    a print_job arrived
//   engine_job_finished {"job_id", "title", "status": "success"|"error",
//                        "message", "printed_today"}          a job's outcome is known
//   engine_printer_alerts {"<printer>": "<reason>", ...}      the printers' marks changed
//                         (a CUPS job followed after its submission stopped, was held
//                         too long, canceled or aborted; or the printer works again)
enum class EngineEventKind {
  status,
  activity,
  logs,
  rejected,
  job_received,
  job_finished,
  printer_alerts
};
struct EngineEvent {
  EngineEventKind kind;
  std::string_view name;  // "engine_status", ... as above
  Json payload;
};
using EngineListener = std::function<void(const EngineEvent&)>;

// Desktop notification, when the settings enable them: title "Corvanta", body
// "New print job: " + the job's title for a received job, or the log entry of
// a submitted job that did not end well.
using JobNotifier = std::function<void(std::string_view title, std::string_view body)>;

struct EngineTiming {
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds pong_timeout{10000};
  std::chrono::milliseconds reconnect_delay{5000};
  std::chrono::milliseconds rejected_reconnect_delay{60000};
  // How often the CUPS jobs handed to real queues are asked about, while any are.
  std::chrono::milliseconds follow_interval{5000};
};

inline constexpr std::size_t MAX_FRAME_BYTES = std::size_t{256} * 1024 * 1024;

// A printer scan: the printers, or why they could not be listed.
using ScanResult = std::expected<std::vector<PrinterInfo>, std::string>;

struct EngineOptions {
  // The context the link and the timers attach to; null = the thread-default
  // context at construction (the global default one in a plain program).
  GMainContext* main_context = nullptr;
  EngineTiming timing;
  // Largest incoming frame; a larger print_job is answered with an "error"
  // print_status instead of closing the link.
  std::size_t max_frame_bytes = MAX_FRAME_BYTES;
  // The job journal; empty = "jobs.json" next to the state file.
  std::filesystem::path journal_path;
  // The broker address without query; empty = endpoints::broker_url().
  std::string broker_url;
  JobNotifier notify;
  // The scheduler's answers about followed jobs; tests count them.
  JobWatchQueries follow_queries;
  // The printers to register; empty = CUPS (enumerate_printers). Called on
  // a worker thread.
  std::function<ScanResult()> list_printers;
};

class Engine {
 public:
  Engine(AppStateWrapper& state, EngineOptions options = {});
  ~Engine();  // stop() without waiting for running jobs
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Connection decision from the stored settings: with a client id and at
  // least one selected printer the link opens (an equal link already open or
  // opening is kept); otherwise it is closed and the status is "disconnected".
  void start();
  // The same decision after a sign-in, sign-out or settings save: changed
  // credentials replace the link, equal ones leave it alone.
  void restart();
  // Closes the link quietly (no log entry, no reconnect).
  void stop();
  // While offline with credentials and a selected printer: drops the pending
  // retry (and a link the broker refused but kept open) and connects at once.
  // Otherwise an error text saying why not.
  std::expected<void, std::string> reconnect_now();
  // A fresh printer scan: sent as "register" when the link is open.
  void printers_scanned(std::vector<PrinterInfo> printers);

  // Stops taking jobs, waits (iterating the main context) up to `bound` for
  // running jobs to finish and report, then closes the link cleanly. True
  // when no job was left running. The state holder must outlive any job still
  // running after a false return.
  bool shutdown(std::chrono::milliseconds bound = std::chrono::seconds(30));

  EngineSnapshot snapshot() const;

  // Listeners are called in subscription order; the id unsubscribes.
  std::uint64_t subscribe(EngineListener listener);
  void unsubscribe(std::uint64_t id);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hollin
