// The engine following the CUPS jobs it submitted, against a real broker on
// 127.0.0.1 and a private cupsd whose backends run out of paper, fail, or
// hold a job (tests/support/with-fault-backends).
// hollin-test: cups with-fault-backends
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <variant>

#include "core/engine/engine.h"
#include "core/engine/job_journal.h"
#include "core/printing/base64.h"
#include "core/state/storage.h"
#include "core/support/worker_pool.h"
#include "support/fake_broker.h"
#include "support/printing_fixture.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;
using testing::run_for;
using testing::run_ok;
using testing::run_until;

// Pushes print jobs through a fake broker into a real Engine and checks what it reports once CUPS
// has taken them. A pushed job is submitted to a cupsd queue and answered to the broker, and from
// then on the engine's timed poll asks about it through the query hook. What the poll finds shows
// up in the print log, the notices, the printer marks and the journal file, and the tests compare
// all four. The fixture owns the state, the journal path and the recorded notices, so a second
// engine in the same test carries on from the first.
class EngineJobFollow : public testing::PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    AppState initial;
    initial.settings.broker_client_id = "client 1";
    initial.settings.socket_token = "token";
    initial.settings.selected_printers = {"Office"};
    initial.settings.enable_notifications = true;
    state_ = std::make_unique<AppStateWrapper>(std::move(initial), nullptr);
  }

  // Returns only after waiting for a register frame at the broker, so a job pushed next has a
  // client to go to. The default stall limit is far above the 30 second waits used here, so only a
  // test that passes a short limit sees a stall report.
  std::unique_ptr<Engine> make_engine(std::chrono::seconds stall_limit = 120s) {
    EngineOptions o;
    // A short interval keeps the quiet checks short: 500 ms of running leaves room for about five
    // polls.
    o.timing.follow_interval = 100ms;
    o.timing.job_stall_limit = stall_limit;
    o.broker_url = broker_.url();
    o.journal_path = journal_path();
    // Each engine its own pool: a shutdown closes the pool it drained.
    o.workers = pools_.emplace_back(std::make_unique<WorkerPool>(4)).get();
    // The scan succeeds but finds no printers, so the only printer statuses the engine gets from a
    // scan are those a test hands to printers_scanned.
    o.list_printers = [] {
      return std::expected<std::vector<PrinterInfo>, std::string>(std::vector<PrinterInfo>{});
    };
    o.notify = [this](const Notice& notice) {
      notes_.push_back(notice.title + "|" + notice.body);
      notices_.push_back(notice);
    };
    // Counts the request, then passes it on to the real CUPS query. The answers stay genuine while
    // a test can still tell whether a poll asked anything.
    o.follow_queries.jobs = [this](std::string_view queue, int first_id) {
      ++job_queries_;
      return query_queue_jobs(queue, first_id);
    };
    auto engine = std::make_unique<Engine>(*state_, std::move(o));
    // Subscribed before start(), so that marks set again while the engine starts up are recorded
    // too.
    engine->subscribe([this](const EngineEvent& e) {
      if (std::holds_alternative<PrinterAlertsChanged>(e))
        alert_events_.push_back(to_json(e).payload.dump());
    });
    engine->start();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return an engine.
    EXPECT_TRUE(run_until([&] { return !broker_.frames_of("register").empty(); }));
    return engine;
  }

  // The path is the same for each engine of a test, which is how a second one finds the jobs the
  // first was following.
  std::filesystem::path journal_path() const { return data_home_.root() / "jobs.json"; }

  // The printer is given by the name the broker would use, which may differ from the queue's:
  // "Shop IPP" reaches the queue Shop_IPP.
  void push_job(int id, const std::string& title, const std::string& printer) {
    nlohmann::json job = {{"type", "print_job"},
                          {"job_id", id},
                          {"title", title},
                          {"content_type", "raw_base64"},
                          {"content", base64::encode("one ticket\n")},
                          {"printer_name", printer}};
    broker_.send(job.dump());
  }

  bool answered(std::size_t count) {
    return run_until([&] { return broker_.frames_of("print_status").size() >= count; });
  }

  // The CUPS id of the newest job on `queue`.
  int cups_id_on(const std::string& queue) {
    // CUPS numbers its jobs upwards, so the highest id is the newest. The result stays 0 if the
    // queue has no job, so call this only after the submission was answered.
    int id = 0;
    for (const auto& job : testing::cups_jobs()) {
      if (job.printer == queue) id = std::max(id, job.id);
    }
    return id;
  }

  // The log's entries other than the link's own, as "title | printer | status | message".
  std::vector<std::string> job_log() {
    auto logs = state_->with_lock([](AppState& s) { return s.print_logs; });
    std::vector<std::string> out;
    for (const auto& e : *logs) {
      if (e.printer_name == "Cloud Server") continue;
      out.push_back(e.order_number + " | " + e.printer_name + " | " + e.status + " | " + e.message);
    }
    // Jobs end in no fixed order, so the entries are sorted by text, not by time. For one job and
    // printer, "error" therefore comes before "success", though the success was logged first.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> trouble_notes() {
    std::vector<std::string> out;
    for (const auto& note : notes_) {
      // The body starts right after the bar in "title|body", so this drops the notices announcing
      // a new job and keeps those about a job in trouble.
      if (note.find("|New print job: ") == std::string::npos) out.push_back(note);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDataHome data_home_;
  test::ScopedEnv service_{"HOLLIN_SERVICE_URL", std::nullopt};
  std::unique_ptr<AppStateWrapper> state_;
  // After the state: a test may end while a job still saves it on a worker
  // (the engine does not wait for running jobs), so the pools are joined
  // before the state and the data directory go.
  std::vector<std::unique_ptr<WorkerPool>> pools_;
  FakeBroker broker_;
  std::vector<std::string> notes_;
  std::vector<Notice> notices_;  // the same, whole
  std::vector<std::string> alert_events_;
  std::atomic<int> job_queries_ = 0;  // counted on the poll's worker
};

TEST_F(EngineJobFollow, EachBadEndingLogsNotifiesAndMarksItsPrinterOnce) {
  testing::add_queue("Office", "Office");
  run_ok({"lpadmin", "-p", "Kitchen", "-E", "-v", "paperout:/x", "-m", "raw"});
  // With abort-job, CUPS gives up on the job when the backend fails. Other policies would retry it
  // or stop the queue, and the job would not end as aborted.
  run_ok({"lpadmin", "-p", "Bar", "-E", "-v", "failing:/x", "-m", "raw", "-o",
          "printer-error-policy=abort-job"});
  // The slow backend holds its job, so it is still there to be canceled below.
  run_ok({"lpadmin", "-p", "Counter", "-E", "-v", "slow:/x", "-m", "raw"});
  auto engine = make_engine();

  push_job(11, "Order #11", "Office");
  push_job(12, "Order #12", "Kitchen");
  push_job(13, "Order #13", "Bar");
  push_job(14, "Order #14", "Counter");
  // All four must be submitted first: before that, Counter may have no CUPS job whose id could be
  // looked up and canceled.
  ASSERT_TRUE(answered(4));
  run_ok({"cancel", std::to_string(cups_id_on("Counter"))});

  // Three and not four, because the job on Office prints and gives no trouble notice.
  ASSERT_TRUE(run_until([&] { return trouble_notes().size() >= 3; }, 30s));
  run_for(500ms);  // several more polls: nothing is reported twice

  // The broker heard "success" at submission, and nothing since.
  auto statuses = broker_.frames_of("print_status");
  ASSERT_EQ(statuses.size(), 4u);
  for (const auto& frame : statuses) {
    EXPECT_EQ(nlohmann::json::parse(frame)["status"], "success") << frame;
  }
  // Seven entries for four jobs: each has the success logged at submission, and the three that
  // ended badly have an error as well.
  EXPECT_EQ(job_log(),
            (std::vector<std::string>{
                "Order #11 | Office | success | Job 'Order #11' printed successfully on Office",
                "Order #12 | Kitchen | error | Job 'Order #12' stopped on Kitchen: out of paper",
                "Order #12 | Kitchen | success | Job 'Order #12' printed successfully on Kitchen",
                "Order #13 | Bar | error | Job 'Order #13' on Bar was aborted by the printer: "
                "filter failed",
                "Order #13 | Bar | success | Job 'Order #13' printed successfully on Bar",
                "Order #14 | Counter | error | Job 'Order #14' was canceled on Counter: canceled "
                "by a user",
                "Order #14 | Counter | success | Job 'Order #14' printed successfully on Counter",
            }));
  EXPECT_EQ(trouble_notes(),
            (std::vector<std::string>{
                "Corvanta|Job 'Order #12' stopped on Kitchen: out of paper",
                "Corvanta|Job 'Order #13' on Bar was aborted by the printer: filter failed",
                "Corvanta|Job 'Order #14' was canceled on Counter: canceled by a user",
            }));
  const std::map<std::string, std::string> marks = {
      {"Bar", "filter failed"}, {"Counter", "canceled by a user"}, {"Kitchen", "out of paper"}};
  EXPECT_EQ(engine->snapshot().printer_alerts, marks);
  // The JSON can be compared as text because nlohmann::json keeps object keys sorted, so Bar,
  // Counter and Kitchen come in this order whichever failed first.
  EXPECT_EQ(to_json(engine->snapshot())["printer_alerts"].dump(),
            R"({"Bar":"filter failed","Counter":"canceled by a user","Kitchen":"out of paper"})");
  ASSERT_FALSE(alert_events_.empty());
  EXPECT_EQ(alert_events_.back(),
            R"({"Bar":"filter failed","Counter":"canceled by a user","Kitchen":"out of paper"})");

  // Every job has ended but the one out of paper, followed on quietly to see
  // whether it prints after all: only it is kept for a restart.
  auto kept = JobJournal::load(journal_path()).followed();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, "Order #12");
  EXPECT_EQ(kept[0].waiting, "out of paper");

  // Kitchen works again once its stopped queue is emptied and enabled; Bar
  // and Counter stay marked, though idle all along (that proves nothing).
  // The canceled job ends without a word.
  run_ok({"cancel", "-a", "Kitchen"});
  run_ok({"cupsenable", "Kitchen"});
  ASSERT_TRUE(run_until([&] { return !engine->snapshot().printer_alerts.contains("Kitchen"); }));
  EXPECT_EQ(alert_events_.back(), R"({"Bar":"filter failed","Counter":"canceled by a user"})");
  // The count is taken only once the journal is empty. While a job is still followed, a poll may
  // rightly ask about it.
  ASSERT_TRUE(run_until([&] { return JobJournal::load(journal_path()).followed().empty(); }));
  const int asked = job_queries_;
  // Time for about four polls, none of which may reach the query.
  run_for(400ms);
  EXPECT_EQ(job_queries_, asked) << "a poll asked about jobs that had ended";
  EXPECT_EQ(engine->snapshot().printer_alerts.size(), 2u);
  // Still three: canceling the job already reported as out of paper adds no fourth notice.
  EXPECT_EQ(trouble_notes().size(), 3u);
}

TEST_F(EngineJobFollow, AStoppedQueueIsReportedAndAScanOfTheIdlePrinterClearsTheMark) {
  testing::add_queue("Office", "Office");
  // A disabled queue still accepts jobs but does not print them, so the submission succeeds and
  // the trouble appears only when the job is followed.
  run_ok({"cupsdisable", "Office"});
  auto engine = make_engine();

  push_job(21, "Order #21", "Office");
  ASSERT_TRUE(answered(1));
  ASSERT_TRUE(run_until([&] { return !trouble_notes().empty(); }, 30s));
  EXPECT_EQ(trouble_notes(),
            std::vector<std::string>{"Corvanta|Job 'Order #21' stopped on Office: paused"});

  PrinterInfo office{"Office", false, "Office", "Paused", "A4", std::nullopt};
  engine->printers_scanned({office});
  // Checked straight after the call, as is the cleared mark below: printers_scanned has done its
  // work by the time it returns.
  EXPECT_EQ(engine->snapshot().printer_alerts.size(), 1u) << "a paused printer keeps its mark";
  run_ok({"cancel", "-a", "Office"});
  run_ok({"cupsenable", "Office"});
  office.status = "Idle";
  engine->printers_scanned({office});
  EXPECT_TRUE(engine->snapshot().printer_alerts.empty());
  EXPECT_EQ(alert_events_.back(), "{}");
}

TEST_F(EngineJobFollow, FollowedJobsAreFollowedAgainAfterARestart) {
  run_ok({"lpadmin", "-p", "Counter", "-E", "-v", "slow:/x", "-m", "raw"});
  {
    auto engine = make_engine();
    push_job(31, "Order #31", "Counter");
    ASSERT_TRUE(answered(1));
    // Shutting down before the followed job is on disk could leave the next engine nothing to pick
    // up.
    ASSERT_TRUE(run_until([&] { return !JobJournal::load(journal_path()).followed().empty(); }));
    EXPECT_TRUE(engine->shutdown(2s));
  }
  const int id = cups_id_on("Counter");
  auto kept = JobJournal::load(journal_path()).followed();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].queue, "Counter");
  EXPECT_EQ(kept[0].printer, "Counter");
  EXPECT_EQ(kept[0].title, "Order #31");
  EXPECT_EQ(kept[0].cups_job_id, id);

  auto engine = make_engine();
  // Canceled only now, with the first engine gone, so the notice can come only from the engine
  // that read the job from the journal.
  run_ok({"cancel", std::to_string(id)});
  ASSERT_TRUE(run_until([&] { return !trouble_notes().empty(); }, 30s));
  EXPECT_EQ(trouble_notes(), std::vector<std::string>{
                                 "Corvanta|Job 'Order #31' was canceled on Counter: canceled by "
                                 "a user"});
  EXPECT_TRUE(JobJournal::load(journal_path()).followed().empty());
}

// A port on 127.0.0.1 where nobody answers, as a network printer switched off.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port in addr is still 0, which makes the kernel pick a free one; getsockname then tells
  // which.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  // The socket never listened, and once closed the port has no owner, so a connection to it is
  // refused.
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(EngineJobFollow, AJobThatNeverCompletesIsReportedOnceAndAgainWhenItPrints) {
  // CUPS's ipp backend retries a printer that does not answer, for ever.
  const std::string device = "ipp://127.0.0.1:" + std::to_string(closed_port()) + "/ipp/print";
  // The queue is Shop_IPP and its description is "Shop IPP". The job, the messages and the marks
  // below all use the description.
  run_ok({"lpadmin", "-p", "Shop_IPP", "-E", "-v", device, "-m", "raw", "-D", "Shop IPP"});
  const std::string gone = "The printer may not exist or is unavailable at this time.";
  // The "5 seconds" is the stall limit given to make_engine below; the two must change together.
  const std::string stalled =
      "Job 'Order #51' has not printed on Shop IPP after 5 seconds: " + gone;
  const std::string submitted =
      "Order #51 | Shop IPP | success | Job 'Order #51' printed "
      "successfully on Shop IPP";
  {
    auto engine = make_engine(5s);
    push_job(51, "Order #51", "Shop IPP");
    ASSERT_TRUE(answered(1));
    ASSERT_TRUE(run_until([&] { return !trouble_notes().empty(); }, 30s));
    run_for(500ms);  // several more polls: nothing is reported twice
    EXPECT_EQ(trouble_notes(), std::vector<std::string>{"Corvanta|" + stalled});
    EXPECT_EQ(job_log(),
              (std::vector<std::string>{"Order #51 | Shop IPP | error | " + stalled, submitted}));
    EXPECT_EQ(engine->snapshot().printer_alerts,
              (std::map<std::string, std::string>{{"Shop IPP", gone}}));
    auto kept = JobJournal::load(journal_path()).followed();
    ASSERT_EQ(kept.size(), 1u);
    // The reason is saved with the job, so the next engine can tell that this stall was already
    // found.
    EXPECT_EQ(kept[0].stalled, gone);
    EXPECT_TRUE(engine->shutdown(2s));
  }

  // Followed again after a restart, marked again, and not reported again.
  alert_events_.clear();
  auto engine = make_engine(5s);
  run_for(1s);
  EXPECT_EQ(trouble_notes().size(), 1u);
  EXPECT_EQ(job_log().size(), 2u);
  EXPECT_EQ(engine->snapshot().printer_alerts,
            (std::map<std::string, std::string>{{"Shop IPP", gone}}));
  // Exactly one event in a second of polling: the mark is set once and not announced again by each
  // poll.
  EXPECT_EQ(alert_events_, std::vector<std::string>{R"({"Shop IPP":")" + gone + R"("})"});

  // The printer answers again: the job prints, and the log says so.
  run_ok({"lpadmin", "-p", "Shop_IPP", "-v", "file:///dev/null"});
  // The queue now writes to /dev/null, so the waiting job can complete. The third log entry is the
  // one saying that it printed after all.
  ASSERT_TRUE(run_until([&] { return job_log().size() == 3; }, 30s));
  std::vector<std::string> log = job_log();
  EXPECT_EQ(log[0], "Order #51 | Shop IPP | error | " + stalled);
  // Sorted between the other two: "error" comes before "success", and "printed on" before "printed
  // successfully". The number of seconds varies from run to run, hence a pattern, with the bars
  // escaped because a bare one means "or" in a regex.
  EXPECT_TRUE(std::regex_match(log[1], std::regex("Order #51 \\| Shop IPP \\| success \\| "
                                                  "Job 'Order #51' printed on Shop IPP after "
                                                  "[0-9]+ seconds")))
      << log[1];
  EXPECT_EQ(log[2], submitted);
  EXPECT_EQ(trouble_notes().size(), 1u) << "printing after all is not a notification";
  EXPECT_TRUE(engine->snapshot().printer_alerts.empty());
  EXPECT_EQ(alert_events_.back(), "{}");
  EXPECT_TRUE(JobJournal::load(journal_path()).followed().empty());
}

TEST_F(EngineJobFollow, SimulatedPrintersAreNotFollowed) {
  auto engine = make_engine();
  push_job(41, "Order #41", "Simulated_Desk");
  ASSERT_TRUE(answered(1));
  // Three poll intervals: a followed job would have caused at least one query by then.
  run_for(300ms);
  EXPECT_EQ(job_queries_, 0);
  EXPECT_TRUE(engine->snapshot().printer_alerts.empty());
  EXPECT_TRUE(trouble_notes().empty());
}

}  // namespace
}  // namespace hollin
