/*
 * Builds the engine's parts around one main context and connects them with callbacks, so that none
 * of them needs to know the Engine class. Jobs flow from the supervisor's link to the runner,
 * whose answers go back through supervisor.send; printer scans reach the runner first and then the
 * registration, and events go out through the feed. start() opens the job intake before it decides
 * on a link, and shutdown() keeps the link up until the work has ended, so outcomes can still be
 * sent. The order of Impl's members matters, since parts hold references to earlier ones.
 */
#include "core/engine/engine.h"

#include <algorithm>
#include <utility>

#include "core/account/endpoints.h"
#include "core/engine/broker_link.h"
#include "core/engine/engine_feed.h"
#include "core/engine/link_clock.h"
#include "core/engine/link_supervisor.h"
#include "core/state/storage.h"
#include "core/support/main_timer.h"
#include "core/support/worker_pool.h"

namespace hollin {
namespace {

// How long a clean close may wait for the broker's answer, within the bound.
constexpr std::chrono::seconds CLOSE_WAIT{2};
// How often a waiting shutdown wakes when nothing else happens.
constexpr std::chrono::milliseconds SHUTDOWN_TICK{20};

// Holds a reference to the context; first in, last out of the engine.
struct ContextRef {
  // Both branches yield a reference of our own, so the single unref in the destructor balances
  // either one.
  explicit ContextRef(GMainContext* given)
      : context(given != nullptr ? g_main_context_ref(given)
                                 : g_main_context_ref_thread_default()) {}
  ~ContextRef() { g_main_context_unref(context); }
  ContextRef(const ContextRef&) = delete;
  ContextRef& operator=(const ContextRef&) = delete;
  GMainContext* context;
};

// URL jobs fetch from the network only, and from the service's own host,
// which may be this computer when the service is a local one.
DownloadLimits job_downloads(const std::string& broker_url) {
  DownloadLimits limits;
  limits.network_only = true;
  const std::string address = broker_url.empty() ? endpoints::broker_url() : broker_url;
  // Only the host is kept, without port or path. An address that does not parse, or has no host,
  // leaves trusted_host at its default.
  if (g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(uri)) limits.trusted_host = host;
  }
  return limits;
}

}  // namespace

Json to_json(const EngineSnapshot& snapshot) {
  // Starts as an explicit array, so a snapshot without printers still gives the page an empty
  // list.
  Json printers = Json::array();
  for (const PrinterInfo& printer : snapshot.printers) printers.push_back(to_json(printer));
  Json activity = Json::array();
  for (const ActivityItem& item : snapshot.activity) {
    activity.push_back(
        {{"id", item.id}, {"kind", item.kind}, {"text", item.text}, {"time", item.time}});
  }
  Json out = {{"status", std::string(to_string(snapshot.status))},
              {"client_id", snapshot.client_id},
              {"printers", std::move(printers)},
              {"activity", std::move(activity)},
              {"printed_today", snapshot.printed_today},
              {"printer_alerts", alerts_json(snapshot.printer_alerts)},
              {"max_activity_items", MAX_ACTIVITY_ITEMS},
              {"printer_notes", printer_notes_json(snapshot.printer_notes)}};
  if (!snapshot.reason.empty()) out["reason"] = snapshot.reason;
  if (snapshot.retry_at_ms != 0) out["retry_at_ms"] = snapshot.retry_at_ms;
  return out;
}

// Members are built from top to bottom and destroyed in reverse, whatever the order of the
// initializer list. Moving one can leave a part with a reference to something not yet built or
// already gone.
struct Engine::Impl {
  AppStateWrapper& state;
  ContextRef context;
  // Borrowed, either from the options or the process-wide pool, so it must outlive the engine.
  WorkerPool& workers;
  // Links receive this as a raw pointer from link_factory, so it has to be built before the
  // supervisor and outlive it.
  SessionPtr session;
  // Notices and supervisor both take this clock by reference.
  std::unique_ptr<LinkClock> clock;
  EngineFeed feed;
  EngineNotices notices;
  Registration registration;
  JobRunner runner;
  PrinterWatch watch;
  // Last: its links and timers go first, while everything they call lives.
  LinkSupervisor supervisor;

  // Several lambdas name `supervisor` before it is built; that works because they only capture
  // `this` and must not be called during construction. `options` is used up piece by piece: runner
  // reads broker_url for its download limits before supervisor, declared later, moves the string
  // away.
  Impl(AppStateWrapper& state, EngineOptions options)
      : state(state),
        context(options.main_context),
        workers(options.workers != nullptr ? *options.workers : worker_pool()),
        session(make_broker_session()),
        clock(main_loop_clock(context.context)),
        notices(
            *clock, options.timing.offline_notice,
            [&state] {
              auto enabled =
                  state.with_lock([](AppState& s) { return s.settings.enable_notifications; });
              // When the state gives no value, the answer is no, so no notice is shown.
              return enabled && *enabled;
            },
            std::move(options.notify)),
        registration(state, {.context = context.context,
                             .workers = &workers,
                             .list_printers = std::move(options.list_printers),
                             .send =
                                 [this](std::string_view frame) {
                                   // The event follows only a frame that the link accepted; with
                                   // the link down, false goes back to the registration and
                                   // listeners hear nothing.
                                   if (!supervisor.send(frame)) return false;
                                   feed.emit(PrintersRegistered{registration.printers().size()});
                                   return true;
                                 }}),
        runner(state, feed,
               {.context = context.context,
                .workers = &workers,
                .journal_path = std::move(options.journal_path),
                .notify = [this](const Notice& notice) { notices.send(notice); },
                .follow_interval = options.timing.follow_interval,
                .follow_limits = {.stall_after = options.timing.job_stall_limit},
                .follow_queries = std::move(options.follow_queries),
                .send = [this](std::string_view frame) { return supervisor.send(frame); },
                .queue = options.job_queue,
                .downloads = job_downloads(options.broker_url)}),
        watch({.context = context.context,
               .workers = &workers,
               .interval = options.timing.printer_scan_interval,
               .scan = std::move(options.watch_printers),
               .scanned = [this](const std::vector<PrinterDetails>& found,
                                 ScanChange change) { printers_watched(found, change); }}),
        supervisor(state, feed, *clock, link_factory(options.max_frame_bytes),
                   {.context = context.context,
                    .workers = &workers,
                    .timing = {.ping_interval = options.timing.ping_interval,
                               .pong_timeout = options.timing.pong_timeout,
                               .reconnect_delay = options.timing.reconnect_delay,
                               .longest_reconnect_delay = options.timing.longest_reconnect_delay,
                               .rejected_reconnect_delay = options.timing.rejected_reconnect_delay,
                               .handshake_timeout = options.timing.handshake_timeout},
                    .broker_url = std::move(options.broker_url),
                    .max_frame_bytes = options.max_frame_bytes,
                    .random = std::move(options.link_random)},
                   {.connecting = [this] { registration.scan(); },
                    .opened = [this] { registration.link_opened(supervisor.client_id()); },
                    .down = [this] { registration.link_down(); },
                    .job = [this](broker::PrintJob job) { runner.run(std::move(job)); }}) {
    // Subscribed last, once every part exists, and ahead of any host, so notices see each event
    // first. The id is dropped because the subscription lasts as long as the Impl.
    feed.subscribe([this](const EngineEvent& event) { notices.on_event(event); });
  }

  LinkFactory link_factory(std::size_t max_frame_bytes) {
    // Runs once for each link the supervisor asks for, and reads the session and context at that
    // time. The frame limit is copied in, because `options` is gone by then.
    return [this, max_frame_bytes](const std::string& url, BrokerLinkHandlers handlers) {
      return std::make_unique<BrokerLink>(session.get(), context.context, url, max_frame_bytes,
                                          std::move(handlers));
    };
  }

  void printers_watched(const std::vector<PrinterDetails>& found, ScanChange change) {
    std::vector<PrinterInfo> printers;
    printers.reserve(found.size());
    for (const PrinterDetails& printer : found) printers.push_back(printer.info);
    // Marks on printers that work again are cleared by any fresh list.
    runner.printers_seen(printers);
    // An unchanged scan still goes to the registration: a link that opened
    // with an older scan than the watch's last one is told the newer list.
    registration.printers_watched(printers);
    // Listeners hear only of changes, while the two calls above ran for every scan. Both were
    // given the list itself, so it can be moved into the event now.
    if (change == ScanChange::none) return;
    feed.emit(PrintersChanged{std::move(printers), notes_of(found)});
  }

  // Iterates the loop until `done` or the deadline; a wake-up timer keeps the
  // wait bounded when nothing else happens.
  template <class Done>
  void iterate_until(Done done, std::chrono::steady_clock::time_point deadline) {
    // The callback is empty because the firing alone matters: it makes the blocking iteration
    // below return, so the deadline is checked again. On a quiet loop the wait ends about 20 ms
    // late at most; a slow callback can add to that.
    MainTimer tick;
    tick.start(context.context, SHUTDOWN_TICK, true, [] {});
    // `done` is tested before the clock, and nothing is iterated once the deadline has passed: a
    // bound of 0 goes straight on to cancelling.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context.context, TRUE);
    }
  }

  bool shutdown(std::chrono::milliseconds bound) {
    watch.stop();
    supervisor.set_shutting_down(true);
    notices.stop();
    runner.stop_taking_jobs();
    workers.close();
    // The bound counts from here. With STOP_BOUND the waits can add up to 30 s for running work, 5
    // s after cancelling and 2 s for the close, 37 s in all.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Both are needed: the pool also runs scans and token reads, which the runner does not count
    // as jobs.
    auto idle = [this] { return runner.running() == 0 && workers.pending() == 0; };
    iterate_until(idle, deadline);
    auto drain_by = deadline;
    if (runner.running() != 0) {
      runner.cancel_running();
      // A fresh deadline, as the first has passed by now. If the cancelled jobs return after 1 s,
      // the drain below has the remaining 4 s for other tasks; had no job needed cancelling, it
      // would keep the original deadline.
      drain_by = std::chrono::steady_clock::now() + CANCEL_WAIT;
      iterate_until([this] { return runner.running() == 0; }, drain_by);
    }
    const DrainReport drained = workers.drain(drain_by);
    // Settled before the link is closed, so a broker that is slow to answer the close does not
    // turn the result false.
    const bool finished = runner.running() == 0 && drained.complete();
    // The wait is skipped when close_cleanly() returns false. Either way retire_all() below runs,
    // so a close that never came does not keep the links.
    if (supervisor.close_cleanly()) {
      auto close_deadline = std::chrono::steady_clock::now() + CLOSE_WAIT;
      iterate_until([this] { return supervisor.link_closed(); }, close_deadline);
    }
    supervisor.retire_all();
    return finished;
  }
};

Engine::Engine(AppStateWrapper& state, EngineOptions options)
    : impl_(std::make_unique<Impl>(state, std::move(options))) {}

Engine::~Engine() {
  // Done while all members still exist, because the callbacks of the watch and the supervisor
  // reach into the other parts.
  impl_->watch.stop();
  impl_->supervisor.set_shutting_down(true);
  impl_->supervisor.disconnect();
}

void Engine::start() {
  // This and take_jobs() reverse flags that shutdown() sets. Both come before decide(), so a job
  // pushed over the new link finds the runner taking jobs.
  impl_->supervisor.set_shutting_down(false);
  impl_->runner.take_jobs();
  // Jobs followed before a restart are followed again.
  impl_->runner.resume();
  impl_->watch.start();
  // Signed out, a start decides nothing, so the stored broker_url stays as
  // it is until a sign-in or a save decides.
  auto signed_in = impl_->state.with_lock([](AppState& s) { return s.settings.signed_in(); });
  // If the state gives no value, this counts as signed in and the supervisor decides for itself.
  if (!signed_in || *signed_in) impl_->supervisor.decide();
}

// Has no signed-in check, unlike start(): after a sign-out the decision must run, as it is what
// closes the link.
void Engine::restart() { impl_->supervisor.decide(); }

// Touches the link alone; the printer watch and running jobs carry on.
void Engine::stop() { impl_->supervisor.stop(); }

std::expected<void, std::string> Engine::reconnect_now() {
  return impl_->supervisor.reconnect_now();
}

void Engine::printers_scanned(std::vector<PrinterInfo> printers) {
  // The runner only reads the list, so it goes first; the registration then takes it over. Unlike
  // printers_watched(), this emits no PrintersChanged itself.
  impl_->runner.printers_seen(printers);
  impl_->registration.printers_scanned(std::move(printers), impl_->supervisor.client_id(),
                                       impl_->supervisor.is_open());
}

bool Engine::shutdown(std::chrono::milliseconds bound) { return impl_->shutdown(bound); }

EngineSnapshot Engine::snapshot() const {
  // Values are matched to EngineSnapshot's fields by position. `reason` and `client_id` are both
  // strings, so swapping them would still compile; keep this list in the struct's order.
  return EngineSnapshot{impl_->supervisor.status(),
                        impl_->supervisor.reason(),
                        impl_->supervisor.retry_at_ms(),
                        impl_->supervisor.client_id(),
                        impl_->registration.printers(),
                        impl_->feed.activity(),
                        impl_->feed.printed_today(),
                        impl_->runner.alerts(),
                        impl_->watch.notes()};
}

std::uint64_t Engine::subscribe(EngineListener listener) {
  return impl_->feed.subscribe(std::move(listener));
}

void Engine::unsubscribe(std::uint64_t id) { impl_->feed.unsubscribe(id); }

}  // namespace hollin
