#pragma once
// The print jobs the broker pushes: each runs on a worker and its outcome
// comes back to the main context, where it is journalled (so a repeated job
// is answered, never printed twice), answered with a print_status and
// announced. CUPS jobs handed to real queues are followed afterwards, and the
// job counts as printed once their paper is out (job_progress.h).
// Jobs are known by their key (broker::PrintJob::key); the print_status
// echoes the id as it came. Each printer's share of a job is journalled from
// the worker before the printer is given it and once it took it, so a job
// re-sent after a crash prints only where it has not.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/broker_frames.h"
#include "core/engine/engine_notices.h"
#include "core/engine/job_follow.h"
#include "core/engine/job_journal.h"
#include "core/engine/job_progress.h"
#include "core/engine/job_queue.h"
#include "core/printing/download.h"
#include "core/printing/job_verdict.h"

namespace hollin {

class AppStateWrapper;
class EngineFeed;
class WorkerPool;

struct JobRunnerOptions {
  GMainContext* context = nullptr;
  WorkerPool* workers = nullptr;
  // The job journal; empty = JobJournal::default_path().
  std::filesystem::path journal_path;
  // Where its notices go: title "Corvanta", body "New print job: " + the
  // job's title for a received job (id "job-<id>"), or the log entry of a
  // submitted job that did not end well or has not completed (id
  // "printer-<name>"). The engine's notices apply the user's setting.
  JobNotifier notify;
  // How often the CUPS jobs handed to real queues are asked about.
  std::chrono::milliseconds follow_interval{5000};
  JobWatchLimits follow_limits;
  JobWatchQueries follow_queries;
  // Sends a frame when the link is open; false otherwise.
  std::function<bool(std::string_view frame)> send;
  // How many jobs run at once and how many may wait, in each of the two
  // lanes (jobs that download their document, and the others).
  JobQueueLimits queue;
  // Of URL jobs' downloads (the address rule, the service's own host).
  DownloadLimits downloads;
};

class JobRunner {
 public:
  JobRunner(AppStateWrapper& state, EngineFeed& feed, JobRunnerOptions options);
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Follows again the CUPS jobs the journal kept from before a restart (once).
  void resume();
  void run(broker::PrintJob job);
  // Jobs arriving from now on, and those waiting for a worker, are answered
  // "The client is shutting down"; the follow-up polls no more.
  void stop_taking_jobs();
  void take_jobs() {
    stopping_ = false;
    stop_->store(false);
  }
  // Ends the running jobs' downloads; each is answered as it comes back.
  void cancel_running() { stop_->store(true); }
  // Jobs running or waiting.
  std::size_t running() const { return running_.size(); }

  void printers_seen(const std::vector<PrinterInfo>& printers) { follow_.printers_seen(printers); }
  std::map<std::string, std::string> alerts() const { return follow_.alerts(); }

 private:
  JobJournal& journal();
  JobQueue& lane(const broker::PrintJob& job);
  void start(broker::PrintJob job);
  // A running job of `lane` has ended: the next waiting one starts.
  void job_ended(JobQueue& lane);
  void send_status(const std::string& job_id_json, std::string_view status,
                   std::string_view message);
  // `taken`: the CUPS jobs of a job that succeeded, to be followed to their paper.
  void finish(const std::string& job_id_json, const std::string& key, const std::string& title,
              std::expected<std::string, std::string> result,
              const std::vector<FollowedJob>& taken = {});
  void on_report(const JobReport& report);
  void notify(const Notice& notice);
  void log(std::string_view order_number, std::string_view status, std::string message);

  AppStateWrapper& state_;
  EngineFeed& feed_;
  JobRunnerOptions options_;
  // Shared with the workers, which write the printer shares.
  std::shared_ptr<JobJournal> journal_;
  std::set<std::string> running_;  // keys of the jobs being printed or waiting
  JobQueue downloads_, others_;
  // Read by the downloads on the workers; shared, as they may outlive the runner.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  bool stopping_ = false;
  bool resumed_ = false;
  JobProgress progress_;  // before follow_, whose hooks tell it
  JobFollow follow_;
  // Outcomes from a worker find the runner through this, or not at all.
  std::shared_ptr<JobRunner*> self_;
};

}  // namespace hollin
