#pragma once
// Supervision of the broker link: whether it should be open (the stored
// credentials and printers), opening it, the retry after a loss (sooner) or a
// rejection (later), backing off while attempts keep failing, the time limit
// of an attempt, the ping/pong watchdog, and the status a view shows with its
// reason (what went wrong, in a few words) and retry time. Frames other than pings and refusals go
// to the hooks. Timers and the time of day come from a LinkClock and connections from a
// LinkFactory, so the supervision runs the same on a test's clock and links as on GLib's.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/broker_frames.h"
#include "core/engine/broker_link.h"
#include "core/engine/engine_events.h"
#include "core/engine/link_clock.h"

namespace hollin {

class AppStateWrapper;
class EngineFeed;
class WorkerPool;

struct LinkTiming {
  std::chrono::milliseconds ping_interval{25000};
  // No frame at all this long after a ping closes the link.
  std::chrono::milliseconds pong_timeout{10000};
  // The first retry after a loss; each further failed attempt doubles it, up
  // to the longest delay.
  std::chrono::milliseconds reconnect_delay{5000};
  std::chrono::milliseconds longest_reconnect_delay{60000};
  std::chrono::milliseconds rejected_reconnect_delay{60000};
  // A connect and handshake not done by then count as a failed attempt:
  // with the first retry it stays within 20 s.
  std::chrono::milliseconds handshake_timeout{14000};
};

// Every retry delay is spread by up to this share either way, so clients
// that lost the broker together do not all come back in the same second.
inline constexpr double RECONNECT_JITTER = 0.2;

// A uniform draw from [0, 1).
using LinkRandom = std::function<double()>;

// Opens one connection to `url` with these handlers.
using LinkFactory =
    std::function<std::unique_ptr<LinkChannel>(const std::string& url, BrokerLinkHandlers)>;

struct LinkSupervisorOptions {
  // Where a token read on a worker comes back to.
  GMainContext* context = nullptr;
  WorkerPool* workers = nullptr;
  LinkTiming timing;
  // The broker address without query; empty = endpoints::broker_url().
  std::string broker_url;
  // Named in the log entry of a link that ended on an oversized frame.
  std::size_t max_frame_bytes = 0;
  // Spreads the retry delays; empty = a generator seeded once per process.
  LinkRandom random = nullptr;
};

// Called on the main context.
struct LinkSupervisorHooks {
  std::function<void()> connecting;  // an attempt starts (the printer scan runs beside it)
  std::function<void()> opened;      // the link is open and its entry written
  std::function<void()> down;        // the link closed or was let go
  std::function<void(broker::PrintJob)> job;
};

class LinkSupervisor {
 public:
  LinkSupervisor(AppStateWrapper& state, EngineFeed& feed, LinkClock& clock, LinkFactory links,
                 LinkSupervisorOptions options, LinkSupervisorHooks hooks);
  ~LinkSupervisor();
  LinkSupervisor(const LinkSupervisor&) = delete;
  LinkSupervisor& operator=(const LinkSupervisor&) = delete;

  // With a client id and at least one selected printer the link opens (an
  // equal link already open or opening is kept); otherwise it is closed and
  // the status is "disconnected".
  void decide();
  // Lets the link go quietly (no log entry, no retry).
  void disconnect();
  // disconnect(), and the status says "disconnected".
  void stop();
  // While offline with credentials and a selected printer: drops the pending
  // retry (and a link the broker refused but kept open) and connects at once.
  std::expected<void, std::string> reconnect_now();

  // While shutting down no link opens and a close schedules no retry.
  void set_shutting_down(bool shutting_down);
  // Stops the heartbeat and starts the closing handshake with 1000; false
  // when no link was open.
  bool close_cleanly();
  bool link_closed() const;
  // Frees every link, the current one included, and says "disconnected".
  void retire_all();

  // Sends when the link is open.
  bool send(std::string_view frame);
  bool is_open() const;

  LinkStatus status() const { return status_; }
  const std::string& reason() const { return reason_; }
  std::int64_t retry_at_ms() const { return retry_at_ms_; }
  // Of the current or last connection.
  const std::string& client_id() const { return client_id_; }
  // The last error the link reported, if any since it was opened.
  const std::optional<LinkError>& last_error() const { return last_error_; }

 private:
  void connect_with_token(const std::string& address, const std::string& client_id,
                          const std::string& token);
  void connect(const std::string& address, const std::string& client_id, const std::string& token);
  void retire_link();
  void set_status(LinkStatus next, std::string reason = {}, std::int64_t retry_at = 0);
  std::chrono::milliseconds next_delay();
  void on_handshake_timeout();
  std::string down_reason() const;
  void log_error(std::string message);

  void on_open();
  void on_message(std::string_view frame, std::shared_ptr<const void> owner);
  void on_rejection(const std::string& text);
  void on_error(const LinkError& error);
  void on_close(const std::string& reason);
  void start_heartbeat();

  AppStateWrapper& state_;
  EngineFeed& feed_;
  LinkClock& clock_;
  LinkFactory links_;
  LinkSupervisorOptions options_;
  LinkSupervisorHooks hooks_;

  std::unique_ptr<LinkChannel> link_;
  std::vector<std::unique_ptr<LinkChannel>> retired_;  // detached, freed from the loop
  std::unique_ptr<LinkTimer> reconnect_timer_, heartbeat_, watchdog_, retire_timer_, handshake_;
  // Closes since the link was last open (the loss included); they set the delay.
  unsigned failures_ = 0;
  bool rejected_ = false;  // since the link was last open: the long delay
  std::string url_, client_id_, token_;
  bool shutting_down_ = false;
  std::uint64_t attempts_ = 0;  // connection requests and stops so far

  LinkStatus status_ = LinkStatus::disconnected;
  std::string reason_;
  std::int64_t retry_at_ms_ = 0;
  std::string rejection_;  // the broker's refusal of the current link, if any
  std::optional<LinkError> last_error_;

  // Answers from a worker find the supervisor through this, or not at all.
  std::shared_ptr<LinkSupervisor*> self_;
};

}  // namespace hollin
