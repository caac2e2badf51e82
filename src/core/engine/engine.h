#pragma once
// The print engine: the broker link (a WebSocket on the host's GLib main
// context), the execution of the jobs it pushes, the job journal that keeps a
// job from printing twice, and the state a view shows (link status, activity
// feed, printed-today counter). Hosts (the desktop app, the headless agent)
// construct it over the shared state holder, start it, hand it to the
// commands (whose settings saves and printer scans tell it), subscribe to its
// events and stop it with shutdown(STOP_BOUND); none of this needs GTK.
//
// Threading: every member is called on the thread that iterates the engine's
// main context, and listeners and the notifier are called there too. Jobs run
// on the worker pool; their outcome comes back to the main context.
//
// Inside, this front object wires five parts: LinkSupervisor (the link, its
// retries, heartbeat and status), Registration (the printer scan and
// "register"), PrinterWatch (a printer scan every 30 s while started),
// JobRunner (jobs, journal, follow-up) and EngineFeed (activity, counter,
// listeners).
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine_events.h"
#include "core/engine/engine_notices.h"
#include "core/engine/job_runner.h"
#include "core/engine/printer_watch.h"
#include "core/engine/registration.h"
#include "core/printing/job_stall.h"
#include "core/printing/job_verdict.h"
#include "core/state/models.h"
#include "core/support/json.h"

namespace hollin {

class AppStateWrapper;
class WorkerPool;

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
  // Queue id -> what troubles the printer now, as the printer watch last saw it.
  std::map<std::string, PrinterNote> printer_notes;
};
// {"status","client_id","printers","activity":[{"id","kind","text","time"}],"printed_today",
//  "printer_alerts":{"<printer>":"<reason>"},"max_activity_items",
//  "printer_notes":{"<queue id>":{"reason","advice"}}}, plus "reason" and
// "retry_at_ms" when the engine has them. "max_activity_items" is the feed's length, so a
// page trims its own copy of the feed the same way.
Json to_json(const EngineSnapshot& snapshot);

struct EngineTiming {
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds pong_timeout{10000};
  std::chrono::milliseconds reconnect_delay{5000};
  std::chrono::milliseconds longest_reconnect_delay{60000};
  std::chrono::milliseconds rejected_reconnect_delay{60000};
  std::chrono::milliseconds handshake_timeout{14000};
  // How often the CUPS jobs handed to real queues are asked about, while any are.
  std::chrono::milliseconds follow_interval{5000};
  // A followed job not completed by then is reported once (job_stall.h).
  std::chrono::seconds job_stall_limit = hollin::job_stall_limit();
  // The link down this long while it should be up is told once (engine_notices.h).
  std::chrono::milliseconds offline_notice = hollin::offline_notice_delay();
  // How often the printer watch scans while the engine is started.
  std::chrono::milliseconds printer_scan_interval{30000};
};

inline constexpr std::size_t MAX_FRAME_BYTES = std::size_t{256} * 1024 * 1024;

// How long a host's stop gives running work to finish and report: a download
// without a time-out or a wedged scheduler must not keep the program from
// ending. The agent's systemd unit leaves room above it (TimeoutStopSec).
inline constexpr std::chrono::milliseconds STOP_BOUND = std::chrono::seconds(30);
// After the bound, how long the cancelled jobs get to come back and be
// answered (a download ends within a second; a CUPS submission in progress
// is waited for this long). The unit's TimeoutStopSec covers both.
inline constexpr std::chrono::milliseconds CANCEL_WAIT = std::chrono::seconds(5);

struct EngineOptions {
  // The context the link and the timers attach to; null = the thread-default
  // context at construction (the global default one in a plain program).
  GMainContext* main_context = nullptr;
  EngineTiming timing;
  // Largest incoming frame. libsoup will not read past it: a larger frame
  // closes the link (close code 1009, "message too big") before any of it is
  // seen, so the job in it is never answered. The engine logs "A print job
  // was refused: the broker sent a message larger than the <limit> limit"
  // and reconnects as after any lost link; the broker may send it again.
  std::size_t max_frame_bytes = MAX_FRAME_BYTES;
  // The job journal; empty = "jobs.json" next to the state file.
  std::filesystem::path journal_path;
  // The broker address without query; empty = endpoints::broker_url().
  std::string broker_url;
  // Puts a notice on the desktop; called only while the settings enable
  // notifications (engine_notices.h says which notices there are).
  JobNotifier notify;
  // The scheduler's answers about followed jobs; tests count them.
  JobWatchQueries follow_queries;
  // The printers to register; empty = CUPS (enumerate_printers). Called on
  // a worker thread.
  std::function<ScanResult()> list_printers;
  // The printer watch's scan, called on a worker thread; empty = CUPS
  // (query_printers).
  PrinterScan watch_printers;
  // Where jobs, scans and token reads run, and what shutdown() drains; null =
  // the process's pool (worker_pool()).
  WorkerPool* workers = nullptr;
  // How many jobs run at once on the workers and how many may wait.
  JobQueueLimits job_queue;
  // A uniform draw from [0, 1) that spreads the link's retry delays; empty =
  // a generator seeded once per process.
  std::function<double()> link_random;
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
  // The printer watch starts, until shutdown().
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

  // The one way a host stops the engine, in this order:
  //  1. stops taking jobs (a job arriving now, and every job waiting for a
  //     worker, is answered "The client is shutting down") and stops
  //     following CUPS jobs;
  //  2. closes the worker pool to new work;
  //  3. iterates the main context until no job is running and the pool has
  //     nothing queued or running, or `bound` has passed;
  //  4. cancels the jobs still running (their downloads end) and iterates up
  //     to CANCEL_WAIT more while they come back and are answered;
  //  5. drains the pool by that deadline (queued tasks it cannot start are
  //     discarded, running ones are left to finish);
  //  6. closes the link with 1000 "Client shutting down" (waiting up to 2 s
  //     more for the close) and retires it.
  // True when nothing was left running or discarded. The state holder must
  // outlive any task still running after a false return.
  // Every host stops with STOP_BOUND.
  bool shutdown(std::chrono::milliseconds bound = STOP_BOUND);

  EngineSnapshot snapshot() const;

  // Listeners are called in subscription order; the id unsubscribes. A host
  // that hands events to a page turns them into JSON with to_json(EngineEvent).
  std::uint64_t subscribe(EngineListener listener);
  void unsubscribe(std::uint64_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hollin
