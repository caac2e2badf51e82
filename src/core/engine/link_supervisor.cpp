#include "core/engine/link_supervisor.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include "core/account/endpoints.h"
#include "core/engine/engine_feed.h"
#include "core/engine/engine_log.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/main_loop.h"
#include "core/support/worker_pool.h"

namespace hollin {
namespace {

// Why the link is down, as the status card says it: a failed attempt and a
// lost link look the same to the user.
constexpr std::string_view CONNECTION_LOST = "Connection lost";
constexpr std::string_view REJECTED_PREFIX = "Rejected: ";

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = 1024 * 1024;
  if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MB";
  return std::to_string(bytes) + " bytes";
}

bool is_oversize_error(const std::string& text) {
  return text.find("max-incoming-payload-size") != std::string::npos;
}

// The cause of a failed attempt in the status's few words.
std::string error_reason(const LinkError& error) {
  switch (error.kind) {
    case LinkErrorKind::certificate:
      return "Certificate not trusted";
    case LinkErrorKind::tls:
      return "Secure connection failed";
    case LinkErrorKind::timeout:
      return "Timed out";
    case LinkErrorKind::refused:
      return "Connection refused";
    case LinkErrorKind::host_not_found:
      return "Host not found";
    case LinkErrorKind::unreachable:
      return "Network unreachable";
    case LinkErrorKind::http_status:
      return "HTTP " + std::to_string(error.http_status);
    case LinkErrorKind::closed_by_broker:
    case LinkErrorKind::other:
      break;
  }
  return std::string(CONNECTION_LOST);
}

double process_random() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

LinkSupervisor::LinkSupervisor(AppStateWrapper& state, EngineFeed& feed, LinkClock& clock,
                               LinkFactory links, LinkSupervisorOptions options,
                               LinkSupervisorHooks hooks)
    : state_(state),
      feed_(feed),
      clock_(clock),
      links_(std::move(links)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      reconnect_timer_(clock.make_timer()),
      heartbeat_(clock.make_timer()),
      watchdog_(clock.make_timer()),
      retire_timer_(clock.make_timer()),
      handshake_(clock.make_timer()),
      self_(std::make_shared<LinkSupervisor*>(this)) {}

LinkSupervisor::~LinkSupervisor() {
  handshake_->cancel();
  heartbeat_->cancel();
  watchdog_->cancel();
  reconnect_timer_->cancel();
  retire_timer_->cancel();
  link_.reset();
  retired_.clear();
}

// ---- connection decision ---------------------------------------------------

void LinkSupervisor::decide() {
  if (shutting_down_) return;
  auto settings = state_.with_lock([](AppState& s) { return s.settings; });
  if (!settings) {
    error_line("Cannot read the settings for the broker link: " + settings.error());
    return;
  }
  const std::string address =
      options_.broker_url.empty() ? endpoints::broker_url() : options_.broker_url;
  if (settings->broker_url != address) {
    // The stored address only mirrors the built-in one; it goes to disk
    // with the next save (at the latest the link's opening), not ahead of
    // the connection.
    (void)state_.with_lock([&](AppState& s) { s.settings.broker_url = address; });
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
void LinkSupervisor::connect_with_token(const std::string& address, const std::string& client_id,
                                        const std::string& token) {
  const std::uint64_t attempt = ++attempts_;
  if (!token.empty()) return connect(address, client_id, token);
  std::weak_ptr<LinkSupervisor*> self = self_;
  GMainContext* loop = options_.context;
  AppStateWrapper* holder = &state_;
  auto queued = options_.workers->submit([self, loop, holder, attempt, address, client_id] {
    auto reloaded = holder->reload_token_if_missing();
    std::string token = reloaded ? *reloaded : std::string();
    if (!reloaded) error_line("Cannot read the sign-in token: " + reloaded.error());
    post_to_loop(loop, [self, attempt, address, client_id, token] {
      auto alive = self.lock();
      if (!alive) return;
      LinkSupervisor& supervisor = **alive;
      if (supervisor.attempts_ != attempt || supervisor.shutting_down_) return;
      supervisor.connect(address, client_id, token);
    });
  });
  if (!queued) connect(address, client_id, token);
}

void LinkSupervisor::connect(const std::string& address, const std::string& client_id,
                             const std::string& token) {
  if (link_ && (link_->is_open() || link_->is_connecting())) {
    if (address == url_ && client_id == client_id_ && token == token_) return;
    disconnect();
  }
  retire_link();
  reconnect_timer_->cancel();
  url_ = address;
  client_id_ = client_id;
  token_ = token;
  rejection_.clear();
  last_error_.reset();
  set_status(LinkStatus::connecting);

  std::string url = broker::connection_url(address, client_id, token);
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    error_line("Cannot open the broker link: invalid address " + address);
    set_status(LinkStatus::error);
    return;
  }
  if (hooks_.connecting) hooks_.connecting();
  BrokerLinkHandlers handlers{
      .opened = [this] { on_open(); },
      .message = [this](std::string_view frame,
                        auto owner) { on_message(frame, std::move(owner)); },
      .error = [this](const LinkError& error) { on_error(error); },
      .closed = [this](unsigned short, const std::string& reason) { on_close(reason); },
  };
  link_ = links_(url, std::move(handlers));
  handshake_->start(options_.timing.handshake_timeout, false, [this] { on_handshake_timeout(); });
}

// A broker that takes the connection and never answers the upgrade would
// otherwise keep the link "connecting" for good: the attempt is given up and
// ends like any failed one, with its log entries and a retry.
void LinkSupervisor::on_handshake_timeout() {
  if (!link_ || !link_->is_connecting()) return;
  link_->close();
  retire_link();
  on_error({LinkErrorKind::timeout, 0, "The connection was not set up in time"});
  on_close("");
}

// Detaches the current link now; it is freed from the loop, never inside one
// of its own callbacks.
void LinkSupervisor::retire_link() {
  if (!link_) return;
  link_->detach();
  retired_.push_back(std::move(link_));
  retire_timer_->start(std::chrono::milliseconds(0), false, [this] { retired_.clear(); });
}

void LinkSupervisor::disconnect() {
  ++attempts_;
  if (hooks_.down) hooks_.down();
  handshake_->cancel();
  heartbeat_->cancel();
  watchdog_->cancel();
  reconnect_timer_->cancel();
  if (link_) {
    link_->close();
    retire_link();
  }
}

void LinkSupervisor::stop() {
  disconnect();
  set_status(LinkStatus::disconnected);
}

std::expected<void, std::string> LinkSupervisor::reconnect_now() {
  if (shutting_down_)
    return std::unexpected(std::string("Cannot reconnect: the client is shutting down"));
  if (status_ == LinkStatus::connected)
    return std::unexpected(std::string("Cannot reconnect: already connected"));
  if (status_ == LinkStatus::connecting)
    return std::unexpected(std::string("Cannot reconnect: already connecting"));
  auto settings = state_.with_lock([](AppState& s) { return s.settings; });
  if (!settings) return std::unexpected("Cannot reconnect: " + settings.error());
  if (!settings->signed_in())
    return std::unexpected(std::string("Cannot reconnect: not signed in"));
  if (settings->selected_printers.empty())
    return std::unexpected(std::string("Cannot reconnect: no printer is selected"));
  // A refused link the broker has not closed yet would count as equal and be
  // kept: it goes first, quietly, with the pending retry.
  disconnect();
  decide();
  return {};
}

void LinkSupervisor::set_shutting_down(bool shutting_down) {
  shutting_down_ = shutting_down;
  if (shutting_down) reconnect_timer_->cancel();
}

bool LinkSupervisor::close_cleanly() {
  heartbeat_->cancel();
  watchdog_->cancel();
  if (!link_ || !link_->is_open()) return false;
  link_->close(1000, "Client shutting down");
  return true;
}

bool LinkSupervisor::link_closed() const { return !link_ || link_->is_closed(); }

void LinkSupervisor::retire_all() {
  retire_link();
  retire_timer_->cancel();
  retired_.clear();
  set_status(LinkStatus::disconnected);
}

bool LinkSupervisor::send(std::string_view frame) { return link_ && link_->send(frame); }

bool LinkSupervisor::is_open() const { return link_ && link_->is_open(); }

// ---- status ----------------------------------------------------------------

// A reason and a retry time only belong to an offline link with credentials.
void LinkSupervisor::set_status(LinkStatus next, std::string reason, std::int64_t retry_at) {
  if (next == status_ && reason == reason_ && retry_at == retry_at_ms_) return;
  status_ = next;
  reason_ = std::move(reason);
  retry_at_ms_ = retry_at;
  feed_.emit(StatusChanged{status_, reason_, retry_at_ms_});
}

std::string LinkSupervisor::down_reason() const {
  if (!rejection_.empty()) return std::string(REJECTED_PREFIX) + rejection_;
  return last_error_ ? error_reason(*last_error_) : std::string(CONNECTION_LOST);
}

// The first retry after a loss comes soon; while attempts keep failing the
// delay doubles up to the longest one; a rejection waits long. Each is spread
// by the jitter.
std::chrono::milliseconds LinkSupervisor::next_delay() {
  const LinkTiming& timing = options_.timing;
  std::chrono::milliseconds base = timing.rejected_reconnect_delay;
  if (!rejected_) {
    base = timing.reconnect_delay;
    for (unsigned i = 1; i < failures_ && base < timing.longest_reconnect_delay; ++i) base *= 2;
    base = std::min(base, timing.longest_reconnect_delay);
  }
  const double draw = options_.random ? options_.random() : process_random();
  const double factor =
      1.0 - RECONNECT_JITTER + 2.0 * RECONNECT_JITTER * std::clamp(draw, 0.0, 1.0);
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(static_cast<double>(base.count()) * factor));
}

void LinkSupervisor::log_error(std::string message) {
  if (write_log_entry(state_, log_entry(CLOUD_CONNECTION, "error", std::move(message)),
                      LogSave::now))
    feed_.emit(LogsChanged{});
}

// ---- link events -----------------------------------------------------------

void LinkSupervisor::on_open() {
  handshake_->cancel();
  set_status(LinkStatus::connected);
  failures_ = 0;
  rejected_ = false;
  start_heartbeat();
  write_log_entry(state_,
                  log_entry(CLOUD_CONNECTION, "success",
                            "Connected successfully to " + endpoints::service().web_base),
                  LogSave::later);
  if (hooks_.opened) hooks_.opened();
}

void LinkSupervisor::on_message(std::string_view frame, std::shared_ptr<const void> owner) {
  watchdog_->cancel();  // any inbound frame counts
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
      if (hooks_.job) hooks_.job(std::move(message->job));
      return;
    case broker::Message::Kind::other:
      console_line("Ignoring broker message of type " + message->type);
      return;
  }
}

void LinkSupervisor::on_rejection(const std::string& text) {
  feed_.emit(Rejected{text});
  rejection_ = text;
  // The broker is expected to close the link; the close schedules the retry.
  set_status(LinkStatus::error, down_reason());
  rejected_ = true;
  log_error(text);
}

void LinkSupervisor::on_error(const LinkError& error) {
  if (shutting_down_) return;
  last_error_ = error;
  set_status(LinkStatus::error, down_reason());
  if (is_oversize_error(error.text)) {
    // libsoup cannot skip a frame it will not read: the link ends with it.
    log_error("A print job was refused: the broker sent a message larger than the " +
              size_text(options_.max_frame_bytes) + " limit");
    return;
  }
  log_error("Connection error encountered on " + endpoints::service().web_base);
}

void LinkSupervisor::on_close(const std::string& reason) {
  if (hooks_.down) hooks_.down();
  handshake_->cancel();
  heartbeat_->cancel();
  watchdog_->cancel();
  if (shutting_down_) return set_status(LinkStatus::disconnected);
  ++failures_;
  const std::chrono::milliseconds delay = next_delay();
  set_status(LinkStatus::disconnected, down_reason(),
             clock_.now_epoch_ms() + static_cast<std::int64_t>(delay.count()));
  log_error("Connection closed: " +
            (reason.empty() ? std::string("No specific reason given") : reason));
  reconnect_timer_->start(delay, false, [this] { connect_with_token(url_, client_id_, token_); });
}

void LinkSupervisor::start_heartbeat() {
  watchdog_->cancel();
  heartbeat_->start(options_.timing.ping_interval, true, [this] {
    if (!link_ || !link_->is_open()) return;
    link_->send(broker::ping_frame());
    watchdog_->start(options_.timing.pong_timeout, false, [this] {
      if (link_) link_->close();
    });
  });
}

}  // namespace hollin
