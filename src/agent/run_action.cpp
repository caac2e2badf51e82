// run: the print engine in the foreground until SIGTERM, SIGINT or SIGHUP
// (a closed terminal), then an orderly stop; one line
// per event on stderr (a terminal or the journal), systemd told when the
// link is up and, from the main loop, that the loop is alive.
#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/run_output.h"
#include "agent/service_notify.h"
#include "agent/shared_state.h"
#include "core/engine/engine.h"
#include "core/state/log_entry_kind.h"
#include "core/support/console.h"
#include "core/support/glib_ptr.h"
#include "hollin/version.h"

namespace hollin::agent {
namespace {

// One event, one line, with the priority the journal files it under (or the
// time, on a terminal): RunOutput writes through error_line, which escapes a
// line break or other control character in a text from the broker (a job's
// title, a close reason), so nobody can add lines of their own.
const RunOutput& output() {
  static const RunOutput out = RunOutput::for_stderr();
  return out;
}

void event_line(Priority priority, std::string_view text) { output().line(priority, text); }

// A failed job is an error; a link or scan problem a warning.
Priority priority_of(const PrintLog& entry) {
  if (entry.status != "error") return Priority::info;
  return log_entry_kind(entry) == LogEntryKind::job ? Priority::error : Priority::warning;
}

// A job's answer whose text is not "Job '…' …" was never logged (a job
// without an id, a busy or stopping client): its event line is the only one.
// The others are the log entries of its printers, one line each.
bool outcome_is_logged(std::string_view message) { return message.starts_with("Job '"); }

// A GLib source id removed when the scope ends.
class Source {
 public:
  explicit Source(guint id) : id_(id) {}
  ~Source() {
    if (id_ != 0) g_source_remove(id_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

 private:
  guint id_;
};

// Writes the print log's new entries as lines, one per entry. The log is
// capped, so entries are found again by value, not by position. Not every
// entry comes with an event of its own (the link's opening writes several),
// so any event schedules one look at the log once the engine is done.
class LogFollower {
 public:
  explicit LogFollower(AppStateWrapper& state) : state_(state) {
    auto logs = read();
    if (!logs.empty()) last_ = logs.back();
  }
  ~LogFollower() {
    if (pending_ != 0) g_source_remove(pending_);
  }
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  void schedule() {
    if (pending_ == 0) pending_ = g_idle_add(on_idle, this);
  }

  void write_new_entries() {
    auto logs = read();
    auto start = logs.begin();
    if (last_) {
      for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
        if (*it == *last_) {
          start = it.base();
          break;
        }
      }
    }
    for (auto it = start; it != logs.end(); ++it) {
      event_line(priority_of(*it), "log: " + it->status + ": " + it->order_number + " (" +
                                       it->printer_name + "): " + it->message);
    }
    if (!logs.empty()) last_ = logs.back();
  }

 private:
  static gboolean on_idle(gpointer data) {
    auto* self = static_cast<LogFollower*>(data);
    self->pending_ = 0;
    self->write_new_entries();
    return G_SOURCE_REMOVE;
  }

  std::vector<PrintLog> read() {
    auto logs = state_.with_lock([](AppState& s) { return s.print_logs; });
    return logs ? std::move(*logs) : std::vector<PrintLog>{};
  }

  AppStateWrapper& state_;
  std::optional<PrintLog> last_;
  guint pending_ = 0;
};

struct Session {
  GMainLoop* loop = nullptr;
  bool stopping = false;
  bool ready_sent = false;
  int signal_number = 0;
};

gboolean on_stop_signal(gpointer data) {
  auto& session = *static_cast<Session*>(data);
  if (!session.stopping) {
    session.stopping = true;
    g_main_loop_quit(session.loop);
  }
  return G_SOURCE_CONTINUE;  // a second signal during shutdown changes nothing
}

gboolean on_watchdog(gpointer) {
  notify_watchdog();
  return G_SOURCE_CONTINUE;
}

gboolean send_ready(gpointer) {
  notify_ready();
  return G_SOURCE_REMOVE;
}

// READY=1 goes out from an idle callback: the status event of an opened link
// comes before the engine has handed the "register" frame to the link, and
// the idle callback runs after that.
void send_ready_once(Session& session) {
  if (session.ready_sent) return;
  session.ready_sent = true;
  g_idle_add(send_ready, nullptr);
}

}  // namespace

int run() {
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  auto state = load_shared_state();
  auto settings = state->with_lock([](AppState& s) { return s.settings; });
  if (!settings) {
    event_line(Priority::error, settings.error());
    return EXIT_FAILED;
  }
  if (!settings->signed_in()) {
    event_line(Priority::error, "Not signed in: sign in with hollin-agent login first");
    return EXIT_FAILED;
  }
  if (settings->selected_printers.empty()) {
    event_line(Priority::error, "No printer selected: choose one with hollin-agent select NAME");
    return EXIT_FAILED;
  }

  GPtr<GMainLoop> loop(g_main_loop_new(nullptr, FALSE));
  Session session{loop.get()};
  Source on_term(g_unix_signal_add(SIGTERM, on_stop_signal, &session));
  Source on_int(g_unix_signal_add(SIGINT, on_stop_signal, &session));
  Source on_hup(g_unix_signal_add(SIGHUP, on_stop_signal, &session));
  std::optional<Source> watchdog;
  if (auto period = watchdog_period()) {
    watchdog.emplace(g_timeout_add(static_cast<guint>(period->count()), on_watchdog, nullptr));
  }

  // The follower outlives the engine, whose last events may still reach it.
  LogFollower log(*state);
  Engine engine(*state);
  engine.subscribe([&](const EngineEvent& event) {
    log.schedule();
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, StatusChanged>) {
            std::string status(to_string(e.status));
            const std::string reason = e.reason.empty() ? "" : ": " + e.reason;
            const bool trouble = e.status == LinkStatus::error ||
                                 (e.status == LinkStatus::disconnected && !e.reason.empty());
            event_line(trouble ? Priority::warning : Priority::info, "link: " + status + reason);
            notify_status("link " + status + reason);
            // For `status`, which reads it beside the holder's name.
            lock->publish_link(status + reason);
            // Ready once the link is up or its first attempt has failed.
            if (e.status != LinkStatus::connecting) send_ready_once(session);
          } else if constexpr (std::is_same_v<E, Rejected>) {
            event_line(Priority::warning, "rejected: " + e.message);
          } else if constexpr (std::is_same_v<E, JobReceived>) {
            event_line(Priority::info, "job received: " + e.title);
          } else if constexpr (std::is_same_v<E, JobFinished>) {
            if (!outcome_is_logged(e.message)) {
              event_line(e.success ? Priority::info : Priority::error,
                         std::string("job ") + (e.success ? "success" : "error") + ": " + e.title +
                             ": " + e.message);
            }
          }
          // The feed's lines say the same as the lines above, and a job's
          // outcome on each printer, or its trouble later, is its log
          // entry's line.
        },
        event);
  });
  event_line(Priority::info,
             "hollin-agent " HOLLIN_VERSION " started; signed in as " + settings->broker_client_id);
  engine.start();
  if (engine.snapshot().status != LinkStatus::connecting) send_ready_once(session);

  g_main_loop_run(loop.get());

  notify_stopping();
  event_line(Priority::info, "stopping: closing the link and finishing running jobs");
  bool clean = engine.shutdown(STOP_BOUND);
  log.write_new_entries();
  if (!clean) {
    event_line(Priority::warning, "stopped with jobs still running after 30 s");
    // Those jobs still use the state until the process ends.
    (void)state.release();
    return EXIT_FAILED;
  }
  event_line(Priority::info, "stopped");
  return EXIT_OK;
}

}  // namespace hollin::agent
