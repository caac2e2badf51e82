// What a private cupsd says of its queues and their jobs, read through the
// two IPP requests the job verdicts rest on.
// hollin-test: cups with-fault-backends
#include "core/printing/cups_job_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/printing_fixture.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::run_ok;
using testing::write_file;

bool has(const std::vector<std::string>& reasons, std::string_view keyword) {
  return std::ranges::find(reasons, keyword) != reasons.end();
}

class CupsJobQueries : public testing::PrintingTest {
 protected:
  // Returns the new job's id, or 0 after recording a failure. It uses EXPECT because gtest's
  // ASSERT macros need a function returning void, so a caller carries on even when the submission
  // failed.
  int submit(const std::string& queue, const Options& options = {}) {
    auto file = files_.path() / "ticket.txt";
    write_file(file, "one ticket\n");
    auto job = submit_print_file(queue, file, std::string_view("Ticket"), options);
    EXPECT_TRUE(job) << (job ? "" : describe(job.error()));
    return job ? *job : 0;
  }
};

TEST_F(CupsJobQueries, AQueueReadsAsItsPrinterState) {
  add_queue("Office", "Office");
  add_queue("Stopped", "Stopped");
  // The text after -r is what the queue must later report as its message.
  run_ok({"cupsdisable", "-r", "Out of paper", "Stopped"});
  struct Case {
    std::string queue;
    CupsPrinterState state;
    std::string message;
  };
  const Case cases[] = {
      {"Office", CupsPrinterState::idle, ""},
      {"Stopped", CupsPrinterState::stopped, "Out of paper"},
  };
  for (const Case& c : cases) {
    auto status = query_queue_status(c.queue);
    ASSERT_TRUE(status) << c.queue << ": " << status.error();
    EXPECT_EQ(status->state, c.state) << c.queue;
    EXPECT_EQ(status->message, c.message) << c.queue;
  }
  // Asked again outside the loop because the table compares state and message but not reasons.
  // "paused" is the IPP keyword for a printer that was stopped on purpose.
  auto stopped = query_queue_status("Stopped");
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(has(stopped->reasons, "paused")) << ::testing::PrintToString(stopped->reasons);

  // A queue whose backend holds a job is processing once the job starts.
  run_ok({"lpadmin", "-p", "Counter", "-E", "-v", "slow:/x", "-m", "raw"});
  int busy = submit("Counter");
  std::optional<CupsPrinterState> state;
  // The job starts some time after submit returns, hence the polling. An empty optional differs
  // from processing, so the first pass runs at once and without a sleep. A failed query leaves the
  // last state in place and is tried again, and a timeout shows up in the expectation below.
  for (int i = 0; i < 100 && state != CupsPrinterState::processing; ++i) {  // at most ~10 s
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto status = query_queue_status("Counter")) state = status->state;
  }
  EXPECT_EQ(state, CupsPrinterState::processing);
  run_ok({"cancel", std::to_string(busy)});
}

TEST_F(CupsJobQueries, JobsFromTheFirstIdOnWithTheirStatesAndReasons) {
  add_queue("Office", "Office");
  int done = submit("Office");
  // An indefinite hold keeps the job from printing, so its state stays put while the test reads
  // it.
  int held = submit("Office", {{"job-hold-until", "indefinite"}});
  // Held as well, so that it cannot finish printing before the cancel reaches it.
  int canceled = submit("Office", {{"job-hold-until", "indefinite"}});
  run_ok({"cancel", std::to_string(canceled)});
  (void)new_jobs(3);  // settled: the first one printed

  auto all = query_queue_jobs("Office", done);
  ASSERT_TRUE(all) << all.error();
  std::vector<int> ids;
  for (const CupsJobStatus& job : *all) ids.push_back(job.id);
  // An ASSERT, since the lines below index three entries. It also fixes the order: ascending ids,
  // with finished and canceled jobs listed beside the held one.
  ASSERT_EQ(ids, (std::vector<int>{done, held, canceled}));
  EXPECT_EQ((*all)[0].state, CupsJobState::completed);
  EXPECT_EQ((*all)[1].state, CupsJobState::held);
  EXPECT_TRUE(has((*all)[1].reasons, "job-hold-until-specified"))
      << ::testing::PrintToString((*all)[1].reasons);
  EXPECT_EQ((*all)[2].state, CupsJobState::canceled);

  // The first id is inclusive: starting at `held` leaves out `done` and keeps two of the three
  // jobs.
  auto later = query_queue_jobs("Office", held);
  ASSERT_TRUE(later) << later.error();
  ASSERT_EQ(later->size(), 2u);
  EXPECT_EQ(later->front().id, held);
  // Nothing else would end this job, as its hold has no time limit.
  run_ok({"cancel", std::to_string(held)});
}

TEST_F(CupsJobQueries, ANameCupsCannotTakeOrDoesNotKnowIsAnError) {
  struct Case {
    std::string queue;
    std::string error;
  };
  // The explicit length of 7 keeps the NUL inside the name. Built from the bare literal, the
  // string would stop at "Off" and be tested as an unknown queue, which has a different error.
  // Both queries must word each case alike.
  const Case cases[] = {
      {"", "Invalid printer name"},
      {std::string("Off\0ice", 7), "Invalid printer name"},
      {"Nowhere", "The printer or class does not exist."},
  };
  for (const Case& c : cases) {
    auto jobs = query_queue_jobs(c.queue, 1);
    auto status = query_queue_status(c.queue);
    EXPECT_EQ(jobs ? "ok" : jobs.error(), c.error) << c.queue;
    EXPECT_EQ(status ? "ok" : status.error(), c.error) << c.queue;
  }
}

}  // namespace
}  // namespace hollin
