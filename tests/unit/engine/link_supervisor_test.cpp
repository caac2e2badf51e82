// Link supervision on a clock the test moves by hand and links the test
// opens, feeds and closes: retries, the ping/pong watchdog and the status a
// view shows, with no socket and no real waiting.
#include "core/engine/link_supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/account/endpoints.h"
#include "core/engine/engine_feed.h"
#include "core/state/storage.h"
#include "core/support/worker_pool.h"
#include "support/fake_link_clock.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;

using test::FakeClock;
// The pong timeout is shorter than the ping interval, so the verdict on one ping falls before the
// next ping is due: sent at 25000 ms, judged at 35000 ms, next ping at 50000 ms. The tests below
// step to 1 ms before such a limit and then onto it.
constexpr LinkTiming TIMING{.ping_interval = 25000ms,
                            .pong_timeout = 10000ms,
                            .reconnect_delay = 5000ms,
                            .longest_reconnect_delay = 60000ms,
                            .rejected_reconnect_delay = 60000ms,
                            .handshake_timeout = 15000ms};

// What the supervisor did with one connection, outliving the connection.
struct LinkRecord {
  std::string url;
  BrokerLinkHandlers handlers;
  std::vector<std::string> sent;
  // Close codes asked for, in order. Asking changes none of the flags below, so a test that wants
  // the close to complete calls peer_closed() itself.
  std::vector<unsigned short> close_requests;
  bool open = false, connecting = true, closed = false, detached = false;

  // The flags change before the handler runs, so a supervisor that queries or sends on the link
  // from inside the handler already finds it open.
  void opened() {
    connecting = false;
    open = true;
    handlers.opened();
  }
  void frame(const std::string& text) { handlers.message(text, nullptr); }
  // Reports an error without touching the flags: the link stays as it was until peer_closed()
  // follows. After detach() nothing is reported.
  void failed(LinkError error) {
    if (!detached) handlers.error(error);
  }
  // Marks the link closed first, then tells the handler, unless the link was detached. The code is
  // 1000 whatever the case, so only the reason text varies between tests.
  void peer_closed(const std::string& reason) {
    connecting = open = false;
    closed = true;
    if (!detached) handlers.closed(1000, reason);
  }
};

// The supervisor owns this object, while the test reads the record behind it. Sharing the record
// keeps it readable after the supervisor has dropped the link.
class FakeLink final : public LinkChannel {
 public:
  explicit FakeLink(std::shared_ptr<LinkRecord> record) : record_(std::move(record)) {}
  bool is_open() const override { return record_->open; }
  bool is_closed() const override { return record_->closed; }
  bool is_connecting() const override { return record_->connecting; }
  void detach() override { record_->detached = true; }
  // Text is refused until the link is open and after it has closed, so the record lists only what
  // a live link accepted.
  bool send(std::string_view text) override {
    if (!record_->open) return false;
    record_->sent.emplace_back(text);
    return true;
  }
  void close(unsigned short code, const char*) override { record_->close_requests.push_back(code); }

 private:
  std::shared_ptr<LinkRecord> record_;
};

class LinkSupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // A new supervisor over a new state and feed; the clock goes on.
  void fresh() {
    // The supervisor goes first because it was built on the state and the feed that are replaced
    // below.
    supervisor_.reset();
    links_.clear();
    statuses_.clear();
    feed_ = EngineFeed();
    AppState initial;
    initial.settings.broker_client_id = "client 1";
    initial.settings.socket_token = "token";
    initial.settings.selected_printers = {"Office"};
    state_ = std::make_unique<AppStateWrapper>(std::move(initial), nullptr);
    // Subscribed before the supervisor exists, so no status it publishes is missed. The text form
    // is kept for comparing whole sequences, the struct for reading the reason of the latest one.
    feed_.subscribe([this](const EngineEvent& event) {
      if (const auto* status = std::get_if<StatusChanged>(&event)) {
        statuses_.push_back(to_json(event).payload.dump());
        last_status_ = *status;
      }
    });
    supervisor_ = std::make_unique<LinkSupervisor>(
        *state_, feed_, clock_,
        [this](const std::string& url, BrokerLinkHandlers handlers) {
          // One record is added per connection the supervisor asks for, so the size of links_
          // counts the attempts since fresh() and the last entry is the current one.
          auto record = std::make_shared<LinkRecord>();
          record->url = url;
          record->handlers = std::move(handlers);
          links_.push_back(record);
          return std::make_unique<FakeLink>(record);
        },
        LinkSupervisorOptions{.context = nullptr,
                              .workers = &pool_,
                              .timing = TIMING,
                              .broker_url = "wss://broker.test/ws",
                              .max_frame_bytes = 1024,
                              // The middle of the range: no jitter, unless a test moves it.
                              .random = [this] { return draw_; }},
        LinkSupervisorHooks{
            .connecting = [] {}, .opened = [] {}, .down = [] {}, .job = [](broker::PrintJob) {}});
  }

  // Decides, opens the first link and forgets the events so far.
  LinkRecord& connected() {
    // Needs a supervisor that has made no attempt yet, as fresh() leaves it; otherwise the count
    // below is not 1.
    supervisor_->decide();
    EXPECT_EQ(links_.size(), 1u);
    links_.back()->opened();
    // Drops "connecting" and "connected", so a test's expected list starts with what happens to
    // the open link. The log is not cleared.
    statuses_.clear();
    // The reference is to the shared record, not to a slot of the vector, so it stays valid while
    // later attempts grow links_. The next fresh() ends it.
    return *links_.back();
  }

  // Flattens the log to "order number | status | message" lines, oldest first, as the tests rely
  // on when they take back() for the latest entry.
  std::vector<std::string> log_lines() {
    auto logs = state_->with_lock([](AppState& s) { return s.print_logs; });
    std::vector<std::string> out;
    for (const auto& entry : *logs)
      out.push_back(entry.order_number + " | " + entry.status + " | " + entry.message);
    return out;
  }

  test::TempDataHome data_home_;
  test::ScopedEnv service_{"HOLLIN_SERVICE_URL", std::nullopt};
  WorkerPool pool_{1};
  std::unique_ptr<AppStateWrapper> state_;
  EngineFeed feed_;
  FakeClock clock_;
  std::vector<std::shared_ptr<LinkRecord>> links_;
  std::vector<std::string> statuses_;
  StatusChanged last_status_;
  // Read through the lambda at the moment of a draw, so a test may change it after fresh().
  // fresh() does not put it back to 0.5.
  double draw_ = 0.5;
  // Declared last so that it is destroyed first, while the pool, state, feed, clock and records it
  // works with still exist.
  std::unique_ptr<LinkSupervisor> supervisor_;
};

TEST_F(LinkSupervisorTest, OpensWithTheStoredCredentials) {
  supervisor_->decide();
  ASSERT_EQ(links_.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix check: the broker
  // URL followed by a query.
  EXPECT_EQ(links_[0]->url.rfind("wss://broker.test/ws?", 0), 0u) << links_[0]->url;
  EXPECT_NE(links_[0]->url.find("token"), std::string::npos) << links_[0]->url;
  links_[0]->opened();
  EXPECT_EQ(statuses_,
            (std::vector<std::string>{R"({"status":"connecting"})", R"({"status":"connected"})"}));
  EXPECT_EQ(supervisor_->client_id(), "client 1");
  // A second decision with the same credentials keeps the open link.
  supervisor_->decide();
  EXPECT_EQ(links_.size(), 1u);
}

// How a link ends decides the reason shown and when the next attempt comes.
TEST_F(LinkSupervisorTest, RetriesAfterALossSoonerThanAfterARejection) {
  struct Case {
    std::string name;
    std::function<void(LinkRecord&)> end;
    std::vector<std::string> statuses;  // with retry_at_ms as an offset from the loss
    std::chrono::milliseconds retry;
    std::string last_log;
  };
  const std::vector<Case> cases = {
      {"closed by the broker",
       [](LinkRecord& link) { link.peer_closed("maintenance"); },
       {R"({"status":"disconnected","reason":"Connection lost","retry_at_ms":5000})"},
       5000ms,
       "Cloud Connection | error | Connection closed: maintenance"},
      {"closed without a reason",
       [](LinkRecord& link) { link.peer_closed(""); },
       {R"({"status":"disconnected","reason":"Connection lost","retry_at_ms":5000})"},
       5000ms,
       "Cloud Connection | error | Connection closed: No specific reason given"},
      {"a socket error",
       [](LinkRecord& link) {
         // The error alone publishes "error" with no retry time; the close that follows publishes
         // "disconnected" and sets the retry. Hence two statuses for this case.
         link.failed({LinkErrorKind::closed_by_broker, 0, "Connection reset"});
         link.peer_closed("");
       },
       {R"({"status":"error","reason":"Connection lost"})",
        R"({"status":"disconnected","reason":"Connection lost","retry_at_ms":5000})"},
       5000ms,
       "Cloud Connection | error | Connection closed: No specific reason given"},
      {"a rejection",
       [](LinkRecord& link) {
         // A rejection arrives as an ordinary frame on an open link, not as a link error. Its
         // reason outlives the close after it and selects the 60000 ms delay instead of 5000 ms.
         link.frame(R"({"type":"error","message":"Invalid token"})");
         link.peer_closed("");
       },
       {R"({"status":"error","reason":"Rejected: Invalid token"})",
        R"({"status":"disconnected","reason":"Rejected: Invalid token","retry_at_ms":60000})"},
       60000ms,
       "Cloud Connection | error | Connection closed: No specific reason given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    LinkRecord& link = connected();
    // The clock stands still while the link ends, so this is also the moment of the loss from
    // which the retry time is counted.
    const std::int64_t lost_at = clock_.now_epoch_ms();
    c.end(link);
    std::vector<std::string> expected;
    for (const auto& text : c.statuses) {
      // Parsing and dumping again gives the text the same form as the recorded payloads. A loss at
      // 1000 with offset 5000, for example, is expected as 6000.
      auto payload = Json::parse(text);
      if (payload.contains("retry_at_ms"))
        payload["retry_at_ms"] = lost_at + payload["retry_at_ms"].get<std::int64_t>();
      expected.push_back(payload.dump());
    }
    EXPECT_EQ(statuses_, expected);
    EXPECT_EQ(supervisor_->reason(), last_status_.reason);
    EXPECT_EQ(supervisor_->retry_at_ms(), lost_at + c.retry.count());
    EXPECT_EQ(log_lines().back(), c.last_log);

    // For a 5000 ms delay this stops at 4999 ms; the single millisecond after it must bring the
    // second link.
    clock_.advance(c.retry - 1ms);
    EXPECT_EQ(links_.size(), 1u) << "no attempt before the delay";
    clock_.advance(1ms);
    ASSERT_EQ(links_.size(), 2u) << "an attempt when the delay is over";
    EXPECT_EQ(supervisor_->status(), LinkStatus::connecting);
    EXPECT_EQ(supervisor_->reason(), "");
    EXPECT_EQ(supervisor_->retry_at_ms(), 0);
  }
}

TEST_F(LinkSupervisorTest, AnOpenLinkEndsTheLongDelayOfARejection) {
  LinkRecord& first = connected();
  first.frame(R"({"type":"error","message":"Invalid token"})");
  first.peer_closed("");
  clock_.advance(60000ms);
  ASSERT_EQ(links_.size(), 2u);
  // Without this opening the next loss would still be a failed attempt after a rejection; with it,
  // the third link comes after 5000 ms.
  links_[1]->opened();
  links_[1]->peer_closed("");
  EXPECT_EQ(supervisor_->reason(), "Connection lost");
  clock_.advance(5000ms);
  EXPECT_EQ(links_.size(), 3u);
}

TEST_F(LinkSupervisorTest, ErrorsCarryTheirKindToTheSupervisor) {
  supervisor_->decide();
  // The link fails while still connecting and is not closed afterwards, so the stored error is
  // examined before any close is handled.
  links_[0]->failed({LinkErrorKind::http_status, 401, "Unauthorized"});
  ASSERT_TRUE(supervisor_->last_error().has_value());
  EXPECT_EQ(supervisor_->last_error()->kind, LinkErrorKind::http_status);
  EXPECT_EQ(supervisor_->last_error()->http_status, 401u);
  // The log keeps its text, whatever the kind.
  EXPECT_EQ(log_lines().back(), "Cloud Connection | error | Connection error encountered on " +
                                    endpoints::service().web_base);
}

// A ping every interval; any frame within the timeout keeps the link, none
// closes it, and the close is then a loss like any other.
TEST_F(LinkSupervisorTest, WatchdogClosesALinkThatStopsAnswering) {
  struct Case {
    std::string name;
    std::string answer;  // empty: nothing comes back
    bool closed;
  };
  const std::vector<Case> cases = {
      {"pong", R"({"type":"pong"})", false},
      {"any other frame", R"({"type":"hello"})", false},
      {"silence", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    LinkRecord& link = connected();
    // Traced from the opening: nothing sent at 24999 ms, a ping at 25000, no close at 34999, and
    // at 35000 a close only if no frame came in.
    clock_.advance(TIMING.ping_interval - 1ms);
    EXPECT_TRUE(link.sent.empty());
    clock_.advance(1ms);
    EXPECT_EQ(link.sent, std::vector<std::string>{R"({"type":"ping"})"});
    if (!c.answer.empty()) link.frame(c.answer);
    clock_.advance(TIMING.pong_timeout - 1ms);
    EXPECT_TRUE(link.close_requests.empty());
    clock_.advance(1ms);
    EXPECT_EQ(link.close_requests.size(), c.closed ? 1u : 0u);
    if (c.closed) {
      // The fake link only notes the close request, so the test plays the broker's side here; the
      // retry is counted from this point.
      link.peer_closed("");
      EXPECT_EQ(supervisor_->reason(), "Connection lost");
      clock_.advance(TIMING.reconnect_delay);
      EXPECT_EQ(links_.size(), 2u);
    } else {
      // The heartbeat goes on.
      clock_.advance(TIMING.ping_interval - TIMING.pong_timeout);
      // The clock stood at 35000 ms and moved 15000 more, which reaches 50000 ms, the second
      // interval: two pings in all.
      EXPECT_EQ(link.sent.size(), 2u);
    }
  }
}

TEST_F(LinkSupervisorTest, StopsQuietly) {
  LinkRecord& link = connected();
  const std::size_t logged = log_lines().size();
  supervisor_->stop();
  // Detaching keeps the link's later events from reaching the supervisor, so a deliberate stop is
  // not taken for a loss.
  EXPECT_TRUE(link.detached);
  EXPECT_EQ(link.close_requests, std::vector<unsigned short>{1000});
  // Neither a reason nor a retry time is in the payload, unlike after a loss.
  EXPECT_EQ(statuses_, std::vector<std::string>{R"({"status":"disconnected"})"});
  // The rejection delay, 60000 ms, also covers the ordinary 5000 ms one, so a pending retry of
  // either kind would show as a second link.
  clock_.advance(TIMING.rejected_reconnect_delay);
  EXPECT_EQ(links_.size(), 1u) << "no retry after a stop";
  EXPECT_EQ(log_lines().size(), logged);
}

// A broker that takes the connection and never answers the upgrade: the
// attempt is given up after the time limit and ends like any failed attempt.
TEST_F(LinkSupervisorTest, GivesUpAHandshakeThatIsNeverAnswered) {
  supervisor_->decide();
  ASSERT_EQ(links_.size(), 1u);
  const std::size_t logged = log_lines().size();
  clock_.advance(TIMING.handshake_timeout - 1ms);
  EXPECT_EQ(supervisor_->status(), LinkStatus::connecting);
  EXPECT_TRUE(links_[0]->close_requests.empty());
  clock_.advance(1ms);
  EXPECT_EQ(links_[0]->close_requests, std::vector<unsigned short>{1000});
  // The supervisor ends the attempt by itself: no close comes from the peer here, and the status
  // below changes without one.
  EXPECT_TRUE(links_[0]->detached);
  EXPECT_EQ(supervisor_->status(), LinkStatus::disconnected);
  EXPECT_EQ(supervisor_->reason(), "Timed out");
  EXPECT_EQ(supervisor_->retry_at_ms(), clock_.now_epoch_ms() + 5000);
  // Only the lines added since the attempt began are compared, an error and then a close, the same
  // pair a failed attempt leaves.
  const auto lines = log_lines();
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()),
      (std::vector<std::string>{"Cloud Connection | error | Connection error encountered on " +
                                    endpoints::service().web_base,
                                "Cloud Connection | error | Connection closed: No specific "
                                "reason given"}));
  clock_.advance(5000ms);
  ASSERT_EQ(links_.size(), 2u) << "retried 20 s after the first attempt began";
  // An answered handshake is not given up.
  links_[1]->opened();
  // 15000 ms is past the handshake limit but short of the 25000 ms ping interval, so the watchdog
  // plays no part in this check.
  clock_.advance(TIMING.handshake_timeout);
  EXPECT_TRUE(links_[1]->close_requests.empty());
  EXPECT_EQ(supervisor_->status(), LinkStatus::connected);
}

// The delays after a loss and a run of failed attempts, for the lowest, the
// middle and the highest draw of the jitter; an open link starts again at
// the first delay, a rejection waits the long one.
TEST_F(LinkSupervisorTest, BacksOffWhileAttemptsFailWithinTheJitter) {
  // The delay doubles from 5000 ms with each failure until the cap: 40000 would become 80000 and
  // is held at 60000.
  const std::vector<std::int64_t> base = {5000,  10000, 20000, 40000, 60000,
                                          60000, 60000, 60000, 60000, 60000};
  struct Case {
    double draw;
    double factor;
  };
  // The factor runs evenly from 0.8 to 1.2 over the draw, that is 0.8 + 0.4 * draw. It applies
  // after the cap, so the longest wait can reach about 72000 ms.
  for (const Case c : {Case{0.0, 0.8}, Case{0.5, 1.0}, Case{0.999999, 1.2}}) {
    SCOPED_TRACE(c.draw);
    fresh();
    draw_ = c.draw;
    LinkRecord& first = connected();
    first.peer_closed("");
    std::vector<std::int64_t> delays;
    for (std::size_t failure = 0; failure < base.size(); ++failure) {
      // Read before the clock moves: the retry time is absolute, and the difference is the delay
      // chosen for the loss just handled. The first round measures the loss of the open link.
      const std::int64_t delay = supervisor_->retry_at_ms() - clock_.now_epoch_ms();
      delays.push_back(delay);
      const std::size_t before = links_.size();
      clock_.advance(std::chrono::milliseconds(delay));
      ASSERT_EQ(links_.size(), before + 1);
      // The attempt fails without having opened, which is what lets the next delay grow.
      links_.back()->failed({LinkErrorKind::refused, 0, "Connection refused"});
      links_.back()->peer_closed("");
    }
    std::vector<std::int64_t> expected;
    for (std::int64_t b : base)
      expected.push_back(static_cast<std::int64_t>(static_cast<double>(b) * c.factor));
    // The highest draw stays below 1: its delays may fall 1 ms short.
    for (std::size_t i = 0; i < delays.size(); ++i)
      EXPECT_NEAR(static_cast<double>(delays[i]), static_cast<double>(expected[i]), 1.0) << i;

    // An open link, then a loss: the first delay again.
    clock_.advance(std::chrono::milliseconds(supervisor_->retry_at_ms() - clock_.now_epoch_ms()));
    // Ten attempts have failed by now and the delay is at its cap; opening must bring it back to
    // 5000 ms times the factor.
    links_.back()->opened();
    links_.back()->peer_closed("");
    EXPECT_NEAR(static_cast<double>(supervisor_->retry_at_ms() - clock_.now_epoch_ms()),
                5000 * c.factor, 1.0);
    // A rejection: the long delay, spread the same way.
    clock_.advance(std::chrono::milliseconds(supervisor_->retry_at_ms() - clock_.now_epoch_ms()));
    links_.back()->opened();
    links_.back()->frame(R"({"type":"error","message":"Invalid token"})");
    links_.back()->peer_closed("");
    EXPECT_NEAR(static_cast<double>(supervisor_->retry_at_ms() - clock_.now_epoch_ms()),
                60000 * c.factor, 1.0);
  }
}

// The status names why an attempt failed; the log keeps its one text.
TEST_F(LinkSupervisorTest, TheReasonNamesTheCause) {
  struct Case {
    LinkError error;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{LinkErrorKind::certificate, 0, "Unacceptable TLS certificate"}, "Certificate not trusted"},
      {{LinkErrorKind::tls, 0, "TLS handshake failed"}, "Secure connection failed"},
      {{LinkErrorKind::timeout, 0, "Socket I/O timed out"}, "Timed out"},
      {{LinkErrorKind::http_status, 503, "Service Unavailable"}, "HTTP 503"},
      {{LinkErrorKind::refused, 0, "Could not connect: Connection refused"}, "Connection refused"},
      {{LinkErrorKind::host_not_found, 0, "Name or service not known"}, "Host not found"},
      {{LinkErrorKind::unreachable, 0, "Network is unreachable"}, "Network unreachable"},
      {{LinkErrorKind::closed_by_broker, 0, "Connection reset"}, "Connection lost"},
      {{LinkErrorKind::other, 0, "Unexpected"}, "Connection lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fresh();
    supervisor_->decide();
    // Fails before opening, so the reason comes from the kind of error alone. For an HTTP status
    // the number is put into the text, as in "HTTP 503".
    links_[0]->failed(c.error);
    EXPECT_EQ(supervisor_->status(), LinkStatus::error);
    EXPECT_EQ(supervisor_->reason(), c.reason);
    // The close must not replace the cause: the "disconnected" status still carries the reason set
    // by the error.
    links_[0]->peer_closed("");
    EXPECT_EQ(last_status_.reason, c.reason);
    // The whole log can be compared because fresh() made a new state. The error's own text appears
    // in neither line.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Cloud Connection | error | Connection error encountered on " +
                                   endpoints::service().web_base,
                               "Cloud Connection | error | Connection closed: No specific "
                               "reason given"}));
    // The next attempt starts without a reason.
    clock_.advance(TIMING.reconnect_delay);
    // One failed attempt waits the first delay, 5000 ms at the middle draw, so the advance above
    // has just begun a new attempt.
    EXPECT_EQ(supervisor_->reason(), "");
  }
}

}  // namespace
}  // namespace hollin
