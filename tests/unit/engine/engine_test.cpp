// The print engine against a real WebSocket broker on 127.0.0.1, with the
// link's timers scaled down; jobs go to simulated printers (debug files).
#include "core/engine/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/printing/base64.h"
#include "core/state/storage.h"
#include "core/support/fd.h"
#include "core/support/worker_pool.h"
#include "support/fake_broker.h"
#include "support/foundation_state.h"
#include "support/printing_http_server.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using testing::run_for;
using testing::run_until;

// The parsed type keeps object keys sorted, so a dump of the result is alphabetical whatever order
// the sender used; the expected "register" texts rely on that. A frame that is not JSON throws and
// fails the test.
nlohmann::json parsed(const std::string& frame) { return nlohmann::json::parse(frame); }

// Each test gets its own state, data directory and fake broker, then builds an engine from
// options() and make_engine(). What the engine does is observed from four sides: the frames the
// broker received, the events the subscriber saw, the notices, and the print log in the state. The
// tests create their engines as locals, so an engine is gone before the members its callbacks
// write to.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_dir_ = data_home_.root() / "debug";
    std::filesystem::create_directories(debug_dir_);
    AppState initial;
    // The space in the client id and the slash, plus and equals signs in the token are there to
    // need escaping in the connection's query string.
    initial.settings.broker_client_id = "client 1";
    initial.settings.socket_token = "tok/en+=";
    // This is the id that the list_printers below returns. With no printer selected the engine
    // does not open a link at all, so a test that wants a connection needs this entry.
    initial.settings.selected_printers = {"Simulated_A"};
    state_ = std::make_unique<AppStateWrapper>(std::move(initial), nullptr);
  }

  EngineOptions options() {
    EngineOptions o;
    // The gaps between these values carry the tests. The rejection delay is twelve times the
    // normal one, so a measured wait tells which of them was used, and the pong timeout is shorter
    // than the ping interval, so an unanswered ping is noticed before the next is due.
    o.timing = {.ping_interval = 150ms,
                .pong_timeout = 100ms,
                .reconnect_delay = 50ms,
                .rejected_reconnect_delay = 600ms};
    o.broker_url = broker_.url();
    // The middle of the jitter's range: the retry delays as set.
    o.link_random = [] { return 0.5; };
    // The path depends on the fixture, not on the engine, so a second engine in the same test
    // finds the journal the first one wrote.
    o.journal_path = data_home_.root() / "jobs.json";
    // Each engine its own pool: a shutdown closes the pool it drained.
    o.workers = pools_.emplace_back(std::make_unique<WorkerPool>(4)).get();
    // The scan answers at once with one fixed printer; tests about slow, failing or changing scans
    // replace this function or set watch_printers.
    o.list_printers = [] {
      return std::expected<std::vector<PrinterInfo>, std::string>(std::vector<PrinterInfo>{
          {"Simulated_A", true, "Simulated_A", "Idle", "A4", std::nullopt}});
    };
    // A notice is recorded twice: as short "title|body" text for simple checks, and whole for
    // tests that look at its id and priority.
    o.notify = [this](const Notice& notice) {
      notes_.push_back(notice.title + "|" + notice.body);
      notices_.push_back(notice);
    };
    return o;
  }

  std::unique_ptr<Engine> make_engine(EngineOptions o) {
    auto engine = std::make_unique<Engine>(*state_, std::move(o));
    // The subscription is made before the caller starts the engine, so events_.at(0) really is the
    // first event, the "connecting" of the first attempt.
    engine->subscribe([this](const EngineEvent& e) {
      auto [name, payload] = to_json(e);
      events_.push_back(std::string(name) + " " + payload.dump());
    });
    return engine;
  }

  std::vector<std::string> log_messages() {
    // The entries are copied out under the lock and formatted after it is released, so a worker
    // that wants to log is not held up by the string building.
    auto logs = state_->with_lock([](AppState& s) { return s.print_logs; });
    std::vector<std::string> out;
    for (const auto& entry : *logs)
      out.push_back(entry.order_number + " | " + entry.status + " | " + entry.message);
    return out;
  }

  // The match is on the entire "order | status | message" line, so a changed status or an extra
  // word counts as not logged.
  bool logged(const std::string& line) {
    auto all = log_messages();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  void push_job(const std::string& job_id_json, const std::string& title, const std::string& bytes,
                const std::string& printer = "") {
    nlohmann::json job = {{"type", "print_job"},
                          {"title", title},
                          {"content_type", "raw_base64"},
                          {"content", base64::encode(bytes)}};
    if (!printer.empty()) job["printer_name"] = printer;
    // The dumped text starts with the opening brace, so position 1 is just inside the object, and
    // as the job has members the comma added after the id stays valid. For id 12.50 the frame
    // begins {"job_id":12.50, and keeps its last zero, which a number stored in the JSON value
    // would lose.
    std::string text = job.dump();
    // The id goes in as written, so the test controls its exact digits.
    text.insert(1, "\"job_id\":" + job_id_json + ",");
    broker_.send(text);
  }

  // Printouts so far: the simulated printer's success entries in the log.
  std::size_t printouts() {
    // The phrase is the one a real printout logs. A repeated job's entry says "was already
    // printed" instead and is not counted, which is how tests tell an answer from the journal from
    // a second printout.
    std::size_t n = 0;
    for (const auto& line : log_messages()) {
      if (line.find("printed successfully on Simulated_A") != std::string::npos) ++n;
    }
    return n;
  }

  std::vector<std::string> sorted_statuses() {
    // Jobs may finish on different workers in any order. Sorting the frames gives a fixed order to
    // compare with; for single-digit ids it is the order of the ids, as the texts are equal up to
    // there.
    auto all = broker_.frames_of("print_status");
    std::sort(all.begin(), all.end());
    return all;
  }

  test::TempDataHome data_home_;
  std::filesystem::path debug_dir_;
  // Empty until SetDebugDir is called, so tests that print nothing leave the variable alone.
  std::optional<test::ScopedEnv> debug_env_;
  // The domain part is there to be dropped: the expected "register" frames carry the computer name
  // as "shop-pc".
  test::ScopedEnv computer_{"COMPUTERNAME", "shop-pc.local"};
  test::ScopedEnv service_{"HOLLIN_SERVICE_URL", std::nullopt};
  std::unique_ptr<AppStateWrapper> state_;
  // After the state: a test may end while a job still saves it on a worker
  // (the engine does not wait for running jobs), so the pools are joined
  // before the state and the data directory go.
  std::vector<std::unique_ptr<WorkerPool>> pools_;
  FakeBroker broker_;
  std::vector<std::string> events_;
  std::vector<std::string> notes_;
  std::vector<Notice> notices_;  // the same, whole

  // Tests that expect a job to succeed call this before they build the engine.
  void SetDebugDir() { debug_env_.emplace("HOLLIN_DEBUG_PRINT_DIR", debug_dir_.string()); }
};

// A signed-out start leaves the stored address as it was, empty or old, and
// the link down; the first decision after a sign-in mirrors it.
TEST_F(EngineTest, SignedOutStartKeepsTheStoredBrokerAddress) {
  // Both turns share one fixture, and the first one ends signed in with a mirrored address. Each
  // turn therefore clears the client id, stores its own address and counts connections from a new
  // baseline.
  for (std::string stored : {"", "wss://old.example/tq-broker/"}) {
    SCOPED_TRACE(stored);
    (void)state_->with_lock([&](AppState& s) {
      s.settings.broker_client_id.clear();
      s.settings.broker_url = stored;
    });
    const auto connections = broker_.connections();
    auto engine = make_engine(options());
    engine->start();
    // Nothing is expected to happen, so there is no condition to wait for; the loop just runs long
    // enough for a wrongly opened link to reach the broker.
    run_for(100ms);
    EXPECT_EQ(*state_->with_lock([](AppState& s) { return s.settings.broker_url; }), stored);
    EXPECT_EQ(to_json(engine->snapshot())["status"], "disconnected");
    EXPECT_EQ(broker_.connections(), connections);

    (void)state_->with_lock([](AppState& s) { s.settings.broker_client_id = "client 1"; });
    engine->restart();
    // There is no wait before this check: restart() has to store the address before it returns,
    // not once the link is open.
    EXPECT_EQ(*state_->with_lock([](AppState& s) { return s.settings.broker_url; }), broker_.url());
    // The engine is stopped before the next turn clears the settings it reads and takes its
    // baseline of connections.
    engine->shutdown(5s);
  }
}

TEST_F(EngineTest, ConnectsWithCredentialsAndRegisters) {
  auto engine = make_engine(options());
  engine->start();
  // The frame is awaited and not just the connection, since the printer list comes from a worker
  // and may arrive after the link is open.
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));

  // The space becomes %20, the slash %2F, the plus %2B and the equals sign %3D. A bare plus would
  // be read as a space by many servers and spoil the token.
  EXPECT_EQ(broker_.queries().at(0), "client_id=client%201&token=tok%2Fen%2B%3D");
  auto reg = parsed(broker_.frames_of("register").at(0));
  // A page size that is not known goes out as null and is not left out.
  EXPECT_EQ(
      reg.dump(),
      R"({"client_id":"client 1","computer_name":"shop-pc","printers":[{"id":"Simulated_A","is_default":true,"name":"Simulated_A","page_height":null,"page_width":"A4","status":"Idle"}],"type":"register"})");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "Cloud Connection | success | Connected successfully to https://corvanta.com",
                "Cloud Sync | success | Registering device with 1 printers."}));
  EXPECT_EQ(events_.at(0), R"(engine_status {"status":"connecting"})");
  EXPECT_EQ(events_.at(1), R"(engine_status {"status":"connected"})");
  // A host that shows the printer count hears of the registered list.
  EXPECT_EQ(events_.at(2), R"(engine_printers_registered {"count":1})");
  EXPECT_EQ(engine->snapshot().printers.size(), 1u);
  EXPECT_EQ(to_json(engine->snapshot())["status"], "connected");
  EXPECT_EQ(to_json(engine->snapshot())["client_id"], "client 1");
  // The page trims its feed to the engine's length.
  EXPECT_EQ(to_json(engine->snapshot())["max_activity_items"], 20);

  // The broker address is mirrored into the settings.
  auto stored = state_->with_lock([](AppState& s) { return s.settings.broker_url; });
  EXPECT_EQ(*stored, broker_.url());

  // An equal decision keeps the link; a new token replaces it quietly.
  engine->restart();
  // The restart above changed no setting. The loop runs for twice the reconnect delay so that a
  // needless reconnect would show up as a second connection.
  run_for(100ms);
  EXPECT_EQ(broker_.connections(), 1);
  (void)state_->with_lock([](AppState& s) { s.settings.socket_token = "second"; });
  engine->restart();
  // Both conditions are needed: the new link counts as a connection before its "register" arrives,
  // and the old frame is still in the broker's list, so the count has to reach two.
  ASSERT_TRUE(run_until(
      [&] { return broker_.connections() == 2 && broker_.frames_of("register").size() == 2; }));
  EXPECT_EQ(broker_.queries().at(1), "client_id=client%201&token=second");
  // A link the engine replaces itself is not an outage, so its close must not appear in the log
  // the user reads.
  for (const auto& line : log_messages())
    EXPECT_EQ(line.find("Connection closed"), std::string::npos) << line;

  // Signed out: the link closes and stays closed.
  (void)state_->with_lock([](AppState& s) { s.settings.broker_client_id.clear(); });
  engine->restart();
  ASSERT_TRUE(run_until([&] { return !broker_.is_open(); }));
  // Four reconnect delays pass here; a retry left pending after the sign-out would have connected
  // by then.
  run_for(200ms);
  EXPECT_EQ(broker_.connections(), 2);
  EXPECT_EQ(engine->snapshot().status, LinkStatus::disconnected);
}

// The printers are listed on a worker while the link opens: a scheduler that
// takes its time holds neither the loop nor the link, and "register" goes
// out once the list is in. A failed scan registers the last list.
TEST_F(EngineTest, PrinterScanRunsBesideTheLoopAndAFailedOneKeepsTheLastList) {
  // The gate is shared with the scan function by a counted pointer, so it stays alive for a scan
  // still running on a worker after the test body has ended.
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> calls{0};
  };
  auto gate = std::make_shared<Gate>();
  EngineOptions o = options();
  o.list_printers = [gate]() -> ScanResult {
    // The wait is capped at 1000 turns of 10 ms, about ten seconds, so a test that fails before it
    // opens the gate does not leave the worker blocked for good.
    for (int i = 0; i < 1000 && !gate->open.load(); ++i) std::this_thread::sleep_for(10ms);
    // fetch_add returns the count before the increment: the first scan sees 0 and gets the list,
    // the second sees 1 and fails.
    if (gate->calls.fetch_add(1) > 0) return std::unexpected(std::string("scheduler gone"));
    return std::vector<PrinterInfo>{{"Simulated_A", true, "Simulated_A", "Idle", "A4", {}}};
  };
  auto engine = make_engine(o);
  engine->start();
  // The gate is still closed here, so reaching "connected" proves that the link does not wait for
  // the printer scan.
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::connected; }));
  run_for(100ms);
  // Connected but not registered is a valid state: an early frame would have to go out without a
  // printer list.
  EXPECT_TRUE(broker_.frames_of("register").empty());
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"Cloud Connection | success | Connected "
                                                      "successfully to https://corvanta.com"}));
  // The gate stays open from here on, so the second scan fails at once and does not hang.
  gate->open = true;
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("register").size() == 1; }));
  EXPECT_EQ(log_messages().back(), "Cloud Sync | success | Registering device with 1 printers.");

  (void)state_->with_lock([](AppState& s) { s.settings.socket_token = "second"; });
  engine->restart();
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("register").size() == 2; }));
  // The failed scan has to produce the very same frame as the first; an empty list would tell the
  // broker that the printers are gone.
  EXPECT_EQ(broker_.frames_of("register").at(1), broker_.frames_of("register").at(0));
  auto logs = log_messages();
  ASSERT_GE(logs.size(), 3u);
  // Just the last two entries are compared, as the new connection logs a line of its own before
  // them. The order matters: the scan error first, then the registration that goes ahead with the
  // old list.
  EXPECT_EQ(
      std::vector<std::string>(logs.end() - 2, logs.end()),
      (std::vector<std::string>{"Printer Scan Error | error | list_printers failed: scheduler gone",
                                "Cloud Sync | success | Registering device with 1 printers."}));
}

// The printer watch scans while the engine runs: a change (a status word, a
// reason) goes out as "register" without a log entry, reaches the page with
// the printers' notes, and a failed scan keeps the last list.
TEST_F(EngineTest, PrinterWatchRegistersChangesAndTellsThePage) {
  // The mutex covers both the answer and the counter, because the test changes and reads them
  // while the engine's scans run beside it.
  struct Scripted {
    std::mutex mutex;
    std::expected<std::vector<PrinterDetails>, std::string> answer;
    int calls = 0;
  };
  auto scripted = std::make_shared<Scripted>();
  auto answer = [&](std::expected<std::vector<PrinterDetails>, std::string> next) {
    std::lock_guard lock(scripted->mutex);
    scripted->answer = std::move(next);
  };
  auto calls = [&] {
    std::lock_guard lock(scripted->mutex);
    return scripted->calls;
  };
  // Equal in each field to the printer that options() lists, so the first watch result is no
  // change against the registered list.
  const PrinterInfo idle{"Simulated_A", true, "Simulated_A", "Idle", "A4", std::nullopt};
  PrinterInfo paused = idle;
  paused.status = "Paused";
  const PrinterNote no_paper{
      "out of paper",
      "Add paper; the queue resumes when CUPS sees it, or resume it in the system's printer "
      "settings"};
  answer(std::vector<PrinterDetails>{{idle, {}, {}, std::nullopt}});
  EngineOptions o = options();
  // Short enough that several scans fit into each wait below.
  o.timing.printer_scan_interval = 20ms;
  o.watch_printers = [scripted] {
    std::lock_guard lock(scripted->mutex);
    ++scripted->calls;
    return scripted->answer;
  };
  auto engine = make_engine(o);
  engine->start();
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("register").size() == 1; }));
  const std::string idle_frame = broker_.frames_of("register").at(0);
  // The same list as registered: nothing more goes out.
  const int seen = calls();
  // Counting scans instead of sleeping makes sure that several rounds really took place, also on a
  // slow machine, before the missing second frame is taken as proof.
  ASSERT_TRUE(run_until([&] { return calls() >= seen + 3; }));
  EXPECT_EQ(broker_.frames_of("register").size(), 1u);
  // This copy is compared again after the pause and at the end; equality there shows that changes
  // found by the watch add no log entry.
  const auto logs = log_messages();

  // Paused for want of paper: one "register" with the new status, the page
  // hears of the printers and why.
  answer(std::vector<PrinterDetails>{{paused, {"paused"}, "out of paper", no_paper}});
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("register").size() == 2; }));
  auto reg = parsed(broker_.frames_of("register").at(1));
  EXPECT_EQ(
      reg.dump(),
      R"({"client_id":"client 1","computer_name":"shop-pc","printers":[{"id":"Simulated_A","is_default":true,"name":"Simulated_A","page_height":null,"page_width":"A4","status":"Paused"}],"type":"register"})");
  EXPECT_EQ(log_messages(), logs);
  // The keys stand in the order the engine writes them, since the event text is compared without
  // being parsed; the "register" frame above was parsed first and so shows its keys sorted.
  const std::string printers_event =
      R"(engine_printers {"printers":[{"name":"Simulated_A","is_default":true,"id":"Simulated_A","status":"Paused","page_width":"A4","page_height":null}],"notes":{"Simulated_A":{"reason":"out of paper","advice":"Add paper; the queue resumes when CUPS sees it, or resume it in the system's printer settings"}}})";
  // Exactly one: the event goes out for the change, not for each scan that finds the same state.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), printers_event), 1) << events_.back();
  EXPECT_EQ(
      to_json(engine->snapshot())["printer_notes"].dump(),
      R"({"Simulated_A":{"reason":"out of paper","advice":"Add paper; the queue resumes when CUPS sees it, or resume it in the system's printer settings"}})");
  EXPECT_EQ(engine->snapshot().printers, std::vector<PrinterInfo>{paused});

  // A paper jam as well, the status word unchanged: the page hears why, but
  // the broker's frame would say the same, so none goes out (the next one
  // below is the return to idle).
  const std::vector<std::string> jam_reasons{"paused", "media-jam-error"};
  // The expected note comes from the engine's own function, so the test does not fix its wording,
  // just that the page receives it. The old status word and message are passed on, and the new
  // reason in the list is what changes the note.
  const std::optional<PrinterNote> jammed = printer_note("Paused", jam_reasons, "out of paper");
  ASSERT_TRUE(jammed);
  answer(std::vector<PrinterDetails>{{paused, jam_reasons, "out of paper", jammed}});
  // at() throws when the printer has no note. That cannot happen here, as the "out of paper" note
  // was checked just above and is replaced, not removed.
  ASSERT_TRUE(
      run_until([&] { return engine->snapshot().printer_notes.at("Simulated_A") == *jammed; }));

  // A scheduler that does not answer changes nothing; its return does.
  answer(std::unexpected(std::string("scheduler gone")));
  // The count is taken after the failing answer is in place, so the scans waited for are ones that
  // fail.
  const int failed_from = calls();
  ASSERT_TRUE(run_until([&] { return calls() >= failed_from + 3; }));
  EXPECT_EQ(broker_.frames_of("register").size(), 2u);
  EXPECT_EQ(engine->snapshot().printer_notes.at("Simulated_A"), *jammed);
  answer(std::vector<PrinterDetails>{{idle, {}, {}, std::nullopt}});
  // The total going from two to three, with the third equal to the idle frame, also proves that
  // the paper jam sent nothing: a frame for it would have taken the third place.
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("register").size() == 3; }));
  EXPECT_EQ(broker_.frames_of("register").at(2), idle_frame);
  EXPECT_EQ(to_json(engine->snapshot())["printer_notes"].dump(), "{}");
  EXPECT_EQ(log_messages(), logs);

  // Stopped, the engine scans no more.
  engine->shutdown(1s);
  const int stopped_at = calls();
  // Five scan intervals; a timer that survived the shutdown would raise the count.
  run_for(100ms);
  EXPECT_EQ(calls(), stopped_at);
}

TEST_F(EngineTest, NoSelectedPrinterMeansNoLink) {
  (void)state_->with_lock([](AppState& s) { s.settings.selected_printers.clear(); });
  auto engine = make_engine(options());
  engine->start();
  // Long enough for an attempt and a retry, had the engine started one.
  run_for(200ms);
  EXPECT_EQ(broker_.connections(), 0);
  EXPECT_EQ(engine->snapshot().status, LinkStatus::disconnected);
}

TEST_F(EngineTest, PingsAndClosesWhenNoPongArrives) {
  auto engine = make_engine(options());
  engine->start();
  // Pings are 150 ms apart and a pong is due within 100 ms, so by the third ping the deadlines of
  // the first two have passed. One connection at that point means the pongs were counted.
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("ping").size() >= 3; }));
  EXPECT_EQ(broker_.connections(), 1) << "pongs keep the link";
  EXPECT_EQ(broker_.frames_of("ping").at(0), R"({"type":"ping"})");

  // The broker stays connected but falls silent. The next ping gets no answer, the client closes
  // once 100 ms are over and connects again after the 50 ms delay, hence the second connection.
  broker_.auto_pong = false;
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 2; }));
  // The second connection alone could also follow a close by the broker; this shows which side
  // ended the link.
  EXPECT_FALSE(broker_.client_closes().empty()) << "the client closed the silent link";
  EXPECT_TRUE(logged("Cloud Connection | error | Connection closed: No specific reason given"));
}

TEST_F(EngineTest, ReconnectsAfterTheBrokerClosesAndWaitsLongerAfterARejection) {
  auto engine = make_engine(options());
  engine->start();
  // A connection is counted before it is fully open, so is_open() is checked too; the close below
  // needs an open link to act on.
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 1 && broker_.is_open(); }));
  broker_.close(1000, "maintenance");
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 2 && broker_.is_open(); }));
  EXPECT_TRUE(logged("Cloud Connection | error | Connection closed: maintenance"));

  broker_.send(R"({"type":"error","code":"connection_limit","message":"Device limit reached"})");
  // The close is sent after the engine has taken in the rejection, because that message is what
  // selects the longer delay for the retry after the close.
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::error; }));
  broker_.close(1008, "");
  auto closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 3; }));
  // The clock is read after close() returns, so up to 50 ms of the 600 ms are given away as slack.
  // The bound still lies far above the normal 50 ms delay, which would fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 550ms);
  EXPECT_TRUE(logged("Cloud Connection | error | Device limit reached"));
  EXPECT_TRUE(logged("Cloud Connection | error | Connection closed: No specific reason given"));
  EXPECT_NE(std::find(events_.begin(), events_.end(),
                      R"(engine_rejected {"message":"Device limit reached"})"),
            events_.end());

  // Without a text the rejection has the standard one; an open restores 5 s.
  broker_.send(R"({"type":"error"})");
  ASSERT_TRUE(run_until(
      [&] { return logged("Cloud Connection | error | Connection rejected by cloud server"); }));
}

TEST_F(EngineTest, UnreachableBrokerIsRetried) {
  auto o = options();
  // Nothing is expected to listen on port 1, so the attempt is refused at once instead of running
  // into a timeout.
  o.broker_url = "ws://127.0.0.1:1/tq-broker/";
  auto engine = make_engine(std::move(o));
  engine->start();
  ASSERT_TRUE(run_until([&] {
    return log_messages().size() >= 4;  // two attempts: error + closed each
  }));
  auto logs = log_messages();
  EXPECT_EQ(logs.at(0),
            "Cloud Connection | error | Connection error encountered on https://corvanta.com");
  EXPECT_EQ(logs.at(1), "Cloud Connection | error | Connection closed: No specific reason given");
  // The third entry equal to the first shows that the second attempt ran its full course and was
  // logged in the same way.
  EXPECT_EQ(logs.at(2), logs.at(0));
}

// The status events of the link, parsed, in order.
std::vector<nlohmann::json> status_events(const std::vector<std::string>& events) {
  std::vector<nlohmann::json> out;
  // The space at the end is part of the match, so an event whose name merely begins with
  // "engine_status" is not taken. What is left after the prefix is the JSON payload.
  const std::string prefix = "engine_status ";
  for (const auto& e : events) {
    if (e.starts_with(prefix)) out.push_back(nlohmann::json::parse(e.substr(prefix.size())));
  }
  return out;
}

// GLib gives microseconds of wall-clock time; dividing by 1000 makes them comparable with
// retry_at_ms, which a steady clock would not be.
std::int64_t epoch_ms() { return g_get_real_time() / 1000; }

// Offline with credentials, the status says why and when the next attempt
// comes (wall-clock ms); a rejection's reason outlives the broker's close.
TEST_F(EngineTest, OfflineStatusCarriesTheReasonAndTheRetryTime) {
  auto engine = make_engine(options());
  engine->start();
  ASSERT_TRUE(run_until([&] { return broker_.is_open(); }));
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::connected; }));
  // Dropping the events of the start makes the first status event below the one for the lost link.
  events_.clear();

  // The engine sets the retry time somewhere between this reading and the one after the wait, so
  // it has to lie between the two readings, each plus the 50 ms delay. No exact time is assumed.
  std::int64_t before = epoch_ms();
  broker_.close(1000, "maintenance");
  ASSERT_TRUE(run_until([&] { return !status_events(events_).empty(); }));
  std::int64_t after = epoch_ms();
  auto lost = status_events(events_).at(0);
  EXPECT_EQ(lost["status"], "disconnected");
  EXPECT_EQ(lost["reason"], "Connection lost");
  EXPECT_GE(lost["retry_at_ms"].get<std::int64_t>(), before + 50);
  EXPECT_LE(lost["retry_at_ms"].get<std::int64_t>(), after + 50);
  Json snap = to_json(engine->snapshot());
  EXPECT_EQ(snap["reason"], "Connection lost");
  // The snapshot and the event have to carry the same number, so a page opened later shows the
  // same countdown as one that heard the event.
  EXPECT_EQ(snap["retry_at_ms"], lost["retry_at_ms"]);
  // The log keeps its own texts.
  EXPECT_TRUE(logged("Cloud Connection | error | Connection closed: maintenance"));

  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::connected; }));
  for (const auto& event : status_events(events_)) {
    // One member means the status alone: the old reason and retry time must not linger once a new
    // attempt has begun.
    if (event["status"] == "connecting" || event["status"] == "connected") {
      EXPECT_EQ(event.size(), 1u) << event.dump();
    }
  }
  EXPECT_FALSE(to_json(engine->snapshot()).contains("reason"));
  EXPECT_FALSE(to_json(engine->snapshot()).contains("retry_at_ms"));

  events_.clear();
  broker_.send(R"({"type":"error","code":"connection_limit","message":"Device limit reached."})");
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::error; }));
  // There is no retry time yet, as the broker's link is still open; the close that follows is what
  // schedules the next attempt.
  EXPECT_EQ(status_events(events_).back().dump(),
            R"({"reason":"Rejected: Device limit reached.","status":"error"})");
  before = epoch_ms();
  broker_.close(1008, "");
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::disconnected; }));
  after = epoch_ms();
  auto refused = status_events(events_).back();
  // The close came with an empty reason. The more telling text from the rejection is kept and not
  // replaced by "Connection lost".
  EXPECT_EQ(refused["reason"], "Rejected: Device limit reached.");
  EXPECT_GE(refused["retry_at_ms"].get<std::int64_t>(), before + 600);
  EXPECT_LE(refused["retry_at_ms"].get<std::int64_t>(), after + 600);

  // "Reconnect now" drops the long wait and connects at once.
  ASSERT_TRUE(engine->reconnect_now().has_value());
  // Checked without running the loop: the attempt has to begin inside reconnect_now(), not at some
  // later turn.
  EXPECT_EQ(engine->snapshot().status, LinkStatus::connecting);
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 3 && broker_.is_open(); }));
  // A connection made before the scheduled time cannot come from the old timer, so it must be the
  // one asked for by hand.
  EXPECT_LT(epoch_ms(), refused["retry_at_ms"].get<std::int64_t>())
      << "connected before the pending retry was due";
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::connected; }));
  // Longer than the 600 ms rejection delay, so the old timer's moment passes while the new link is
  // up.
  run_for(700ms);
  EXPECT_EQ(broker_.connections(), 3) << "the cancelled retry does not connect again";
}

// A failed attempt's status names what libsoup reported, not a lost link.
TEST_F(EngineTest, AFailedAttemptNamesItsCause) {
  auto o = options();
  o.broker_url = "ws://127.0.0.1:1/tq-broker/";
  auto engine = make_engine(std::move(o));
  engine->start();
  // The status is no use as a signal here, since it is "disconnected" before the first attempt as
  // well. A retry time other than 0 appears just after an attempt has failed and the next one is
  // scheduled.
  ASSERT_TRUE(run_until([&] { return engine->snapshot().retry_at_ms != 0; }));
  EXPECT_EQ(engine->snapshot().reason, "Connection refused");
  EXPECT_EQ(engine->snapshot().status, LinkStatus::disconnected);
  // Index 0 is "connecting". The error comes next with its cause but no retry time, and the close
  // that schedules the retry follows it.
  EXPECT_EQ(status_events(events_).at(1).dump(),
            R"({"reason":"Connection refused","status":"error"})");
}

TEST_F(EngineTest, ReconnectNowRefusesWhenThereIsNothingToDo) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> settings;
    bool connect_first;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"connected", [](AppState&) {}, true, "Cannot reconnect: already connected"},
      {"signed out", [](AppState& s) { s.settings.broker_client_id.clear(); }, false,
       "Cannot reconnect: not signed in"},
      {"no printer", [](AppState& s) { s.settings.selected_printers.clear(); }, false,
       "Cannot reconnect: no printer is selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the state with a fresh one, since an earlier case has cleared settings in it. The
    // engine that used the old state went out of scope at the end of the previous turn.
    SetUp();
    (void)state_->with_lock(c.settings);
    auto engine = make_engine(options());
    engine->start();
    if (c.connect_first) {
      ASSERT_TRUE(run_until([&] { return engine->snapshot().status == LinkStatus::connected; }));
    }
    // The broker is shared by the cases and keeps its count, so each case compares with the number
    // it found and not with zero.
    const int connections = broker_.connections();
    auto result = engine->reconnect_now();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    run_for(100ms);
    // A refusal must also have no side effect: the existing link is not replaced and no new one is
    // opened.
    EXPECT_EQ(broker_.connections(), connections);
    if (!c.connect_first) {
      // Offline for want of credentials: nothing more than "Offline".
      EXPECT_EQ(to_json(engine->snapshot())["status"], "disconnected");
      EXPECT_FALSE(to_json(engine->snapshot()).contains("reason"));
    }
  }
}

// The id comes back as the very JSON value the broker sent.
TEST_F(EngineTest, PrintsJobsAndEchoesTheirIds) {
  SetDebugDir();
  auto engine = make_engine(options());
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));

  // Each id would suffer if it were read as a number or a string and written again: the 30-digit
  // one exceeds 64 bits, 12.50 would lose its zero, and the text has quotes that must stay.
  const std::vector<std::string> ids = {"1234567890123456789", "123456789012345678901234567890",
                                        "\"order-7\"", "12.50", "-5"};
  for (const auto& id : ids) push_job(id, "Order " + id, "RAW DATA");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == ids.size(); }));
  std::vector<std::string> statuses = broker_.frames_of("print_status");
  // The frames are compared as text, because parsing them would round or reformat the very digits
  // under test. The message goes through the JSON library, as the title of the text id contains
  // quotes that must be escaped. The answers may arrive in any order, so each is searched for.
  for (const auto& id : ids) {
    std::string expected =
        R"({"type":"print_status","job_id":)" + id + R"(,"status":"success","message":)" +
        nlohmann::json("Job 'Order " + id + "' printed successfully on Simulated_A").dump() + "}";
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), expected), statuses.end()) << expected;
  }
  EXPECT_EQ(printouts(), ids.size());
  EXPECT_EQ(engine->snapshot().printed_today, ids.size());
  EXPECT_EQ(engine->snapshot().activity.front().kind, "success");
  EXPECT_TRUE(notes_.empty()) << "notifications are off in the settings";
}

TEST_F(EngineTest, FailedJobsReportTheErrorAndNotify) {
  SetDebugDir();
  (void)state_->with_lock([](AppState& s) { s.settings.enable_notifications = true; });
  auto engine = make_engine(options());
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
  // The content fails at its first character: the at sign is ASCII 64, which is the "symbol 64,
  // offset 0" in the expected message.
  broker_.send(
      R"({"type":"print_job","job_id":7,"title":"Bad","content_type":"pdf_base64","content":"@@@@"})");
  // This job has an id but no title, so it is refused before printing, and its answer can still
  // name it.
  broker_.send(R"({"type":"print_job","job_id":8,"content_type":"pdf_base64","content":"QQ=="})");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 2; }));
  EXPECT_EQ(
      sorted_statuses(),
      (std::vector<std::string>{
          R"({"type":"print_status","job_id":7,"status":"error","message":"Job 'Bad' failed on Simulated_A: Failed to decode base64 print data: Invalid symbol 64, offset 0."})",
          R"({"type":"print_status","job_id":8,"status":"error","message":"Invalid print job: missing field `title`"})"}));
  EXPECT_EQ(notes_.at(0), "Corvanta|New print job: Bad");
  // Each job's failure replaces its arrival's notice (same id), more urgently.
  std::vector<std::string> shown;
  // The priority is shown as the enum's number: 1 is normal and 2 is high. After the sort, the
  // arrival of each job therefore stands before its failure, whichever of the jobs finished first.
  for (const Notice& n : notices_) {
    shown.push_back(n.id + " " + std::to_string(static_cast<int>(n.priority)) + " " + n.title +
                    ": " + n.body);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "job-7 1 Corvanta: New print job: Bad",
                "job-7 2 Bad was not printed: Job 'Bad' failed on Simulated_A: Failed to decode "
                "base64 print data: Invalid symbol 64, offset 0.",
                "job-8 1 Corvanta: New print job: ",
                "job-8 2 A print job was not printed: Invalid print job: missing field `title`"}));
  // Failed jobs do not count towards the day's total.
  EXPECT_EQ(engine->snapshot().printed_today, 0u);
  // The activity texts are sorted for the same reason as the notices. The job without a title
  // still has its arrival line, with nothing after the colon.
  std::vector<std::string> feed;
  for (const auto& item : engine->snapshot().activity) feed.push_back(item.kind + " " + item.text);
  std::sort(feed.begin(), feed.end());
  EXPECT_EQ(feed, (std::vector<std::string>{
                      "error Print failed: Invalid print job: missing field `title`",
                      "error Print failed: Job 'Bad' failed on Simulated_A: Failed to decode "
                      "base64 print data: Invalid symbol 64, offset 0.",
                      "print Received job: ", "print Received job: Bad"}));
}

TEST_F(EngineTest, JournalAnswersARepeatedJobWithoutPrintingIt) {
  SetDebugDir();
  {
    // The inner block destroys the first engine before the second is built on the same state and
    // journal path.
    auto engine = make_engine(options());
    engine->start();
    ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
    push_job("42", "Order 42", "FIRST");
    // The first answer is awaited before the repeat is sent, so the repeat meets a finished job
    // and not one still printing.
    ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 1; }));
    push_job("42", "Order 42", "FIRST");
    ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 2; }));
    // The broker gets the original answer again, word for word; that the job was skipped is told
    // in the local log.
    EXPECT_EQ(broker_.frames_of("print_status").at(0), broker_.frames_of("print_status").at(1));
    EXPECT_EQ(printouts(), 1u);
    EXPECT_TRUE(logged(
        "Order 42 | success | Job 'Order 42' was already printed; the repeated job was skipped"));
    EXPECT_TRUE(engine->shutdown(2s));
  }
  EXPECT_EQ(broker_.client_closes().back(),
            (std::pair<int, std::string>{1000, "Client shutting down"}));

  // A new engine (a restarted app) reads the journal from disk.
  auto engine = make_engine(options());
  engine->start();
  // The broker's lists still hold what the first engine sent, so the second engine is ready at two
  // connections and two "register" frames.
  ASSERT_TRUE(run_until([&] {
    return broker_.connections() == 2 && broker_.is_open() &&
           broker_.frames_of("register").size() == 2;
  }));
  push_job("42", "Order 42", "FIRST");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 3; }));
  // The third answer matches the first although a different engine gives it, so the message has to
  // be stored in the journal, not just the id.
  EXPECT_EQ(broker_.frames_of("print_status").at(2), broker_.frames_of("print_status").at(0));
  EXPECT_EQ(printouts(), 1u);

  // A failed job is not journalled: sent again, it prints.
  broker_.send(
      R"({"type":"print_job","job_id":43,"title":"Retry","content_type":"raw_base64","content":"%%"})");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 4; }));
  EXPECT_EQ(parsed(broker_.frames_of("print_status").at(3))["status"], "error");
  // The same id as the failed job with good content. Had the failure been recorded, the broker
  // would get the old error again and the order would stay unprinted.
  push_job("43", "Retry", "NOW GOOD");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 5; }));
  EXPECT_EQ(parsed(broker_.frames_of("print_status").at(4))["status"], "success");
  EXPECT_EQ(printouts(), 2u);
}

// A job_id that names no job is refused once, echoed as it came, and never
// journalled (so a later id-less job is refused too, not answered from the
// first); numbers equal in value are one job, each echo as written.
TEST_F(EngineTest, JobIdsThatNameNoJobAreRefusedAndEqualNumbersAreOneJob) {
  SetDebugDir();
  auto engine = make_engine(options());
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));

  // null appears twice so that the second one would show it if the first had been recorded as a
  // job.
  const std::vector<std::string> no_job = {"null", "true", "{}", "[1]", "\"\"", "null"};
  for (const auto& id : no_job) push_job(id, "No id", "RAW DATA");
  broker_.send(
      R"({"type":"print_job","title":"No id","content_type":"raw_base64","content":"QQ=="})");
  ASSERT_TRUE(
      run_until([&] { return broker_.frames_of("print_status").size() == no_job.size() + 1; }));
  std::vector<std::string> statuses = broker_.frames_of("print_status");
  // The answers are compared in the order the jobs were sent, without sorting, so these refusals
  // have to go out in turn. The last frame had no job_id at all and is answered with null.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const std::string id = i < no_job.size() ? no_job[i] : "null";
    EXPECT_EQ(statuses[i],
              R"({"type":"print_status","job_id":)" + id +
                  R"(,"status":"error","message":"Invalid print job: missing job_id"})");
  }
  EXPECT_EQ(printouts(), 0u);

  // Four spellings of the number seven: 70E-1 is 70 times 0.1. All are looked up as "7", so the
  // first prints and the other three are answered from its record, yet each answer repeats its own
  // spelling.
  const std::vector<std::string> sevens = {"7", "7.0", "7e0", "70E-1"};
  for (const auto& id : sevens) {
    const std::size_t before = broker_.frames_of("print_status").size();
    push_job(id, "Order 7", "RAW DATA");
    // Each answer is awaited before the next spelling is sent, so the later ones find the first
    // job already finished.
    ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == before + 1; }));
    EXPECT_EQ(
        broker_.frames_of("print_status").back(),
        R"({"type":"print_status","job_id":)" + id +
            R"(,"status":"success","message":"Job 'Order 7' printed successfully on Simulated_A"})");
  }
  EXPECT_EQ(printouts(), 1u);
  // "7" (a text) is another job.
  push_job("\"7\"", "Order 7", "RAW DATA");
  ASSERT_TRUE(run_until([&] { return printouts() == 2u; }));
}

// A disk too full for the job journal (and only for it): jobs still get
// their true answers, a job sent again is answered from memory, not printed
// again, and one line says so however many writes fail.
TEST_F(EngineTest, AJournalTheDiskCannotTakeStillAnswersAndRemembers) {
  SetDebugDir();
  // file_ops() gives access to the table the storage code calls through. The copy is put back at
  // the end, as later tests in the same process use the same table.
  FileOps real = file_ops();
  file_ops().write = [](int fd, const void* buf, size_t count) -> ssize_t {
    std::error_code ec;
    // On Linux the entry under /proc/self/fd is a link to the open file's path, which is how the
    // hook learns what a bare descriptor belongs to. With the error code passed in, a failed
    // lookup does not throw and the write goes ahead as normal.
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    // A prefix match and not an exact one, so a temporary file named after the journal with a
    // suffix fails as well.
    if (!ec && target.filename().string().starts_with("jobs.json")) {
      // The failure looks as it would from the system call: -1 as the result and the cause in
      // errno, which becomes "No space left on device" in the message.
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, buf, count);
  };
  ::testing::internal::CaptureStderr();
  {
    auto engine = make_engine(options());
    engine->start();
    ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
    // The same id three times: the first turn prints, the other two must be answered without a
    // printout. With no journal on disk, the record in memory is all that can tell the engine so.
    for (int i = 1; i <= 3; ++i) {
      push_job("51", "Order 51", "RAW DATA");
      ASSERT_TRUE(
          run_until([&] { return broker_.frames_of("print_status").size() == std::size_t(i); }));
      EXPECT_EQ(
          broker_.frames_of("print_status").back(),
          R"({"type":"print_status","job_id":51,"status":"success","message":"Job 'Order 51' printed successfully on Simulated_A"})");
    }
    EXPECT_EQ(printouts(), 1u);
    EXPECT_TRUE(engine->shutdown(2s));
  }
  std::string said = ::testing::internal::GetCapturedStderr();
  file_ops() = real;
  const std::string line =
      "Failed to write the job journal: No space left on device; its records are kept in memory "
      "until a write succeeds\n";
  std::size_t times = 0;
  // The search goes on one character past each hit, so a second copy of the line would be found
  // and counted.
  for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << said;
  // The failed writes must not leave an empty or half-written journal behind for the next start to
  // read.
  EXPECT_FALSE(std::filesystem::exists(data_home_.root() / "jobs.json"));
}

// In the lane of jobs that download: one runs (from a host that never
// answers), one waits, a third is refused as busy, while a job in the other
// lane prints. A stop answers the waiting one at once and the running one
// once its time is up, and closes the link with 1000.
TEST_F(EngineTest, BoundedJobsAreAllAnsweredOnAStop) {
  SetDebugDir();
  testing::HttpServer documents;
  // The request is counted as a hit but gets no answer, so the job stays in its download until
  // something ends it.
  documents.on("/silent.pdf", testing::HttpReply{"", /*stall=*/true});
  EngineOptions o = options();
  // One place to run and one to wait, so the third downloading job is already too many.
  o.job_queue = {.running = 1, .waiting = 1};
  auto engine = make_engine(std::move(o));
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));

  auto slow_job = [&](int id) {
    broker_.send(R"({"type":"print_job","job_id":)" + std::to_string(id) +
                 R"(,"title":"Slow","content_type":"pdf_uri","content":")" +
                 documents.url("/silent.pdf") + "\"}");
  };
  slow_job(1);
  // Seeing the request proves that job 1 holds the running place. Sent earlier, jobs 2 and 3 could
  // meet a different state of the queue.
  ASSERT_TRUE(run_until([&] { return documents.hits("/silent.pdf") == 1; }));
  slow_job(2);
  slow_job(3);
  push_job("4", "Receipt", "RAW DATA");
  // Two answers, for jobs 3 and 4; jobs 1 and 2 have none until the stop. That job 4 prints shows
  // that a full download lane does not block the other jobs.
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 2; }));
  EXPECT_EQ(
      sorted_statuses(),
      (std::vector<std::string>{
          R"({"type":"print_status","job_id":3,"status":"error","message":"The client is busy: too many jobs waiting"})",
          R"({"type":"print_status","job_id":4,"status":"success","message":"Job 'Receipt' printed successfully on Simulated_A"})"}));

  // The running download would not end by itself, so the 200 ms are used up and job 1 is then cut
  // off. The stop must still return true.
  EXPECT_TRUE(engine->shutdown(200ms));
  auto statuses = broker_.frames_of("print_status");
  // The frames are read right after shutdown() returns, so the answers have to be with the broker
  // by then. An unanswered job would leave the count below four.
  ASSERT_EQ(statuses.size(), 4u);
  // Not sorted, because the order is part of the rule: the waiting job 2 is answered first, the
  // running job 1 after its time is up.
  EXPECT_EQ(
      std::vector<std::string>(statuses.begin() + 2, statuses.end()),
      (std::vector<std::string>{
          R"({"type":"print_status","job_id":2,"status":"error","message":"The client is shutting down"})",
          R"({"type":"print_status","job_id":1,"status":"error","message":"Job 'Slow' failed on Simulated_A: The client is shutting down"})"}));
  ASSERT_TRUE(run_until([&] { return !broker_.client_closes().empty(); }));
  EXPECT_EQ(broker_.client_closes().at(0),
            (std::pair<int, std::string>{1000, "Client shutting down"}));
  EXPECT_EQ(printouts(), 1u);
}

// URL jobs do not reach this computer's own addresses, unless on the
// service's own host (here the broker's, 127.0.0.1).
TEST_F(EngineTest, UrlJobsReachTheNetworkOnly) {
  SetDebugDir();
  testing::HttpServer documents;
  documents.on("/doc.pdf", testing::http_reply("200 OK", "%PDF-1.4\n%%EOF\n"));
  auto engine = make_engine(options());
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
  const std::string port = std::to_string(documents.port());
  const std::vector<std::string> hosts = {"localhost", "127.0.0.2", "169.254.169.254", "[::1]"};
  for (const std::string& host : hosts) {
    // The host doubles as the job's id, which makes the four jobs distinct and names the culprit
    // in a failing frame.
    broker_.send(R"({"type":"print_job","job_id":")" + host +
                 R"(","title":"Local","content_type":"pdf_uri","content":"http://)" + host + ":" +
                 port + R"(/doc.pdf"})");
  }
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 4; }));
  // The server is listening on that port, so zero hits means that the address was refused before a
  // request was made, not that a request failed.
  EXPECT_EQ(documents.hits("/doc.pdf"), 0);
  for (const std::string& frame : broker_.frames_of("print_status")) {
    auto status = parsed(frame);
    EXPECT_EQ(status["status"], "error") << frame;
    EXPECT_EQ(status["message"],
              "Job 'Local' failed on Simulated_A: Failed to download PDF: address not allowed")
        << frame;
  }
  // The same server and document, now by the broker's own host. It proves that the refusals above
  // came from the address rule and not from a broken server or file.
  broker_.send(
      R"({"type":"print_job","job_id":5,"title":"Service","content_type":"pdf_uri","content":")" +
      documents.url("/doc.pdf") + "\"}");
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 5; }));
  EXPECT_EQ(parsed(broker_.frames_of("print_status").back())["status"], "success");
  EXPECT_EQ(documents.hits("/doc.pdf"), 1);
}

TEST_F(EngineTest, OversizedFrameIsRefusedWithALogEntry) {
  SetDebugDir();
  auto o = options();
  // 64 * 1024 is the 65536 that the expected log entry names.
  o.max_frame_bytes = 64 * 1024;
  auto engine = make_engine(std::move(o));
  engine->start();
  ASSERT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
  // 100 KiB are 102400 bytes, and Base64 turns each started group of three into four characters,
  // so the content alone is 136536 characters, about twice the limit.
  push_job("1", "Huge", std::string(100 * 1024, 'x'));
  // The oversized message costs the link, so recovery shows as a second connection.
  ASSERT_TRUE(run_until([&] { return broker_.connections() == 2 && broker_.is_open(); }));
  EXPECT_TRUE(
      logged("Cloud Connection | error | A print job was refused: the broker sent a message larger "
             "than the 65536 bytes limit"));
  // The link that came back takes jobs as before.
  push_job("2", "Small", "ok");
  // Just one answer arrives, the small job's. The refused frame was not read as a job, so there
  // was no id to answer, and the log entry is its only trace.
  ASSERT_TRUE(run_until([&] { return broker_.frames_of("print_status").size() == 1; }));
  EXPECT_EQ(parsed(broker_.frames_of("print_status").at(0))["status"], "success");
}

TEST(ActivityTime, TwelveHourClock) {
  struct Case {
    int hour, minute, second;
    std::string expected;
  };
  // Hour 0 and hour 12 are both shown as 12 and differ in AM and PM; 15 becomes 3. The hour has no
  // leading zero, while minutes and seconds keep two digits, as in 9:03:07.
  const std::vector<Case> cases = {{0, 0, 5, "12:00:05 AM"},
                                   {9, 3, 7, "9:03:07 AM"},
                                   {12, 0, 0, "12:00:00 PM"},
                                   {15, 7, 45, "3:07:45 PM"},
                                   {23, 59, 59, "11:59:59 PM"}};
  for (const auto& c : cases) {
    // Just the three clock fields are set; the date stays zero, so the text may depend on nothing
    // but the time of day.
    std::tm time{};
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    time.tm_sec = c.second;
    EXPECT_EQ(activity_time(time), c.expected);
  }
}

}  // namespace
}  // namespace hollin
