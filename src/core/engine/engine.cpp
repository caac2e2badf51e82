#include "core/engine/engine.h"

#include <ctime>
#include <deque>
#include <optional>
#include <set>
#include <utility>

#include "core/account/endpoints.h"
#include "core/engine/broker_frames.h"
#include "core/engine/broker_link.h"
#include "core/engine/job_follow.h"
#include "core/engine/job_journal.h"
#include "core/printing/print_job.h"
#include "core/printing/printer.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/main_loop.h"
#include "core/support/main_timer.h"
#include "core/support/worker_pool.h"

namespace hollin {
namespace {

constexpr std::string_view CLOUD_SERVER = "Cloud Server";
constexpr std::string_view CLOUD_CONNECTION = "Cloud Connection";
// Why the link is down, as the status card says it: a failed attempt and a
// lost link look the same to the user.
constexpr std::string_view CONNECTION_LOST = "Connection lost";
constexpr std::string_view REJECTED_PREFIX = "Rejected: ";

std::int64_t now_epoch_ms() { return g_get_real_time() / 1000; }

std::string time_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return activity_time(local);
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MiB = 1024 * 1024;
  if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MB";
  return std::to_string(bytes) + " bytes";
}

bool is_oversize_error(const std::string& text) {
  return text.find("max-incoming-payload-size") != std::string::npos;
}

}  // namespace

std::string activity_time(const std::tm& local) {
  int hours = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d %s", hours, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::string_view to_string(LinkStatus status) {
  switch (status) {
    case LinkStatus::connecting:
      return "connecting";
    case LinkStatus::connected:
      return "connected";
    case LinkStatus::error:
      return "error";
    case LinkStatus::disconnected:
      break;
  }
  return "disconnected";
}

Json to_json(const EngineSnapshot& snapshot) {
  Json printers = Json::array();
  for (const PrinterInfo& printer : snapshot.printers) printers.push_back(to_json(printer));
  Json activity = Json::array();
  for (const ActivityItem& item : snapshot.activity) {
    activity.push_back({{"kind", item.kind}, {"text", item.text}, {"time", item.time}});
  }
  Json out = {{"status", std::string(to_string(snapshot.status))},
              {"client_id", snapshot.client_id},
              {"printers", std::move(printers)},
              {"activity", std::move(activity)},
              {"printed_today", snapshot.printed_today},
              {"printer_alerts", alerts_json(snapshot.printer_alerts)}};
  if (!snapshot.reason.empty()) out["reason"] = snapshot.reason;
  if (snapshot.retry_at_ms != 0) out["retry_at_ms"] = snapshot.retry_at_ms;
  return out;
}

struct Engine::Impl : std::enable_shared_from_this<Engine::Impl> {
  AppStateWrapper& state;
  EngineOptions options;
  GMainContext* context;
  SessionPtr session;

  std::unique_ptr<BrokerLink> link;
  std::vector<std::unique_ptr<BrokerLink>> retired;  // detached, freed from the loop
  MainTimer reconnect_timer, heartbeat, watchdog, retire_timer;
  std::chrono::milliseconds reconnect_delay;
  std::string current_url, current_client_id, current_token;
  bool shutting_down = false;
  std::uint64_t attempts = 0;  // connection requests and stops so far

  LinkStatus status = LinkStatus::disconnected;
  std::string offline_reason;
  std::int64_t retry_at_ms = 0;
  std::string rejection;  // the broker's refusal of the current link, if any
  std::vector<PrinterInfo> printers;
  // The printers for the next "register": scanned on a worker from the
  // moment a connection starts, so the scan runs beside the handshake and a
  // slow scheduler never holds the loop. Only the newest scan's answer counts.
  std::uint64_t scans = 0;
  std::optional<ScanResult> scanned;
  bool register_pending = false;  // the link is open and waits for the scan
  std::deque<ActivityItem> activity;
  std::uint64_t printed_today = 0;
  std::optional<std::string> computer_name;

  std::optional<JobJournal> journal;
  std::set<std::string> running;  // job ids (JSON text) being printed
  std::size_t running_jobs = 0;
  JobFollow follow;
  bool follow_resumed = false;  // the journal's followed jobs were handed over

  std::vector<std::pair<std::uint64_t, EngineListener>> listeners;
  std::uint64_t next_listener = 1;

  Impl(AppStateWrapper& s, EngineOptions o)
      : state(s),
        options(std::move(o)),
        context(options.main_context != nullptr ? g_main_context_ref(options.main_context)
                                                : g_main_context_ref_thread_default()),
        session(make_broker_session()),
        reconnect_delay(options.timing.reconnect_delay),
        follow(context,
               {.interval = options.timing.follow_interval,
                .limits = {},
                .queries = options.follow_queries},
               {.report = [this](const JobReport& report) { on_job_report(report); },
                .alerts_changed =
                    [this] {
                      emit(EngineEventKind::printer_alerts, "engine_printer_alerts",
                           alerts_json(follow.alerts()));
                    },
                .followed_changed =
                    [this](const std::vector<FollowedJob>& list) {
                      if (auto kept = jobs().set_followed(list); !kept)
                        error_line("Failed to write the job journal: " + kept.error());
                    }}) {}

  ~Impl() {
    heartbeat.cancel();
    watchdog.cancel();
    reconnect_timer.cancel();
    retire_timer.cancel();
    link.reset();
    retired.clear();
    session.reset();
    g_main_context_unref(context);
  }

  // ---- events and the view's state ----------------------------------------

  void emit(EngineEventKind kind, std::string_view name, Json payload) {
    EngineEvent event{kind, name, std::move(payload)};
    auto copy = listeners;  // a listener may unsubscribe
    for (auto& [id, listener] : copy) {
      if (listener) listener(event);
    }
  }

  // A reason and a retry time only belong to an offline link with credentials.
  void set_status(LinkStatus next, std::string reason = {}, std::int64_t retry_at = 0) {
    if (next == status && reason == offline_reason && retry_at == retry_at_ms) return;
    status = next;
    offline_reason = std::move(reason);
    retry_at_ms = retry_at;
    Json payload = {{"status", std::string(to_string(next))}};
    if (!offline_reason.empty()) payload["reason"] = offline_reason;
    if (retry_at_ms != 0) payload["retry_at_ms"] = retry_at_ms;
    emit(EngineEventKind::status, "engine_status", std::move(payload));
  }

  std::string down_reason() const {
    return rejection.empty() ? std::string(CONNECTION_LOST)
                             : std::string(REJECTED_PREFIX) + rejection;
  }

  void add_activity(std::string kind, std::string text) {
    ActivityItem item{std::move(kind), std::move(text), time_of_day()};
    activity.push_front(item);
    while (activity.size() > MAX_ACTIVITY_ITEMS) activity.pop_back();
    emit(EngineEventKind::activity, "engine_activity",
         {{"kind", item.kind}, {"text", item.text}, {"time", item.time}});
  }

  // One print log entry from the link, as the dashboard's log shows them.
  // Appends a connection entry without saving; false when the log refused it.
  bool append_log(std::string_view order_number, std::string_view log_status, std::string message) {
    PrintLog entry{.order_id = 0,
                   .order_number = std::string(order_number),
                   .printed_at = local_timestamp(),
                   .printer_name = std::string(CLOUD_SERVER),
                   .status = std::string(log_status),
                   .message = std::move(message)};
    if (auto added = state.append_print_log(std::move(entry)); !added) {
      error_line("Failed to write a log entry: " + added.error());
      return false;
    }
    return true;
  }

  void log(std::string_view order_number, std::string_view log_status, std::string message,
           bool announce) {
    if (!append_log(order_number, log_status, std::move(message))) return;
    if (auto saved = state.save(); !saved)
      error_line("Failed to write a log entry: " + saved.error());
    if (announce) emit(EngineEventKind::logs, "engine_logs", Json::object());
  }

  // ---- connection decision -------------------------------------------------

  std::string broker_address() const {
    return options.broker_url.empty() ? endpoints::broker_url() : options.broker_url;
  }

  void decide() {
    if (shutting_down) return;
    auto settings = state.with_lock([](AppState& s) { return s.settings; });
    if (!settings) {
      error_line("Cannot read the settings for the broker link: " + settings.error());
      return;
    }
    const std::string address = broker_address();
    if (settings->broker_url != address) {
      // The stored address only mirrors the built-in one; it goes to disk
      // with the next save (at the latest the link's opening), not ahead of
      // the connection.
      (void)state.with_lock([&](AppState& s) { s.settings.broker_url = address; });
    }
    if (settings->selected_printers.empty() || settings->broker_client_id.empty()) {
      disconnect();
      set_status(LinkStatus::disconnected);
      return;
    }
    connect_with_token(address, settings->broker_client_id, settings->socket_token);
  }

  // A keyring still locked at start-up leaves the token empty: it is read
  // again (on a worker, the store may take its whole time limit) before each
  // attempt while it is missing. A later decision or a stop makes a late
  // answer moot.
  void connect_with_token(const std::string& address, const std::string& client_id,
                          const std::string& token) {
    const std::uint64_t attempt = ++attempts;
    if (!token.empty()) return connect(address, client_id, token);
    std::weak_ptr<Impl> self = weak_from_this();
    GMainContext* loop = context;
    AppStateWrapper* holder = &state;
    auto queued = run_in_background([self, loop, holder, attempt, address, client_id] {
      auto reloaded = holder->reload_token_if_missing();
      std::string token = reloaded ? *reloaded : std::string();
      if (!reloaded) error_line("Cannot read the sign-in token: " + reloaded.error());
      post_to_loop(loop, [self, attempt, address, client_id, token] {
        auto impl = self.lock();
        if (!impl || impl->attempts != attempt || impl->shutting_down) return;
        impl->connect(address, client_id, token);
      });
    });
    if (!queued) connect(address, client_id, token);
  }

  void connect(const std::string& address, const std::string& client_id, const std::string& token) {
    if (link && (link->is_open() || link->is_connecting())) {
      if (address == current_url && client_id == current_client_id && token == current_token)
        return;
      disconnect();
    }
    retire_link();
    reconnect_timer.cancel();
    current_url = address;
    current_client_id = client_id;
    current_token = token;
    rejection.clear();
    set_status(LinkStatus::connecting);

    std::string url = broker::connection_url(address, client_id, token);
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      error_line("Cannot open the broker link: invalid address " + address);
      set_status(LinkStatus::error);
      return;
    }
    start_scan();
    BrokerLinkHandlers handlers{
        .opened = [this] { on_open(); },
        .message = [this](std::string_view frame,
                          auto owner) { on_message(frame, std::move(owner)); },
        .error = [this](const std::string& text) { on_error(text); },
        .closed = [this](unsigned short code,
                         const std::string& reason) { on_close(code, reason); },
    };
    link = std::make_unique<BrokerLink>(session.get(), context, url, options.max_frame_bytes,
                                        std::move(handlers));
  }

  // Detaches the current link now; it is freed from the loop, never inside
  // one of its own callbacks.
  void retire_link() {
    if (!link) return;
    link->detach();
    retired.push_back(std::move(link));
    retire_timer.start(context, std::chrono::milliseconds(0), false, [this] { retired.clear(); });
  }

  void start_scan() {
    const std::uint64_t scan = ++scans;
    scanned.reset();
    register_pending = false;
    auto scan_now = [list = options.list_printers] {
      return list ? list() : ScanResult(enumerate_printers());
    };
    std::weak_ptr<Impl> self = weak_from_this();
    GMainContext* loop = context;
    auto queued = run_in_background([self, loop, scan, scan_now] {
      ScanResult found = scan_now();
      post_to_loop(loop, [self, scan, found] {
        auto impl = self.lock();
        if (!impl || impl->scans != scan) return;
        impl->scanned = found;
        if (impl->register_pending) impl->send_register();
      });
    });
    if (!queued) scanned = scan_now();
  }

  void disconnect() {
    ++attempts;
    register_pending = false;
    heartbeat.cancel();
    watchdog.cancel();
    reconnect_timer.cancel();
    if (link) {
      link->close();
      retire_link();
    }
  }

  std::expected<void, std::string> reconnect_now() {
    if (shutting_down)
      return std::unexpected(std::string("Cannot reconnect: the client is shutting down"));
    if (status == LinkStatus::connected)
      return std::unexpected(std::string("Cannot reconnect: already connected"));
    if (status == LinkStatus::connecting)
      return std::unexpected(std::string("Cannot reconnect: already connecting"));
    auto settings = state.with_lock([](AppState& s) { return s.settings; });
    if (!settings) return std::unexpected("Cannot reconnect: " + settings.error());
    if (settings->broker_client_id.empty())
      return std::unexpected(std::string("Cannot reconnect: not signed in"));
    if (settings->selected_printers.empty())
      return std::unexpected(std::string("Cannot reconnect: no printer is selected"));
    // A refused link the broker has not closed yet would count as equal and
    // be kept: it goes first, quietly, with the pending retry.
    disconnect();
    decide();
    return {};
  }

  // ---- link events ---------------------------------------------------------

  void on_open() {
    set_status(LinkStatus::connected);
    reconnect_delay = options.timing.reconnect_delay;
    start_heartbeat();
    append_log(CLOUD_CONNECTION, "success",
               "Connected successfully to " + endpoints::service().web_base);
    register_pending = true;
    if (scanned) send_register();
  }

  void send_register() {
    register_pending = false;
    ScanResult found = std::move(*scanned);
    scanned.reset();
    std::vector<PrinterInfo> list;
    if (found) {
      list = std::move(*found);
    } else {
      append_log("Printer Scan Error", "error", "list_printers failed: " + found.error());
      list = printers;
    }
    printers = list;
    const std::string name = registered_name();
    append_log("Cloud Sync", "success",
               "Registering device with " + std::to_string(list.size()) + " printers.");
    if (link && link->is_open()) link->send(broker::register_frame(current_client_id, name, list));
    // The broker hears from us before the disk is flushed: the open's
    // entries go to the file in one save, after "register" is on its way.
    if (auto saved = state.save(); !saved)
      error_line("Failed to write a log entry: " + saved.error());
  }

  std::string registered_name() {
    if (computer_name) return *computer_name;
    std::string name = broker::registered_computer_name(get_computer_name());
    if (!name.empty()) computer_name = name;
    return name;
  }

  void on_message(std::string_view frame, std::shared_ptr<const void> owner) {
    watchdog.cancel();  // any inbound frame counts
    auto message = broker::parse_frame(frame, std::move(owner));
    if (!message) {
      console_line("Ignoring a broker frame that is not JSON: " + message.error());
      return;
    }
    switch (message->kind) {
      case broker::Message::Kind::pong:
        return;
      case broker::Message::Kind::error:
        return on_rejection(message->error_message);
      case broker::Message::Kind::print_job:
        return on_job(std::move(message->job));
      case broker::Message::Kind::other:
        console_line("Ignoring broker message of type " + message->type);
        return;
    }
  }

  void on_rejection(const std::string& text) {
    emit(EngineEventKind::rejected, "engine_rejected", {{"message", text}});
    rejection = text;
    // The broker is expected to close the link; the close schedules the retry.
    set_status(LinkStatus::error, down_reason());
    reconnect_delay = options.timing.rejected_reconnect_delay;
    log(CLOUD_CONNECTION, "error", text, true);
  }

  void on_error(const std::string& text) {
    if (shutting_down) return;
    set_status(LinkStatus::error, down_reason());
    if (is_oversize_error(text)) {
      // libsoup cannot skip a frame it will not read: the link ends with it.
      log(CLOUD_CONNECTION, "error",
          "A print job was refused: the broker sent a message larger than the " +
              size_text(options.max_frame_bytes) + " limit",
          true);
      return;
    }
    log(CLOUD_CONNECTION, "error",
        "Connection error encountered on " + endpoints::service().web_base, true);
  }

  void on_close(unsigned short, const std::string& reason) {
    register_pending = false;
    heartbeat.cancel();
    watchdog.cancel();
    if (shutting_down) return set_status(LinkStatus::disconnected);
    set_status(LinkStatus::disconnected, down_reason(),
               now_epoch_ms() + static_cast<std::int64_t>(reconnect_delay.count()));
    log(CLOUD_CONNECTION, "error",
        "Connection closed: " + (reason.empty() ? std::string("No specific reason given") : reason),
        true);
    reconnect_timer.start(context, reconnect_delay, false, [this] {
      connect_with_token(current_url, current_client_id, current_token);
    });
  }

  void start_heartbeat() {
    watchdog.cancel();
    heartbeat.start(context, options.timing.ping_interval, true, [this] {
      if (!link || !link->is_open()) return;
      link->send(broker::ping_frame());
      watchdog.start(context, options.timing.pong_timeout, false, [this] {
        if (link) link->close();
      });
    });
  }

  // ---- jobs ------------------------------------------------------------------

  JobJournal& jobs() {
    if (!journal) {
      journal.emplace(JobJournal::load(options.journal_path.empty() ? JobJournal::default_path()
                                                                    : options.journal_path));
    }
    return *journal;
  }

  void send_status(const std::string& job_id_json, std::string_view job_status,
                   std::string_view message) {
    if (link && link->is_open()) {
      link->send(broker::print_status_frame(job_id_json, job_status, message));
    }
  }

  void on_job(broker::PrintJob job) {
    add_activity("print", "Received job: " + job.title);
    Json id = Json::parse(job.job_id_json, nullptr, false);
    emit(EngineEventKind::job_received, "engine_job_received",
         {{"job_id", std::move(id)}, {"title", job.title}});
    notify_job(job.title);

    if (!job.problem.empty()) {
      return finish(job.job_id_json, job.title,
                    std::unexpected("Invalid print job: " + job.problem));
    }
    if (auto done = jobs().find(job.job_id_json)) {
      send_status(job.job_id_json, done->status, done->message);
      log(job.title, "success",
          "Job '" + job.title + "' was already printed; the repeated job was skipped", true);
      return;
    }
    if (running.contains(job.job_id_json)) {
      log(job.title, "success",
          "Job '" + job.title + "' is already printing; the repeated job was skipped", true);
      return;
    }
    if (shutting_down) {
      return finish(job.job_id_json, job.title,
                    std::unexpected(std::string("The client is shutting down")));
    }
    const std::string key = job.job_id_json;
    const std::string label = job.title;
    std::weak_ptr<Impl> self = weak_from_this();
    GMainContext* loop = context;
    AppStateWrapper* holder = &state;
    auto queued = run_in_background([self, loop, holder, job = std::move(job)]() mutable {
      auto printed = run_print_job(
          *holder,
          {.job_id = job.job_id,
           .title = job.title,
           .content_type = job.content_type,
           .content = job.content,
           .printer_name = job.printer_name ? std::optional<std::string_view>(*job.printer_name)
                                            : std::nullopt});
      const auto& outcome = printed.answer;
      // The document is done with; give its memory back before waiting in the queue.
      job.content = {};
      job.content_owner.reset();
      std::expected<std::string, std::string> result =
          outcome ? std::expected<std::string, std::string>(outcome->message)
                  : std::unexpected(outcome.error());
      post_to_loop(
          loop, [self, id = std::move(job.job_id_json), title = std::move(job.title),
                 result = std::move(result), submitted = std::move(printed.submitted)]() mutable {
            if (auto impl = self.lock()) {
              impl->running.erase(id);
              --impl->running_jobs;
              impl->finish(id, title, std::move(result));
              // CUPS took them; whether paper comes out is known later.
              if (!submitted.empty()) impl->follow.follow(std::move(submitted));
            }
          });
    });
    if (!queued) {
      // The pool refuses work while the program exits: the broker hears so.
      return finish(key, label,
                    std::unexpected("Failed to start the print job: " + queued.error()));
    }
    running.insert(key);
    ++running_jobs;
  }

  void notify_job(const std::string& title) {
    if (!options.notify) return;
    auto enabled = state.with_lock([](AppState& s) { return s.settings.enable_notifications; });
    if (enabled && *enabled) options.notify("Corvanta", "New print job: " + title);
  }

  void finish(const std::string& job_id_json, const std::string& title,
              std::expected<std::string, std::string> result) {
    if (result) {
      // Journalled before the broker hears of it: a status the broker loses
      // is answered again from here, never printed twice.
      if (auto recorded = jobs().record({job_id_json, "success", *result, 0}); !recorded) {
        error_line("Failed to write the job journal: " + recorded.error());
      }
      send_status(job_id_json, "success", *result);
      ++printed_today;
      add_activity("success", "Printed successfully: " + title);
    } else {
      send_status(job_id_json, "error", result.error());
      add_activity("error", "Print failed: " + result.error());
    }
    Json id = Json::parse(job_id_json, nullptr, false);
    emit(EngineEventKind::job_finished, "engine_job_finished",
         {{"job_id", std::move(id)},
          {"title", title},
          {"status", result ? "success" : "error"},
          {"message", result ? *result : result.error()},
          {"printed_today", printed_today}});
    emit(EngineEventKind::logs, "engine_logs", Json::object());
  }

  // A followed CUPS job that did not end well: its own log entry on its
  // printer (the job's print_status went out at submission and stands).
  void on_job_report(const JobReport& report) {
    PrintLog entry{.order_id = 0,
                   .order_number = report.job.title,
                   .printed_at = local_timestamp(),
                   .printer_name = report.job.printer,
                   .status = "error",
                   .message = report.message};
    if (auto added = state.append_print_log(std::move(entry)); !added) {
      error_line("Failed to write a log entry: " + added.error());
    } else if (auto saved = state.save(); !saved) {
      error_line("Failed to write a log entry: " + saved.error());
    }
    if (options.notify) {
      auto enabled = state.with_lock([](AppState& s) { return s.settings.enable_notifications; });
      if (enabled && *enabled) options.notify("Corvanta", report.message);
    }
    emit(EngineEventKind::logs, "engine_logs", Json::object());
  }

  // ---- shutdown ---------------------------------------------------------------

  // Iterates the loop until `done` or the deadline; a wake-up timer keeps the
  // wait bounded when nothing else happens.
  template <class Done>
  void iterate_until(Done done, std::chrono::steady_clock::time_point deadline) {
    MainTimer tick;
    tick.start(context, std::chrono::milliseconds(20), true, [] {});
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context, TRUE);
    }
  }

  bool shutdown(std::chrono::milliseconds bound) {
    shutting_down = true;
    follow.stop();
    reconnect_timer.cancel();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    iterate_until([this] { return running_jobs == 0; }, deadline);
    const bool finished = running_jobs == 0;
    heartbeat.cancel();
    watchdog.cancel();
    if (link && link->is_open()) {
      link->close(1000, "Client shutting down");
      auto close_deadline =
          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
      iterate_until([this] { return !link || link->is_closed(); }, close_deadline);
    }
    retire_link();
    retired.clear();
    set_status(LinkStatus::disconnected);
    return finished;
  }
};

Engine::Engine(AppStateWrapper& state, EngineOptions options)
    : impl_(std::make_shared<Impl>(state, std::move(options))) {}

Engine::~Engine() {
  impl_->shutting_down = true;
  impl_->disconnect();
}

void Engine::start() {
  impl_->shutting_down = false;
  if (!impl_->follow_resumed) {
    // Jobs followed before a restart are followed again.
    impl_->follow_resumed = true;
    impl_->follow.follow(impl_->jobs().followed());
  }
  impl_->decide();
}

void Engine::restart() { impl_->decide(); }

void Engine::stop() {
  impl_->disconnect();
  impl_->set_status(LinkStatus::disconnected);
}

std::expected<void, std::string> Engine::reconnect_now() { return impl_->reconnect_now(); }

void Engine::printers_scanned(std::vector<PrinterInfo> printers) {
  impl_->follow.printers_seen(printers);
  impl_->printers = printers;
  if (!impl_->link || !impl_->link->is_open() || impl_->current_client_id.empty()) return;
  impl_->link->send(
      broker::register_frame(impl_->current_client_id, impl_->registered_name(), printers));
}

bool Engine::shutdown(std::chrono::milliseconds bound) { return impl_->shutdown(bound); }

EngineSnapshot Engine::snapshot() const {
  return EngineSnapshot{impl_->status,        impl_->offline_reason,
                        impl_->retry_at_ms,   impl_->current_client_id,
                        impl_->printers,      {impl_->activity.begin(), impl_->activity.end()},
                        impl_->printed_today, impl_->follow.alerts()};
}

std::uint64_t Engine::subscribe(EngineListener listener) {
  std::uint64_t id = impl_->next_listener++;
  impl_->listeners.emplace_back(id, std::move(listener));
  return id;
}

void Engine::unsubscribe(std::uint64_t id) {
  std::erase_if(impl_->listeners, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace hollin
