// "Printed" means paper: the engine counts a job handed to real queues, and
// its activity line says it printed, only once the scheduler says its CUPS
// jobs completed. The jobs go to a private cupsd for real; what the
// scheduler then says of them is set by the test (the follower's job query),
// so each step of a job's life comes when the test wants it.
// hollin-test: cups with-cupsd
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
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
using testing::run_until;

// What the scheduler is made to say of every job on a queue.
struct Said {
  CupsJobState state = CupsJobState::processing;
  std::vector<std::string> reasons;
};

class EnginePaper : public testing::PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    testing::add_queue("Kitchen", "Kitchen");
    testing::add_queue("Bar", "Bar");
  }

  std::unique_ptr<Engine> make_engine(std::vector<std::string> selected) {
    AppState initial;
    initial.settings.broker_client_id = "client 1";
    initial.settings.socket_token = "token";
    initial.settings.selected_printers = std::move(selected);
    state_ = std::make_unique<AppStateWrapper>(std::move(initial), nullptr);
    broker_ = std::make_unique<FakeBroker>();
    EngineOptions o;
    o.timing.follow_interval = 50ms;
    o.broker_url = broker_->url();
    o.journal_path = data_home_.root() / "jobs.json";
    o.workers = pools_.emplace_back(std::make_unique<WorkerPool>(4)).get();
    o.list_printers = [] {
      return std::expected<std::vector<PrinterInfo>, std::string>(std::vector<PrinterInfo>{});
    };
    // The scheduler's own list of jobs, each said to be in the state the test set.
    o.follow_queries.jobs =
        [this](std::string_view queue,
               int first_id) -> std::expected<std::vector<CupsJobStatus>, std::string> {
      auto jobs = query_queue_jobs(queue, first_id);
      if (!jobs) return jobs;
      std::lock_guard hold(lock_);
      const Said said = said_[std::string(queue)];
      for (CupsJobStatus& job : *jobs) {
        job.state = said.state;
        job.reasons = said.reasons;
        job.printer_message.clear();
      }
      ++polls_[std::string(queue)];
      return jobs;
    };
    auto engine = std::make_unique<Engine>(*state_, std::move(o));
    engine->subscribe([this](const EngineEvent& e) {
      if (std::holds_alternative<ActivityAdded>(e) || std::holds_alternative<ActivityChanged>(e) ||
          std::holds_alternative<PrintedCountChanged>(e) || std::holds_alternative<JobFinished>(e))
        events_.push_back(e);
    });
    engine->start();
    EXPECT_TRUE(run_until([&] { return !broker_->frames_of("register").empty(); }));
    return engine;
  }

  void push_job(int id, const std::string& title, std::optional<std::string> printer) {
    nlohmann::json job = {{"type", "print_job"},
                          {"job_id", id},
                          {"title", title},
                          {"content_type", "raw_base64"},
                          {"content", base64::encode("one ticket\n")}};
    if (printer) job["printer_name"] = *printer;
    broker_->send(job.dump());
  }

  void say(const std::string& queue, Said said) {
    std::lock_guard hold(lock_);
    said_[queue] = std::move(said);
  }

  // Until the follower has asked about `queue` twice more (the answer to
  // the second request was given after this call, and the first has landed),
  // or follows nothing on it any more.
  bool heard(const std::string& queue) {
    auto asked = [&] {
      std::lock_guard hold(lock_);
      return polls_[queue];
    };
    auto followed_there = [&] {
      auto jobs = JobJournal::load(data_home_.root() / "jobs.json").followed();
      return std::ranges::any_of(jobs, [&](const FollowedJob& job) { return job.queue == queue; });
    };
    const int before = asked();
    return run_until([&] { return asked() >= before + 2 || !followed_there(); });
  }

  // The feed as "kind text", newest first.
  static std::vector<std::string> feed(const Engine& engine) {
    std::vector<std::string> out;
    for (const ActivityItem& item : engine.snapshot().activity)
      out.push_back(item.kind + " " + item.text);
    return out;
  }

  test::TempDataHome data_home_;
  test::ScopedEnv service_{"HOLLIN_SERVICE_URL", std::nullopt};
  std::unique_ptr<AppStateWrapper> state_;
  // After the state: a test may end while a job still saves it on a worker
  // (the engine does not wait for running jobs), so the pools are joined
  // before the state and the data directory go.
  std::vector<std::unique_ptr<WorkerPool>> pools_;
  std::unique_ptr<FakeBroker> broker_;  // a fresh one for each engine
  std::mutex lock_;                     // the follower asks from a worker
  std::map<std::string, Said> said_;
  std::map<std::string, int> polls_;
  std::vector<EngineEvent> events_;
};

const std::vector<std::string> MEDIA_EMPTY = {"media-empty-error"};
const std::vector<std::string> MEDIA_JAM = {"media-jam-error"};

// One job's life: after each step, what its line says (the line of the job
// stays the newest, just above "Received job: Order #1") and the counter.
struct Step {
  std::string queue;  // "" = the job was just answered
  Said said;
  std::string line;
  std::uint64_t printed_today;
};
struct Life {
  std::string name;
  std::vector<std::string> selected;
  std::optional<std::string> printer;  // the job's printer_name
  std::vector<Step> steps;
};

TEST_F(EnginePaper, AJobCountsAndReadsPrintedOnlyOnceItsPaperIsOut) {
  const std::string sent = "print Sent to Kitchen: Order #1";
  const std::string sent_both = "print Sent to Kitchen, Bar: Order #1";
  const std::string out = "error Job 'Order #1' stopped on Kitchen: out of paper";
  const std::string printed = "success Printed successfully: Order #1";
  const std::vector<Life> lives = {
      {"out of paper, then paper",
       {"Kitchen"},
       "Kitchen",
       {{"", {}, sent, 0},
        {"Kitchen", {CupsJobState::processing, {"job-printing"}}, sent, 0},
        {"Kitchen", {CupsJobState::stopped, MEDIA_EMPTY}, out, 0},
        {"Kitchen", {CupsJobState::completed, {"job-completed-successfully"}}, printed, 1}}},
      {"canceled while out of paper: never counted",
       {"Kitchen"},
       "Kitchen",
       {{"", {}, sent, 0},
        {"Kitchen", {CupsJobState::stopped, MEDIA_EMPTY}, out, 0},
        {"Kitchen", {CupsJobState::canceled, {"job-canceled-by-user"}}, out, 0},
        {"Kitchen", {CupsJobState::completed, {}}, out, 0}}},
      {"canceled at once",
       {"Kitchen"},
       "Kitchen",
       {{"", {}, sent, 0},
        {"Kitchen",
         {CupsJobState::canceled, {"job-canceled-by-user"}},
         "error Job 'Order #1' was canceled on Kitchen: canceled by a user",
         0}}},
      {"two printers: counted once, when the last one is done",
       {"Kitchen", "Bar"},
       std::nullopt,
       {{"", {}, sent_both, 0},
        {"Bar", {CupsJobState::completed, {}}, sent_both, 0},
        {"Kitchen",
         {CupsJobState::stopped, MEDIA_JAM},
         "error Job 'Order #1' stopped on Kitchen: paper jam",
         0},
        {"Kitchen", {CupsJobState::completed, {}}, printed, 1}}},
      {"two printers, one aborts: the trouble stays",
       {"Kitchen", "Bar"},
       std::nullopt,
       {{"", {}, sent_both, 0},
        {"Bar",
         {CupsJobState::aborted, {"aborted-by-system"}},
         "error Job 'Order #1' on Bar was aborted by the printer: aborted by the system",
         0},
        {"Kitchen",
         {CupsJobState::completed, {}},
         "error Job 'Order #1' on Bar was aborted by the printer: aborted by the system",
         0}}},
      {"a simulated printer counts when its file is written",
       {"Simulated_Desk"},
       "Simulated_Desk",
       {{"", {}, printed, 1}}},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.name);
    auto engine = make_engine(life.selected);
    say("Kitchen", {});
    say("Bar", {});
    events_.clear();
    push_job(1, "Order #1", life.printer);
    ASSERT_TRUE(run_until([&] { return !broker_->frames_of("print_status").empty(); }));
    const std::uint64_t id = engine->snapshot().activity.front().id;
    for (const Step& step : life.steps) {
      SCOPED_TRACE(step.line);
      if (!step.queue.empty()) {
        say(step.queue, step.said);
        ASSERT_TRUE(heard(step.queue));
      }
      auto lines = feed(*engine);
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], step.line);
      EXPECT_EQ(lines[1], "print Received job: Order #1");
      EXPECT_EQ(engine->snapshot().activity.front().id, id);
      EXPECT_EQ(engine->snapshot().printed_today, step.printed_today);
    }
    // The broker heard "success" at submission, and nothing since.
    EXPECT_EQ(broker_->frames_of("print_status").size(), 1u);
    // Counted once at most, whatever came after.
    auto counts = std::ranges::count_if(events_, [](const EngineEvent& e) {
      return std::holds_alternative<PrintedCountChanged>(e);
    });
    EXPECT_EQ(counts, static_cast<long>(life.steps.back().printed_today));
    EXPECT_TRUE(engine->shutdown(2s));
    std::filesystem::remove(data_home_.root() / "jobs.json");
  }
}

// What a page is told as one job goes from sent to stopped to printed: its
// line changes in place, under the id it was added with, and the counter
// moves once, with the paper.
TEST_F(EnginePaper, APageHearsTheLineChangeInPlaceAndTheCounterMove) {
  auto engine = make_engine({"Kitchen"});
  push_job(7, "Order #7", "Kitchen");
  ASSERT_TRUE(run_until([&] { return !broker_->frames_of("print_status").empty(); }));
  say("Kitchen", {CupsJobState::stopped, MEDIA_EMPTY});
  ASSERT_TRUE(heard("Kitchen"));
  say("Kitchen", {CupsJobState::completed, {}});
  ASSERT_TRUE(heard("Kitchen"));

  // Each line keeps the time it was added at.
  const std::string sent_at = engine->snapshot().activity.at(0).time;
  const std::string received_at = engine->snapshot().activity.at(1).time;
  std::vector<std::string> told;
  for (const EngineEvent& e : events_) {
    auto page = to_json(e);
    told.push_back(std::string(page.name) + " " + page.payload.dump());
  }
  const std::string sent = R"(,"time":")" + sent_at + R"("})";
  EXPECT_EQ(
      told,
      (std::vector<std::string>{
          R"(engine_activity {"id":1,"kind":"print","text":"Received job: Order #7")"
          R"(,"time":")" +
              received_at + R"("})",
          R"(engine_activity {"id":2,"kind":"print","text":"Sent to Kitchen: Order #7")" + sent,
          R"(engine_job_finished {"job_id":7,"title":"Order #7","status":"success",)"
          R"("message":"Job 'Order #7' printed successfully on Kitchen",)"
          R"("printed_today":0})",
          R"(engine_activity_changed {"id":2,"kind":"error","text":"Job 'Order #7' )"
          R"(stopped on Kitchen: out of paper")" +
              sent,
          R"(engine_printed_today {"printed_today":1})",
          R"(engine_activity_changed {"id":2,"kind":"success","text":"Printed )"
          R"(successfully: Order #7")" +
              sent,
      }));
  // A reloaded page draws the same.
  EXPECT_EQ(to_json(engine->snapshot())["activity"].dump(),
            R"([{"id":2,"kind":"success","text":"Printed successfully: Order #7","time":")" +
                sent_at + R"("},{"id":1,"kind":"print","text":"Received job: Order #7","time":")" +
                received_at + R"("}])");
  EXPECT_EQ(to_json(engine->snapshot())["printed_today"], 1);
}

// Jobs followed again after a restart: the journal no longer says which CUPS
// jobs made one job, and this run was not given them, so they do not count;
// one stopped before the restart that prints after it gets a line saying so.
TEST_F(EnginePaper, AJobStoppedBeforeARestartThatPrintsAfterItGetsAFreshLine) {
  {
    auto engine = make_engine({"Kitchen", "Bar"});
    push_job(8, "Order #8", "Kitchen");
    push_job(9, "Order #9", "Bar");
    ASSERT_TRUE(run_until([&] { return broker_->frames_of("print_status").size() == 2; }));
    say("Kitchen", {CupsJobState::stopped, MEDIA_EMPTY});
    ASSERT_TRUE(heard("Kitchen"));
    EXPECT_TRUE(engine->shutdown(2s));
  }
  auto engine = make_engine({"Kitchen", "Bar"});
  EXPECT_EQ(feed(*engine), std::vector<std::string>{});
  say("Bar", {CupsJobState::completed, {}});
  ASSERT_TRUE(heard("Bar"));
  EXPECT_EQ(feed(*engine), std::vector<std::string>{}) << "a job without news gets no line";
  say("Kitchen", {CupsJobState::completed, {}});
  ASSERT_TRUE(heard("Kitchen"));
  EXPECT_EQ(feed(*engine), std::vector<std::string>{"success Printed successfully: Order #8"});
  EXPECT_EQ(engine->snapshot().printed_today, 0u);
}

}  // namespace
}  // namespace hollin
