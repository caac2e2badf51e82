#pragma once
// The verdict on CUPS jobs after submission. CUPS accepting a file is not
// paper coming out: a printer out of paper stops its queue, a failing filter
// aborts the job, a user may cancel it, minutes later. JobWatch follows the
// submitted jobs, puts the scheduler's answers about them (one Get-Jobs
// request per queue per poll, cups_job_queries.h) to judgement, and says once
// per job, in plain words, when one did not end well.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/cups_job_queries.h"
#include "core/printing/job_stall.h"
#include "core/support/json.h"

namespace hollin {

// A job handed to CUPS that is still being followed.
struct FollowedJob {
  std::string queue;    // the CUPS queue name the job went to
  std::string printer;  // the printer's name as the log shows it
  int cups_job_id = 0;
  std::string title;
  std::int64_t submitted_at = 0;  // seconds since the epoch
  std::int64_t held_since = 0;    // seconds since the epoch; 0 while not held
  // Kept since jobs were judged for not completing; optional in the journal,
  // and initialised here so the older six-field initialisations stay whole.
  int pages_done = 0;            // the most pages seen done (job_stall.h)
  std::int64_t progress_at = 0;  // when pages_done last rose; 0 = never
  std::string stalled{};         // why it was reported as not completing
  // Why it was reported as stopped or held. Such a job is followed on,
  // quietly, only to learn whether it prints after all (paper put in, the
  // queue enabled again): nothing about it is reported any more.
  std::string waiting{};
  bool operator==(const FollowedJob&) const = default;
};
Json to_json(const FollowedJob& job);
std::optional<FollowedJob> followed_job_from_json(const Json& value);

// How a followed job ended, when it did not end well; or that it has not
// completed by the limit (stalled, still followed), and then that it did
// complete after all (printed_late, the one report of a job that ended well).
enum class JobTrouble { stopped, held, canceled, aborted, stalled, printed_late };

struct JobReport {
  FollowedJob job;
  JobTrouble trouble;
  std::string reason;   // in plain words: "out of paper", "filter failed"
  std::string message;  // the log entry's text
};

// The reason in plain words. A cancellation is told by who canceled
// ("canceled by a user"); anything else by the first known cause among the
// job's reasons ("out of paper", "paper jam"; with or without the -error,
// -warning or -report suffix), else the printer's message as a clause
// ("Filter failed." -> "filter failed"), else what the scheduler did, else
// `fallback`.
std::string trouble_reason(JobTrouble trouble, const std::vector<std::string>& reasons,
                           std::string_view printer_message, std::string_view fallback);

// The log entry's text for a report:
//   "Job 'Order #12' stopped on Kitchen: out of paper"
//   "Job 'Order #12' is held on Kitchen: held for authentication"
//   "Job 'Order #12' was canceled on Kitchen: canceled by a user"
//   "Job 'Order #12' on Kitchen was aborted by the printer: filter failed"
// (stalled and printed_late reports carry their time: job_stall.h words them).
std::string trouble_message(JobTrouble trouble, std::string_view title, std::string_view printer,
                            std::string_view reason);

struct JobWatchLimits {
  std::chrono::seconds held_grace{60};            // a hold shorter than this is not reported
  std::chrono::seconds give_up_after{24 * 3600};  // followed no longer than this
  std::chrono::seconds stall_after = DEFAULT_JOB_STALL_LIMIT;  // reported once if not done by then
};

// The scheduler's answers; tests count or replace them.
struct JobWatchQueries {
  std::function<std::expected<std::vector<CupsJobStatus>, std::string>(std::string_view queue,
                                                                       int first_id)>
      jobs = query_queue_jobs;
  std::function<std::expected<CupsQueueStatus, std::string>(std::string_view queue)> queue =
      query_queue_status;
};

// The followed jobs and the decision about each answer. Not thread-safe: the
// host calls it from one thread (its main loop's timer, or a worker it owns).
class JobWatch {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  explicit JobWatch(JobWatchLimits limits = {}, JobWatchQueries queries = {}, Clock now = nullptr);

  // Starts following a job; the same CUPS job id twice is kept once.
  void follow(FollowedJob job);
  bool empty() const { return jobs_.empty(); }
  // The jobs still followed, oldest CUPS id first: what a journal keeps so
  // they are followed again after a restart.
  std::vector<FollowedJob> followed() const;

  // One Get-Jobs request per queue with followed jobs, and at most one
  // printer request for a queue, only while one of its jobs waits (a queue
  // stopped by hand marks nothing on its waiting jobs) or one has not
  // completed by the stall limit (job_stall.h). Jobs that ended (well or
  // not), were reported, vanished from the scheduler or passed the time limit
  // stop being followed, except one reported as not completing: it stays
  // followed, and is reported once more only when it ends (printed late,
  // canceled, aborted, ...); and one reported as stopped or held, followed on
  // without reports until it ends (FollowedJob::waiting). A queue whose
  // request failed keeps its jobs for the next poll. Returns the reports of
  // this poll.
  std::vector<JobReport> poll();

  // The jobs the scheduler has said completed since the last call, in the
  // order seen: paper came out of them (reported or not).
  std::vector<FollowedJob> take_completed();

 private:
  using PrinterAnswer = std::optional<std::expected<CupsQueueStatus, std::string>>;
  std::optional<JobReport> judge(FollowedJob& job, const CupsJobStatus& status, std::int64_t now);
  std::optional<JobReport> judge_stall(FollowedJob& job, const CupsJobStatus& status,
                                       std::int64_t now, const std::string& queue,
                                       PrinterAnswer& printer);
  void mark_stopped_queue(const std::string& queue, std::map<int, CupsJobStatus*>& by_id,
                          PrinterAnswer& printer);
  const std::expected<CupsQueueStatus, std::string>& ask_printer(const std::string& queue,
                                                                 PrinterAnswer& printer);

  JobWatchLimits limits_;
  JobWatchQueries queries_;
  Clock now_;
  std::map<int, FollowedJob> jobs_;  // by CUPS job id
  std::vector<FollowedJob> completed_;
};

}  // namespace hollin
