#include "core/engine/job_runner.h"

#include <utility>

#include "core/engine/engine_feed.h"
#include "core/engine/engine_log.h"
#include "core/printing/print_job.h"
#include "core/state/storage.h"
#include "core/support/main_loop.h"
#include "core/support/worker_pool.h"

namespace hollin {

JobRunner::JobRunner(AppStateWrapper& state, EngineFeed& feed, JobRunnerOptions options)
    : state_(state),
      feed_(feed),
      options_(std::move(options)),
      downloads_(options_.queue),
      others_(options_.queue),
      progress_(feed_),
      follow_(options_.context,
              {.interval = options_.follow_interval,
               .limits = options_.follow_limits,
               .queries = options_.follow_queries},
              {.report = [this](const JobReport& report) { on_report(report); },
               .completed = [this](const FollowedJob& job) { progress_.completed(job); },
               .alerts_changed = [this] { feed_.emit(PrinterAlertsChanged{follow_.alerts()}); },
               .followed_changed =
                   [this](const std::vector<FollowedJob>& list) {
                     (void)journal().set_followed(list);  // a failure is said by the journal
                     progress_.still_followed(list);
                   }}),
      self_(std::make_shared<JobRunner*>(this)) {}

JobJournal& JobRunner::journal() {
  if (!journal_) {
    journal_ = std::make_shared<JobJournal>(JobJournal::load(
        options_.journal_path.empty() ? JobJournal::default_path() : options_.journal_path));
  }
  return *journal_;
}

void JobRunner::resume() {
  if (resumed_) return;
  resumed_ = true;
  std::vector<FollowedJob> followed = journal().followed();
  progress_.resumed(followed);
  follow_.follow(std::move(followed));
}

void JobRunner::stop_taking_jobs() {
  stopping_ = true;
  follow_.stop();
  for (JobQueue* queue : {&downloads_, &others_}) {
    for (broker::PrintJob& job : queue->take_waiting()) {
      running_.erase(job.key);
      finish(job.job_id_json, job.key, job.title,
             std::unexpected(std::string("The client is shutting down")));
    }
  }
}

void JobRunner::send_status(const std::string& job_id_json, std::string_view status,
                            std::string_view message) {
  options_.send(broker::print_status_frame(job_id_json, status, message));
}

void JobRunner::log(std::string_view order_number, std::string_view status, std::string message) {
  if (write_log_entry(state_, log_entry(order_number, status, std::move(message)), LogSave::now))
    feed_.emit(LogsChanged{});
}

void JobRunner::notify(const Notice& notice) {
  if (options_.notify) options_.notify(notice);
}

void JobRunner::run(broker::PrintJob job) {
  feed_.add_activity("print", "Received job: " + job.title);
  feed_.emit(JobReceived{job.job_id_json, job.title});
  notify({.id = job_notice_id(job.job_id_json),
          .title = "Corvanta",
          .body = "New print job: " + job.title,
          .priority = NoticePriority::normal});

  if (!job.problem.empty()) {
    return finish(job.job_id_json, job.key, job.title,
                  std::unexpected("Invalid print job: " + job.problem));
  }
  if (auto done = journal().find(job.key)) {
    send_status(job.job_id_json, done->status, done->message);
    log(job.title, "success",
        "Job '" + job.title + "' was already printed; the repeated job was skipped");
    return;
  }
  if (running_.contains(job.key)) {
    log(job.title, "success",
        "Job '" + job.title + "' is already printing; the repeated job was skipped");
    return;
  }
  if (stopping_) {
    return finish(job.job_id_json, job.key, job.title,
                  std::unexpected(std::string("The client is shutting down")));
  }
  const std::string key = job.key;
  switch (lane(job).admit(job)) {
    case JobQueue::Admission::run:
      return start(std::move(job));
    case JobQueue::Admission::waiting:  // the queue holds it now
      running_.insert(key);
      return;
    case JobQueue::Admission::refused:
      return finish(job.job_id_json, job.key, job.title,
                    std::unexpected(std::string(BUSY_MESSAGE)));
  }
}

JobQueue& JobRunner::lane(const broker::PrintJob& job) {
  return job.content_type.ends_with("_uri") ? downloads_ : others_;
}

void JobRunner::start(broker::PrintJob job) {
  JobQueue* queue = &lane(job);
  const std::string id = job.job_id_json;
  const std::string key = job.key;
  const std::string label = job.title;
  std::weak_ptr<JobRunner*> self = self_;
  GMainContext* loop = options_.context;
  AppStateWrapper* holder = &state_;
  auto book = std::make_shared<JournalShares>(journal_, key);
  auto queued =
      options_.workers->submit([self, loop, holder, queue, book, limits = options_.downloads,
                                stop = stop_, job = std::move(job)]() mutable {
        limits.stop = stop.get();
        auto printed = run_print_job(
            *holder,
            {.job_id = job.job_id,
             .title = job.title,
             .content_type = job.content_type,
             .content = job.content,
             .printer_name = job.printer_name ? std::optional<std::string_view>(*job.printer_name)
                                              : std::nullopt,
             .limits = limits,
             .shares = book.get()});
        const auto& outcome = printed.answer;
        // The document is done with; give its memory back before waiting in the queue.
        job.content = {};
        job.content_owner.reset();
        std::expected<std::string, std::string> result =
            outcome ? std::expected<std::string, std::string>(outcome->message)
                    : std::unexpected(outcome.error());
        post_to_loop(loop, [self, queue, id = std::move(job.job_id_json), key = std::move(job.key),
                            title = std::move(job.title), result = std::move(result),
                            submitted = std::move(printed.submitted)]() mutable {
          auto alive = self.lock();
          if (!alive) return;
          JobRunner& runner = **alive;
          runner.running_.erase(key);
          runner.finish(id, key, title, std::move(result), submitted);
          // CUPS took them; whether paper comes out is known later.
          if (!submitted.empty()) runner.follow_.follow(std::move(submitted));
          runner.job_ended(*queue);
        });
      });
  if (!queued) {
    // The pool refuses work while the program exits: the broker hears so.
    running_.erase(key);
    finish(id, key, label, std::unexpected("Failed to start the print job: " + queued.error()));
    return job_ended(*queue);
  }
  running_.insert(key);
}

void JobRunner::job_ended(JobQueue& lane) {
  if (auto next = lane.finished()) start(std::move(*next));
}

void JobRunner::finish(const std::string& job_id_json, const std::string& key,
                       const std::string& title, std::expected<std::string, std::string> result,
                       const std::vector<FollowedJob>& taken) {
  if (result) {
    // Journalled before the broker hears of it: a status the broker loses is
    // answered again from here, never printed twice. A journal that cannot
    // be written keeps the entry in memory and says so itself.
    (void)journal().record({key, "success", *result, 0});
    send_status(job_id_json, "success", *result);
    progress_.taken(title, taken);
  } else {
    send_status(job_id_json, "error", result.error());
    feed_.add_activity("error", "Print failed: " + result.error());
  }
  feed_.emit(JobFinished{job_id_json, title, result.has_value(), result ? *result : result.error(),
                         feed_.printed_today()});
  feed_.emit(LogsChanged{});
}

// A followed CUPS job that did not end well, or has not completed: its own log
// entry on its printer (the job's print_status went out at submission and
// stands). One that printed after all says so, without a notification.
void JobRunner::on_report(const JobReport& report) {
  const bool late = report.trouble == JobTrouble::printed_late;
  write_log_entry(
      state_,
      log_entry(report.job.title, late ? "success" : "error", report.message, report.job.printer),
      LogSave::now);
  progress_.report(report);
  if (!late) {
    notify({.id = "printer-" + report.job.printer,
            .title = "Corvanta",
            .body = report.message,
            .priority = NoticePriority::high});
  }
  feed_.emit(LogsChanged{});
}

}  // namespace hollin
