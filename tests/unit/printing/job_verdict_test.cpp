// Following CUPS jobs to their end against a private cupsd whose backends run
// out of paper, fail, or hold a job (tests/support/with-fault-backends).
// hollin-test: cups with-fault-backends
#include "core/printing/job_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/printing/printer.h"
#include "support/printing_fixture.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::run_ok;
using testing::write_file;

// ---- Words and records -----------------------------------------------------

TEST(JobTroubleWords, ReasonsAndMessagesInPlainWords) {
  struct Case {
    JobTrouble trouble;
    std::vector<std::string> reasons;
    std::string printer_message;
    std::string expected;
  };
  // A specific reason wins over the general "printer-stopped" and over the message, and its
  // severity suffix does not matter: "media-jam-warning" reads "paper jam". Without a telling
  // reason the message is used, with its final full stop removed and its first letter lowered,
  // except in "USB", where the capital stays. A canceled job does not borrow the printer's
  // message: "Sending data" says nothing about the cancellation.
  const Case cases[] = {
      {JobTrouble::stopped,
       {"printer-stopped", "media-empty-error"},
       "Out of paper.",
       "out of paper"},
      {JobTrouble::stopped, {"media-jam-warning"}, "", "paper jam"},
      {JobTrouble::stopped, {"printer-stopped"}, "Paused", "paused"},
      {JobTrouble::stopped, {"printer-stopped"}, "", "the printer was stopped"},
      {JobTrouble::aborted, {"job-aborted-by-system"}, "Filter failed", "filter failed"},
      {JobTrouble::aborted, {"none"}, "  ", "aborted"},
      {JobTrouble::aborted, {}, "USB cable unplugged.", "USB cable unplugged"},
      {JobTrouble::canceled, {"job-canceled-by-user"}, "Sending data", "canceled by a user"},
      {JobTrouble::canceled, {"none"}, "", "canceled"},
      {JobTrouble::held, {"job-hold-until-specified"}, "", "held until a set time"},
  };
  for (const Case& c : cases) {
    // The fallback is what trouble_reason returns when neither reasons nor message say anything,
    // as in the rows with {"none"} and a blank message. The held row takes the last branch here
    // but is answered from its reason, so that text does not show.
    std::string fallback = c.trouble == JobTrouble::canceled  ? "canceled"
                           : c.trouble == JobTrouble::aborted ? "aborted"
                                                              : "the printer was stopped";
    EXPECT_EQ(trouble_reason(c.trouble, c.reasons, c.printer_message, fallback), c.expected)
        << c.printer_message;
  }
}

TEST(JobTroubleWords, LogEntryTexts) {
  // The reason is placed at the end unchanged, so it must already be in the form trouble_reason
  // gives it: no full stop and no sentence capital.
  EXPECT_EQ(trouble_message(JobTrouble::stopped, "Order #12", "Kitchen", "out of paper"),
            "Job 'Order #12' stopped on Kitchen: out of paper");
  EXPECT_EQ(trouble_message(JobTrouble::held, "Order #12", "Kitchen", "held"),
            "Job 'Order #12' is held on Kitchen: held");
  EXPECT_EQ(trouble_message(JobTrouble::canceled, "Order #12", "Kitchen", "canceled by a user"),
            "Job 'Order #12' was canceled on Kitchen: canceled by a user");
  EXPECT_EQ(trouble_message(JobTrouble::aborted, "Order #12", "Kitchen", "filter failed"),
            "Job 'Order #12' on Kitchen was aborted by the printer: filter failed");
}

TEST(FollowedJobRecord, RoundTripsAndRejectsDamagedRecords) {
  FollowedJob job{"Kitchen_Q", "Kitchen", 42, "Order #12", 1765000000, 0};
  // The parser returns an optional, so this comparison also fails when the record is refused.
  EXPECT_EQ(followed_job_from_json(to_json(job)), job);
  // An empty waiting text is left out of the record, and a record without the key must still be
  // read as a job that is not waiting.
  EXPECT_FALSE(to_json(job).contains("waiting"));
  job.waiting = "out of paper";
  EXPECT_EQ(to_json(job)["waiting"], "out of paper");
  EXPECT_EQ(followed_job_from_json(to_json(job)), job);
  // All four texts are valid JSON, so parsing succeeds and the refusal has to come from
  // followed_job_from_json. They cover an id of 0, an id given as text, missing times, and an
  // array in place of an object.
  for (const char* damaged :
       {R"({"queue":"Q","printer":"P","cups_job_id":0,"title":"T",
                                  "submitted_at":1,"held_since":0})",
        R"({"queue":"Q","printer":"P","cups_job_id":"7","title":"T",
                                  "submitted_at":1,"held_since":0})",
        R"({"queue":"Q","printer":"P","cups_job_id":7,"title":"T"})", R"([1,2,3])"}) {
    EXPECT_FALSE(followed_job_from_json(Json::parse(damaged))) << damaged;
  }
}

// ---- Against the scheduler -------------------------------------------------

class JobWatchCups : public testing::PrintingTest {
 protected:
  // Submits a small document to `queue` and starts following it.
  int submit(JobWatch& watch, const std::string& queue, const std::string& printer,
             const std::string& title) {
    auto file = files_.path() / "ticket.txt";
    write_file(file, "one ticket\n");
    auto job = submit_print_file(queue, file, title, {{"document-format", "text/plain"}});
    EXPECT_TRUE(job) << (job ? "" : describe(job.error()));
    // Returns 0 when the submission failed, which is not a valid CUPS job id, and nothing is
    // followed in that case.
    if (!job) return 0;
    // The submission time comes from the fixture's clock, the same one the watch reads, so the
    // job's age starts at zero.
    watch.follow(FollowedJob{queue, printer, *job, title, now_, 0});
    return *job;
  }

  // Polls every 100 ms until nothing is followed but jobs reported as
  // stopped or held, which are followed on quietly (at most 30 s).
  std::vector<JobReport> poll_to_end(JobWatch& watch) {
    // A job with a waiting text has been reported and may stay in the list indefinitely, so
    // waiting for an empty list could run to the time limit. With an empty list all_of is true,
    // which covers the watch whose jobs have all ended.
    auto settled = [&] {
      return std::ranges::all_of(watch.followed(),
                                 [](const FollowedJob& job) { return !job.waiting.empty(); });
    };
    std::vector<JobReport> reports;
    for (int i = 0; i < 300 && !settled(); ++i) {
      for (JobReport& report : watch.poll()) reports.push_back(std::move(report));
      // Checked again after the poll so that the last round does not sleep for nothing.
      if (!settled()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(settled()) << "still followed after 30 s";
    return reports;
  }

  // The titles of the jobs followed, with why they wait.
  static std::vector<std::string> waiting(const JobWatch& watch) {
    std::vector<std::string> out;
    for (const FollowedJob& job : watch.followed()) out.push_back(job.title + ": " + job.waiting);
    return out;
  }

  // Wraps the real scheduler requests in counters. The callbacks and the clock capture the
  // fixture, so the watch must not outlive the test; tests keep it as a local variable. Default
  // limits apply unless others are given.
  JobWatch counting_watch(JobWatchLimits limits = {}) {
    JobWatchQueries queries;
    queries.jobs = [this](std::string_view queue, int first_id) {
      ++queries_;
      return query_queue_jobs(queue, first_id);
    };
    queries.queue = [this](std::string_view queue) {
      ++queue_queries_;
      return query_queue_status(queue);
    };
    return JobWatch(limits, std::move(queries), [this] { return now_; });
  }

  // This clock stands still unless a test moves it. However long the real scheduler takes, no
  // grace period or limit runs out by accident.
  std::int64_t now_ = 1765000000;
  // Counts requests for a queue's jobs, which the tests expect once per queue and poll.
  int queries_ = 0;
  // Counts the separate requests for a printer's own state.
  int queue_queries_ = 0;
};

std::vector<std::string> messages(const std::vector<JobReport>& reports) {
  std::vector<std::string> out;
  for (const JobReport& report : reports) out.push_back(report.message);
  return out;
}

// Polls (for at most 30 s) until the scheduler completes a followed job;
// nothing is reported on the way.
std::vector<FollowedJob> poll_until_completed(JobWatch& watch) {
  std::vector<FollowedJob> completed;
  for (int i = 0; i < 300 && completed.empty(); ++i) {
    EXPECT_TRUE(watch.poll().empty());
    // Completed jobs are collected by the watch apart from its reports, so they have to be fetched
    // after the poll. If time runs out the result is empty, and callers check its size before they
    // index it.
    completed = watch.take_completed();
    if (completed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return completed;
}

// Four queues give the four endings: Office prints, Kitchen runs out of paper, Bar's backend
// fails, and Counter is slow enough for its job to be canceled while it is still active.
TEST_F(JobWatchCups, FourEndingsReportedOnceEachAndNothingPolledAfterTheEnd) {
  add_queue("Office", "Office");
  run_ok({"lpadmin", "-p", "Kitchen", "-E", "-v", "paperout:/x", "-m", "raw"});
  // With the abort-job policy the scheduler ends the job when the backend fails. Another policy
  // could stop the queue or retry, and the job would not end as aborted.
  run_ok({"lpadmin", "-p", "Bar", "-E", "-v", "failing:/x", "-m", "raw", "-o",
          "printer-error-policy=abort-job"});
  run_ok({"lpadmin", "-p", "Counter", "-E", "-v", "slow:/x", "-m", "raw"});

  JobWatch watch = counting_watch();
  submit(watch, "Office", "Office", "Order #11");
  submit(watch, "Kitchen", "Kitchen", "Order #12");
  submit(watch, "Bar", "Bar", "Order #13");
  int slow = submit(watch, "Counter", "Counter", "Order #14");
  run_ok({"cancel", std::to_string(slow)});

  std::vector<std::string> got = messages(poll_to_end(watch));
  // The queues work independently, so the order of the reports varies between runs and is removed
  // before the comparison.
  std::sort(got.begin(), got.end());
  // Three messages for four jobs: Order #11 printed and is not reported.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Job 'Order #12' stopped on Kitchen: out of paper",
                     "Job 'Order #13' on Bar was aborted by the printer: filter failed",
                     "Job 'Order #14' was canceled on Counter: canceled by a user",
                 }));

  // The job out of paper is followed on, quietly, to see whether it prints after all.
  EXPECT_EQ(waiting(watch), std::vector<std::string>{"Order #12: out of paper"});
  // Of the four queues one still has a followed job, so a single poll must add exactly one
  // request.
  int asked = queries_;
  EXPECT_TRUE(watch.poll().empty());
  EXPECT_EQ(queries_, asked + 1) << "only Kitchen is asked about";
  // Canceled, it ends without a word, and without having printed.
  run_ok({"cancel", "-a", "Kitchen"});
  for (int i = 0; i < 100 && !watch.empty(); ++i) {
    EXPECT_TRUE(watch.poll().empty());
    if (!watch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(watch.empty());
  std::vector<std::string> completed;
  // Nothing was taken from the watch before, so this list covers the whole test. Order #12 has
  // left the watch too, but as canceled, and is missing here.
  for (const FollowedJob& job : watch.take_completed()) completed.push_back(job.title);
  EXPECT_EQ(completed, (std::vector<std::string>{"Order #11"}));

  asked = queries_;
  EXPECT_TRUE(watch.poll().empty());
  EXPECT_EQ(queries_, asked) << "a poll with nothing followed asked the scheduler";
}

TEST_F(JobWatchCups, OneRequestPerQueuePerPollWhateverTheNumberOfJobs) {
  // The slow backend keeps the first job printing and the others waiting, so that all five are
  // still active at the poll.
  run_ok({"lpadmin", "-p", "Counter", "-E", "-v", "slow:/x", "-m", "raw"});
  JobWatch watch = counting_watch();
  for (int i = 0; i < 5; ++i) submit(watch, "Counter", "Counter", "Order #" + std::to_string(i));

  EXPECT_TRUE(watch.poll().empty());
  EXPECT_EQ(queries_, 1);
  // Whether the printer itself is asked about may depend on how far the scheduler has come, but
  // five jobs on one queue must not cause more than one such request.
  EXPECT_LE(queue_queries_, 1);
  EXPECT_EQ(watch.followed().size(), 5u);
  // Ends the jobs the slow backend would otherwise still be working on.
  run_ok({"cancel", "-a", "Counter"});
}

TEST_F(JobWatchCups, AStoppedQueueIsReportedAsStopped) {
  add_queue("Office", "Front Office");
  // The queue is disabled before the job is submitted: the scheduler still accepts the job but
  // does not start it. The text given with -r becomes the printer's message, which the report
  // repeats in lower case.
  run_ok({"cupsdisable", "-r", "Out of paper", "Office"});
  JobWatch watch = counting_watch();
  submit(watch, "Office", "Front Office", "Order #15");
  EXPECT_EQ(messages(poll_to_end(watch)),
            std::vector<std::string>{"Job 'Order #15' stopped on Front Office: out of paper"});
  // Being settled is not being printed: the waiting job must not show up as completed yet.
  EXPECT_TRUE(watch.take_completed().empty());

  // Paper in, the queue enabled: it prints after all, which is seen, not reported.
  run_ok({"cupsenable", "Office"});
  std::vector<FollowedJob> completed = poll_until_completed(watch);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].title, "Order #15");
  // The completed record keeps the reason it waited for, so a caller can tell that this job had
  // been reported before it printed.
  EXPECT_EQ(completed[0].waiting, "out of paper");
  EXPECT_TRUE(watch.empty());
}

TEST_F(JobWatchCups, AHoldIsReportedOnlyAfterTheGraceAndOnce) {
  add_queue("Office", "Office");
  JobWatch watch = counting_watch();
  auto file = files_.path() / "ticket.txt";
  write_file(file, "one ticket\n");
  // Submitted without the submit helper, which has no way to pass job-hold-until. An indefinite
  // hold stays until the job is released, so the scheduler cannot end it during the test.
  auto job = submit_print_file("Office", file, std::string_view("Order #16"),
                               {{"job-hold-until", "indefinite"}});
  ASSERT_TRUE(job);
  watch.follow(FollowedJob{"Office", "Office", *job, "Order #16", now_, 0});

  EXPECT_TRUE(watch.poll().empty());  // held from now on
  // The grace runs from the poll that first saw the hold. At 59 seconds nothing is reported; one
  // second more makes 60 and brings the report.
  now_ += 59;
  EXPECT_TRUE(watch.poll().empty());
  now_ += 1;
  EXPECT_EQ(messages(watch.poll()),
            std::vector<std::string>{"Job 'Order #16' is held on Office: held until a set time"});
  // Followed on, quietly, until it is released and prints.
  EXPECT_EQ(waiting(watch), std::vector<std::string>{"Order #16: held until a set time"});
  // Another full grace period passes without a second report.
  now_ += 60;
  EXPECT_TRUE(watch.poll().empty());
  // Releases the hold, after which the job prints and ends as completed without a message.
  run_ok({"lp", "-i", std::to_string(*job), "-H", "resume"});
  std::vector<FollowedJob> completed = poll_until_completed(watch);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].title, "Order #16");
  EXPECT_TRUE(watch.empty());
}

TEST_F(JobWatchCups, AnUnreachableSchedulerKeepsTheJobsUntilTheTimeLimit) {
  // The request for jobs fails each time it is made, as when the scheduler's socket does not
  // exist.
  JobWatchQueries unreachable;
  unreachable.jobs = [this](std::string_view,
                            int) -> std::expected<std::vector<CupsJobStatus>, std::string> {
    ++queries_;
    return std::unexpected("No such file or directory");
  };
  JobWatch watch(JobWatchLimits{std::chrono::seconds(60), std::chrono::seconds(3600)},
                 std::move(unreachable), [this] { return now_; });
  watch.follow(FollowedJob{"Office", "Office", 7, "Order #17", now_, 0});
  // A failed request says nothing about the job, so it is neither reported nor dropped.
  EXPECT_TRUE(watch.poll().empty());
  EXPECT_EQ(watch.followed().size(), 1u);
  // The age is now exactly the limit of 3600 seconds, and that is enough for the job to be let go
  // without a report.
  now_ += 3600;
  EXPECT_TRUE(watch.poll().empty());
  EXPECT_TRUE(watch.empty());
  // Still the one request from the first poll: the expired job was removed before the scheduler
  // was asked about it.
  EXPECT_EQ(queries_, 1);
}

TEST_F(JobWatchCups, AJobTheSchedulerNoLongerKnowsIsDroppedQuietly) {
  add_queue("Office", "Office");
  JobWatch watch = counting_watch();
  // No job with this id was submitted. Unlike a failed request, an answer that lacks the job is
  // final, and one poll is enough to drop it.
  watch.follow(FollowedJob{"Office", "Office", 999, "Order #18", now_, 0});
  EXPECT_TRUE(watch.poll().empty());
  EXPECT_TRUE(watch.empty());
}

}  // namespace
}  // namespace hollin
