#pragma once
// What the dashboard says of a job its printers took, until paper tells.
// CUPS taking a job is not paper coming out, so a job handed to real queues
// gets one activity line, "Sent to <printers>: <title>", and counts in
// "Printed today" only once the scheduler says it completed; the line then
// reads "Printed successfully: <title>". A share that stops, is held, does not
// complete in time, is canceled or aborted turns that same line into the
// follower's report ("Job 'Order #12' stopped on Kitchen: out of paper"); one
// that prints after all turns it back. A job on simulated printers only
// (their file is written at once) counts at once, as it always has.
//
// A job sent to several printers counts once, when its last share completes:
// an order whose ticket is missing on one printer is not printed yet, and the
// line keeps saying what is wrong until every share is out.
//
// Jobs followed again after a restart: the journal no longer says which CUPS
// jobs made one job, so each is its own, with no line until there is news of
// it (a report, or its printing after a report); they do not count, as the
// counter holds the jobs this run was given.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/printing/job_verdict.h"

namespace hollin {

class EngineFeed;

class JobProgress {
 public:
  explicit JobProgress(EngineFeed& feed) : feed_(feed) {}

  // A job whose printers took it; `followed` are its CUPS jobs on real
  // queues (none: printed already, it counts now).
  void taken(const std::string& title, const std::vector<FollowedJob>& followed);
  // CUPS jobs followed again after a restart.
  void resumed(const std::vector<FollowedJob>& followed);
  // The follower's news of one CUPS job.
  void report(const JobReport& report);
  void completed(const FollowedJob& job);
  // The CUPS jobs still followed: there will be no news of the others.
  void still_followed(const std::vector<FollowedJob>& followed);

  // Jobs still waiting for news.
  std::size_t waiting() const { return jobs_.size(); }

 private:
  struct Share {
    std::string printer;
    bool done = false;           // completed
    bool ended = false;          // canceled or aborted: it will not complete
    std::string trouble{};       // the last report while not done
    std::uint64_t reported = 0;  // when, in report order
  };
  struct Job {
    std::string title;
    std::map<int, Share> shares;  // by CUPS job id
    bool counts = true;           // false for a job followed again after a restart
    std::uint64_t item = 0;       // its activity line; 0 = none yet
    bool news = false;            // something worth a line happened
    std::string kind, text;       // what the line says
  };

  static std::string sent_to(const Job& job);
  Job* job_of(int cups_job_id);
  // Counts the job once all its shares are out, and says where it stands;
  // a job with nothing more to learn is dropped.
  void settle(int cups_job_id);

  EngineFeed& feed_;
  std::map<std::uint64_t, Job> jobs_;  // by the order they were taken
  std::map<int, std::uint64_t> by_cups_id_;
  std::uint64_t next_job_ = 1;
  std::uint64_t next_report_ = 1;
};

}  // namespace hollin
