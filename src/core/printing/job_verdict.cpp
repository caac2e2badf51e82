// The verdict on followed CUPS jobs (see job_verdict.h).
#include "core/printing/job_verdict.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <utility>

#include "core/printing/job_stall.h"
#include "core/printing/printer_trouble.h"

namespace hollin {
namespace {

std::int64_t system_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool has(const std::vector<std::string>& reasons, std::string_view keyword) {
  return std::ranges::find(reasons, keyword) != reasons.end();
}

struct Words {
  std::string_view keyword;
  std::string_view words;
};

// What the scheduler did, used only when nothing better is known.
constexpr std::array ACTIONS{
    Words{"job-canceled-by-user", "canceled by a user"},
    Words{"job-canceled-by-operator", "canceled by an operator"},
    Words{"job-canceled-at-device", "canceled at the printer"},
    Words{"aborted-by-system", "aborted by the system"},
    Words{"document-format-error", "the document could not be printed"},
    Words{"document-unprintable-error", "the document could not be printed"},
    Words{"job-held-for-authentication", "waiting for authentication"},
    Words{"job-hold-until-specified", "held until a set time"},
    Words{"printer-stopped", "the printer was stopped"},
    Words{"printer-stopped-partly", "the printer was stopped"},
};

template <std::size_t N>
std::optional<std::string_view> first_match(const std::vector<std::string>& reasons,
                                            const std::array<Words, N>& table) {
  for (const std::string& reason : reasons) {
    std::string_view bare = without_severity(reason);
    for (const Words& entry : table) {
      if (bare == entry.keyword) return entry.words;
    }
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const FollowedJob& job) {
  Json out{
      {"queue", job.queue}, {"printer", job.printer},           {"cups_job_id", job.cups_job_id},
      {"title", job.title}, {"submitted_at", job.submitted_at}, {"held_since", job.held_since}};
  // Written only when set, so the record reads as it always did otherwise.
  if (job.pages_done != 0) out["pages_done"] = job.pages_done;
  if (job.progress_at != 0) out["progress_at"] = job.progress_at;
  if (!job.stalled.empty()) out["stalled"] = job.stalled;
  if (!job.waiting.empty()) out["waiting"] = job.waiting;
  return out;
}

std::optional<FollowedJob> followed_job_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto queue = text("queue");
  auto printer = text("printer");
  auto title = text("title");
  auto id = number("cups_job_id");
  auto submitted = number("submitted_at");
  auto held = number("held_since");
  if (!queue || !printer || !title || !id || !submitted || !held) return std::nullopt;
  if (*id <= 0 || *id > INT32_MAX) return std::nullopt;
  FollowedJob job{*queue, *printer, static_cast<int>(*id), *title, *submitted, *held};
  // Optional: journals written before jobs were judged for not completing
  // lack them, and a damaged one reads as not set.
  if (auto pages = number("pages_done"); pages && *pages > 0 && *pages <= INT32_MAX) {
    job.pages_done = static_cast<int>(*pages);
  }
  if (auto at = number("progress_at"); at && *at > 0) job.progress_at = *at;
  if (auto why = text("stalled")) job.stalled = std::move(*why);
  if (auto why = text("waiting")) job.waiting = std::move(*why);
  return job;
}

std::string trouble_reason(JobTrouble trouble, const std::vector<std::string>& reasons,
                           std::string_view printer_message, std::string_view fallback) {
  if (trouble == JobTrouble::canceled) {
    if (auto action = first_match(reasons, ACTIONS)) return std::string(*action);
  }
  if (auto cause = job_cause_words(reasons)) return std::string(*cause);
  if (std::string clause = as_clause(printer_message); !clause.empty()) return clause;
  if (auto action = first_match(reasons, ACTIONS)) return std::string(*action);
  return std::string(fallback);
}

std::string trouble_message(JobTrouble trouble, std::string_view title, std::string_view printer,
                            std::string_view reason) {
  std::string job = "Job '" + std::string(title) + "'";
  std::string on = std::string(printer);
  std::string why = std::string(reason);
  switch (trouble) {
    case JobTrouble::stopped:
      return job + " stopped on " + on + ": " + why;
    case JobTrouble::held:
      return job + " is held on " + on + ": " + why;
    case JobTrouble::canceled:
      return job + " was canceled on " + on + ": " + why;
    case JobTrouble::aborted:
      return job + " on " + on + " was aborted by the printer: " + why;
    case JobTrouble::stalled:
    case JobTrouble::printed_late:
      break;  // worded with their time (job_stall.h)
  }
  return job + " on " + on + ": " + why;
}

JobWatch::JobWatch(JobWatchLimits limits, JobWatchQueries queries, Clock now)
    : limits_(limits), queries_(std::move(queries)), now_(now ? std::move(now) : system_now) {}

void JobWatch::follow(FollowedJob job) {
  if (job.cups_job_id <= 0) return;
  jobs_.try_emplace(job.cups_job_id, std::move(job));
}

std::vector<FollowedJob> JobWatch::followed() const {
  std::vector<FollowedJob> out;
  out.reserve(jobs_.size());
  for (const auto& [id, job] : jobs_) out.push_back(job);
  return out;
}

std::optional<JobReport> JobWatch::judge(FollowedJob& job, const CupsJobStatus& status,
                                         std::int64_t now) {
  auto report = [&](JobTrouble trouble, std::string_view fallback) {
    std::string reason = trouble_reason(trouble, status.reasons, status.printer_message, fallback);
    std::string message = trouble_message(trouble, job.title, job.printer, reason);
    return JobReport{job, trouble, std::move(reason), std::move(message)};
  };
  // A job being cancelled already reads "canceled" while its backend is
  // stopped; who cancelled it is known only once it has stopped.
  if (status.state == CupsJobState::canceled && has(status.reasons, "processing-to-stop-point") &&
      !first_match(status.reasons, ACTIONS)) {
    return std::nullopt;
  }
  // Reported as stopped or held: only its end is of interest now.
  if (!job.waiting.empty() && status.state != CupsJobState::completed) return std::nullopt;
  switch (status.state) {
    case CupsJobState::canceled:
      return report(JobTrouble::canceled, "canceled");
    case CupsJobState::aborted:
      return report(JobTrouble::aborted, "aborted");
    case CupsJobState::stopped:
      return report(JobTrouble::stopped, "the printer was stopped");
    case CupsJobState::held:
      if (job.held_since == 0) job.held_since = now;
      if (now - job.held_since >= limits_.held_grace.count()) {
        return report(JobTrouble::held, "held");
      }
      return std::nullopt;
    case CupsJobState::pending:
      // A stopped queue keeps its jobs pending, marked printer-stopped.
      if (has(status.reasons, "printer-stopped")) {
        return report(JobTrouble::stopped, "the printer was stopped");
      }
      job.held_since = 0;
      return std::nullopt;
    case CupsJobState::processing:
      job.held_since = 0;
      return std::nullopt;
    case CupsJobState::completed:
      // Told it had not printed, the shop hears that it did after all.
      if (!job.stalled.empty()) {
        return JobReport{job, JobTrouble::printed_late, "",
                         printed_late_message(job.title, job.printer, now - job.submitted_at)};
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// A job waiting or printing past the limit, not yet reported: its pages and
// its printer tell whether it is printing slowly or not at all.
std::optional<JobReport> JobWatch::judge_stall(FollowedJob& job, const CupsJobStatus& status,
                                               std::int64_t now, const std::string& queue,
                                               PrinterAnswer& printer) {
  if (status.state != CupsJobState::pending && status.state != CupsJobState::processing) {
    return std::nullopt;
  }
  if (int pages = pages_done(status); pages > job.pages_done) {
    job.pages_done = pages;
    job.progress_at = now;
  }
  const std::int64_t limit = limits_.stall_after.count();
  if (!job.stalled.empty() || !job.waiting.empty() || now - job.submitted_at < limit) {
    return std::nullopt;
  }
  const auto& answer = ask_printer(queue, printer);
  if (!answer) return std::nullopt;  // judged at the next poll
  bool progressing = job.progress_at != 0 && now - job.progress_at < limit;
  if (printing_slowly(status.state, *answer, progressing)) return std::nullopt;
  std::string reason = stall_reason(*answer, status);
  job.stalled = reason;
  std::string message = stall_message(job.title, job.printer, limits_.stall_after, reason);
  return JobReport{job, JobTrouble::stalled, std::move(reason), std::move(message)};
}

// One printer request per queue per poll, made when first needed.
const std::expected<CupsQueueStatus, std::string>& JobWatch::ask_printer(const std::string& queue,
                                                                         PrinterAnswer& printer) {
  if (!printer) printer.emplace(queries_.queue(queue));
  return *printer;
}

// A queue stopped by hand (cupsdisable) leaves its waiting jobs plainly
// pending; only the printer's own state tells. Its jobs then carry the
// queue's reasons and message, as a queue stopped by its backend does.
void JobWatch::mark_stopped_queue(const std::string& queue, std::map<int, CupsJobStatus*>& by_id,
                                  PrinterAnswer& answer) {
  bool waiting = false;
  for (const auto& [id, job] : jobs_) {
    if (job.queue != queue || !job.waiting.empty()) continue;  // already reported
    auto found = by_id.find(id);
    if (found != by_id.end() && found->second->state == CupsJobState::pending &&
        !has(found->second->reasons, "printer-stopped")) {
      waiting = true;
    }
  }
  if (!waiting) return;
  const auto& printer = ask_printer(queue, answer);
  if (!printer || printer->state != CupsPrinterState::stopped) return;
  for (auto& [id, status] : by_id) {
    if (status->state != CupsJobState::pending) continue;
    status->reasons.emplace_back("printer-stopped");
    status->reasons.insert(status->reasons.end(), printer->reasons.begin(), printer->reasons.end());
    if (status->printer_message.empty()) status->printer_message = printer->message;
  }
}

std::vector<JobReport> JobWatch::poll() {
  std::vector<JobReport> reports;
  const std::int64_t now = now_();

  // Past the time limit a job is dropped whatever the scheduler says.
  std::erase_if(jobs_, [&](const auto& entry) {
    return now - entry.second.submitted_at >= limits_.give_up_after.count();
  });
  std::map<std::string, int> first_ids;  // queue -> smallest followed id
  for (const auto& [id, job] : jobs_) first_ids.try_emplace(job.queue, id);

  for (const auto& [queue, first_id] : first_ids) {
    auto answer = queries_.jobs(queue, first_id);
    if (!answer) continue;  // the scheduler may be restarting; ask again next poll
    std::map<int, CupsJobStatus*> by_id;
    for (CupsJobStatus& status : *answer) by_id.emplace(status.id, &status);
    PrinterAnswer printer;
    mark_stopped_queue(queue, by_id, printer);

    for (auto it = jobs_.begin(); it != jobs_.end();) {
      FollowedJob& job = it->second;
      if (job.queue != queue) {
        ++it;
        continue;
      }
      auto found = by_id.find(job.cups_job_id);
      bool ended = found == by_id.end();  // purged from the scheduler's history
      if (!ended) {
        const CupsJobStatus& status = *found->second;
        std::optional<JobReport> report = judge(job, status, now);
        if (!report) report = judge_stall(job, status, now, queue, printer);
        if (status.state == CupsJobState::completed) completed_.push_back(job);
        if (report) {
          // Followed on: to its end, or to see whether it prints after all.
          const JobTrouble trouble = report->trouble;
          ended = trouble != JobTrouble::stalled && trouble != JobTrouble::stopped &&
                  trouble != JobTrouble::held;
          if (trouble == JobTrouble::stopped || trouble == JobTrouble::held) {
            job.waiting = report->reason;
          }
          reports.push_back(std::move(*report));
        } else if (!job.waiting.empty()) {
          ended = status.state == CupsJobState::completed ||
                  status.state == CupsJobState::canceled || status.state == CupsJobState::aborted;
        } else {
          ended = status.state == CupsJobState::completed;
        }
      }
      it = ended ? jobs_.erase(it) : std::next(it);
    }
  }
  return reports;
}

std::vector<FollowedJob> JobWatch::take_completed() { return std::exchange(completed_, {}); }

}  // namespace hollin
