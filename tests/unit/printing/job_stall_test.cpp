// Telling a job that never completes from one printing slowly, and the words
// of its reports: the rule and a JobWatch fed the scheduler's answers of a
// long job poll by poll.
#include "core/printing/job_stall.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/printing/job_verdict.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;

// The id 7 is the one the FollowedJob records in the watch tests carry, so the answer built here
// is found to be about the followed job. Reasons and printer message default to empty, which lets
// a table row name just what matters to it.
CupsJobStatus job_status(CupsJobState state, std::vector<std::string> reasons = {},
                         std::string printer_message = "") {
  CupsJobStatus status;
  status.id = 7;
  status.state = state;
  status.reasons = std::move(reasons);
  status.printer_message = std::move(printer_message);
  return status;
}

// Each row gives the rule a job state, a printer state, the printer's reasons and whether pages
// are still rising. The rows expecting true share a printer that is processing and reasons that
// are absent, "none" or of report severity.
TEST(JobStallRule, PrintingSlowlyOnlyOnAPrinterPrintingWithoutTrouble) {
  struct Case {
    const char* what;
    CupsJobState job;
    CupsPrinterState printer;
    std::vector<std::string> reasons;
    bool progressing;
    bool slowly;
  };
  using J = CupsJobState;
  using P = CupsPrinterState;
  // Progress matters for a job that is itself processing: with reasons {"none"} and no progress, a
  // pending job still counts as slow, while a processing one does not. A reason without a severity
  // suffix weighs like a warning, so "connecting-to-device" turns the answer to false even while
  // pages rise.
  const Case cases[] = {
      {"pages rising", J::processing, P::processing, {"none"}, true, true},
      {"pages rising, no reasons sent", J::processing, P::processing, {}, true, true},
      {"pages rising, a report", J::processing, P::processing, {"toner-low-report"}, true, true},
      {"waiting its turn", J::pending, P::processing, {"none"}, false, true},
      {"no page within the limit", J::processing, P::processing, {"none"}, false, false},
      {"pages rising, a warning", J::processing, P::processing, {"media-low-warning"}, true, false},
      {"pages rising, an error", J::processing, P::processing, {"media-jam-error"}, true, false},
      {"a reason without severity",
       J::processing,
       P::processing,
       {"connecting-to-device"},
       true,
       false},
      {"offline", J::processing, P::processing, {"offline-report"}, true, false},
      {"waiting on an idle printer", J::pending, P::idle, {"none"}, false, false},
      {"waiting on a stopped printer", J::pending, P::stopped, {"paused"}, false, false},
      {"printing on a stopped printer", J::processing, P::stopped, {"none"}, true, false},
  };
  for (const Case& c : cases) {
    // The printer message is left empty so that the state and the reasons alone decide.
    CupsQueueStatus printer{c.printer, c.reasons, ""};
    EXPECT_EQ(printing_slowly(c.job, printer, c.progressing), c.slowly) << c.what;
  }
}

TEST(JobStallWords, ReasonsDurationsAndMessages) {
  struct Case {
    CupsQueueStatus printer;
    CupsJobStatus job;
    std::string expected;
  };
  const std::string gone = "The printer may not exist or is unavailable at this time.";
  // The rows walk through the sources of the words: the printer's own message, then the message
  // sent with the job, then the printer's reasons, and last a phrase for the job's state. The
  // message of two spaces counts as none, which is why the second row falls through to "Connecting
  // to printer."
  const Case cases[] = {
      {{CupsPrinterState::processing, {"none"}, gone}, job_status(CupsJobState::processing), gone},
      {{CupsPrinterState::processing, {"none"}, "  "},
       job_status(CupsJobState::processing, {"job-printing"}, "Connecting to printer."),
       "Connecting to printer."},
      {{CupsPrinterState::processing, {"offline-report"}, ""},
       job_status(CupsJobState::processing),
       "printer offline"},
      {{CupsPrinterState::processing, {"connecting-to-device"}, ""},
       job_status(CupsJobState::processing),
       "the printer cannot be reached"},
      {{CupsPrinterState::idle, {"none"}, ""},
       job_status(CupsJobState::pending),
       "still waiting to print"},
      {{CupsPrinterState::processing, {"none"}, ""},
       job_status(CupsJobState::processing, {"job-printing"}),
       "still printing"},
  };
  for (const Case& c : cases) EXPECT_EQ(stall_reason(c.printer, c.job), c.expected);

  // Durations round down and change unit at 60 and at 7200 seconds. So 119 is "1 minute", 7199 is
  // 119 full minutes and 7200 is the first value told in hours; 86399 / 3600 gives 23. A negative
  // duration, as from a clock set back, reads as zero.
  const std::pair<std::int64_t, const char*> durations[] = {
      {-5, "0 seconds"},     {1, "1 second"},   {59, "59 seconds"},
      {60, "1 minute"},      {119, "1 minute"}, {120, "2 minutes"},
      {7199, "119 minutes"}, {7200, "2 hours"}, {86399, "23 hours"},
  };
  for (const auto& [seconds, words] : durations) EXPECT_EQ(duration_words(seconds), words);

  // The reason is appended as it is: the full stop at the end comes from the printer's text, not
  // from stall_message.
  EXPECT_EQ(stall_message("Order #1 - Table 4", "Shop IPP", 120s, gone),
            "Job 'Order #1 - Table 4' has not printed on Shop IPP after 2 minutes: The printer "
            "may not exist or is unavailable at this time.");
  // 7 * 60 + 59 is 479 seconds, one short of eight minutes, and is told as 7.
  EXPECT_EQ(printed_late_message("Order #1 - Table 4", "Shop IPP", 7 * 60 + 59),
            "Job 'Order #1 - Table 4' printed on Shop IPP after 7 minutes");
}

TEST(JobStallLimit, TwoMinutesUnlessAWholeNumberOfSecondsIsSet) {
  // A value counts if the whole text is a number from 1 to 86400; 86400 is accepted and 86401 is
  // not. Anything else, including a trailing unit or a leading space, gives the default of 120
  // seconds instead of an error.
  const std::pair<std::optional<std::string>, std::chrono::seconds> cases[] = {
      {std::nullopt, 120s}, {"15", 15s},     {"86400", 86400s}, {"", 120s},    {"0", 120s},
      {"-5", 120s},         {"86401", 120s}, {"15s", 120s},     {" 15", 120s},
  };
  for (const auto& [value, limit] : cases) {
    test::ScopedEnv env("HOLLIN_JOB_STALL_SECONDS", value);
    EXPECT_EQ(job_stall_limit(), limit) << value.value_or("(unset)");
  }
}

// The scheduler's answers for one job on one queue, as a poll finds them.
struct Scene {
  CupsJobStatus job = job_status(CupsJobState::processing, {"job-printing"});
  CupsQueueStatus printer{CupsPrinterState::processing, {"none"}, ""};
  int job_queries = 0;
  // Counts how often the watch asked about the printer; the tests use it to show when that request
  // is left out.
  int printer_queries = 0;

  // The callbacks capture this scene and copy its fields at the time of each call, so a test
  // changes the next answer by assigning to job or printer between polls. The scene must outlive
  // the watch and stay where it is.
  JobWatchQueries queries() {
    JobWatchQueries q;
    q.jobs = [this](std::string_view, int) {
      ++job_queries;
      return std::expected<std::vector<CupsJobStatus>, std::string>(std::vector{job});
    };
    q.queue = [this](std::string_view) {
      ++printer_queries;
      return std::expected<CupsQueueStatus, std::string>(printer);
    };
    return q;
  }
};

std::vector<std::string> messages(const std::vector<JobReport>& reports) {
  std::vector<std::string> out;
  for (const JobReport& report : reports) out.push_back(report.message);
  return out;
}

// The clock is a plain integer moved by hand, so minutes pass without waiting. Progress restarts
// the stall limit: the report depends on the age of the last page, not on the age of the job.
TEST(JobStallWatch, ALongJobIsReportedOnlyOnceItsPagesStopRising) {
  Scene scene;
  std::int64_t now = 1765000000;
  const JobWatchLimits limits{60s, 24h, 120s};
  JobWatch watch(limits, scene.queries(), [&] { return now; });
  watch.follow(FollowedJob{"Shop_Q", "Shop", 7, "Order #5", now, 0});

  // Five minutes of pages, one every 30 s: printing slowly, never asked about its printer.
  for (int page = 1; page <= 10; ++page) {
    now += 30;
    scene.job.sheets_completed = page;
    EXPECT_TRUE(watch.poll().empty()) << "page " << page;
  }
  // Polls come at 30, 60, ... 300 seconds. The job reaches the 120 second limit at the fourth, and
  // polls four to ten make seven requests.
  EXPECT_EQ(scene.printer_queries, 7);  // from the limit on
  // The pages stop: reported once the last one is as old as the limit.
  scene.printer.message = "Media jam";
  // The tenth page was seen at 300 seconds. At 419 it is 119 seconds old and nothing is said; one
  // second later the limit is reached.
  now += 119;
  EXPECT_TRUE(watch.poll().empty());
  now += 1;
  EXPECT_EQ(messages(watch.poll()),
            std::vector<std::string>{"Job 'Order #5' has not printed on Shop after 2 minutes: "
                                     "Media jam"});
  for (int i = 0; i < 3; ++i) {
    now += 30;
    EXPECT_TRUE(watch.poll().empty());
  }
  const int asked = scene.printer_queries;

  // A restart follows it from the journal's record, without a second report.
  auto kept = watch.followed();
  ASSERT_EQ(kept.size(), 1u);
  // The exact text matters because a later run reads these records back. progress_at is the start
  // plus 10 * 30 seconds, and "stalled" carries the reported reason, which keeps the next watch
  // from reporting the stall again.
  EXPECT_EQ(to_json(kept[0]).dump(),
            R"({"queue":"Shop_Q","printer":"Shop","cups_job_id":7,"title":"Order #5",)"
            R"("submitted_at":1765000000,"held_since":0,"pages_done":10,)"
            R"("progress_at":1765000300,"stalled":"Media jam"})");
  JobWatch again(limits, scene.queries(), [&] { return now; });
  // Going through JSON gives the second watch no more than the record holds.
  again.follow(*followed_job_from_json(to_json(kept[0])));
  now += 30;
  EXPECT_TRUE(again.poll().empty());
  EXPECT_EQ(scene.printer_queries, asked) << "a reported job's printer was asked about";

  scene.job.state = CupsJobState::completed;
  now += 30;
  // The clock stands at 300 + 120 + 90 + 30 + 30 = 570 seconds, nine and a half minutes, told as
  // 9. The completion is reported because the job had been reported late.
  EXPECT_EQ(messages(again.poll()),
            std::vector<std::string>{"Job 'Order #5' printed on Shop after 9 minutes"});
  EXPECT_TRUE(again.empty());
}

TEST(JobStallWatch, EndingsAfterTheReportAndJobsThatNeverStartedCounting) {
  struct Case {
    const char* what;
    CupsJobState first;  // the job as the limit passes
    std::vector<std::string> printer_reasons;
    CupsJobState then;  // and afterwards
    std::vector<std::string> expected;
  };
  const std::string late = "Job 'Order #6' has not printed on Shop after 2 minutes: ";
  // An ending is told in the usual words for a canceled or aborted job, but a completed job is
  // mentioned only if it was reported late. The last two rows differ just in the printer's reason:
  // without trouble both the wait and the printing stay silent, while behind a jam both are
  // reported.
  const Case cases[] = {
      {"canceled",
       CupsJobState::processing,
       {"none"},
       CupsJobState::canceled,
       {late + "still printing", "Job 'Order #6' was canceled on Shop: canceled"}},
      {"aborted",
       CupsJobState::processing,
       {"offline-report"},
       CupsJobState::aborted,
       {late + "printer offline", "Job 'Order #6' on Shop was aborted by the printer: aborted"}},
      {"waiting its turn, then printed",
       CupsJobState::pending,
       {"none"},
       CupsJobState::completed,
       {}},
      {"waiting behind a jam",
       CupsJobState::pending,
       {"media-jam-error"},
       CupsJobState::completed,
       {late + "paper jam", "Job 'Order #6' printed on Shop after 2 minutes"}},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::int64_t now = 1765000000;
    JobWatch watch({60s, 24h, 120s}, scene.queries(), [&] { return now; });
    watch.follow(FollowedJob{"Shop_Q", "Shop", 7, "Order #6", now, 0});
    std::vector<std::string> got;
    scene.job.state = c.first;
    scene.printer.reasons = c.printer_reasons;
    // The polls fall at 30 to 150 seconds. The fifth one shows that a report made at 120 is not
    // repeated.
    for (int i = 0; i < 5; ++i) {
      now += 30;  // past the limit at the fourth poll
      for (const std::string& m : messages(watch.poll())) got.push_back(m);
    }
    scene.job.state = c.then;
    // Without this the job would still carry "job-printing"; "none" leaves the wording of the
    // ending to the job's final state. The clock is not moved for the last poll, so the late job
    // prints after 150 seconds, told as 2 minutes.
    scene.job.reasons = {"none"};
    for (const std::string& m : messages(watch.poll())) got.push_back(m);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_TRUE(watch.empty()) << c.what;
  }
}

}  // namespace
}  // namespace hollin
