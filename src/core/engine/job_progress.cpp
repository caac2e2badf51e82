// What the dashboard says of a job until paper tells (see job_progress.h).
#include "core/engine/job_progress.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/engine/engine_feed.h"

namespace hollin {

std::string JobProgress::sent_to(const Job& job) {
  std::string printers;
  for (const auto& [id, share] : job.shares) {
    printers += (printers.empty() ? "" : ", ") + share.printer;
  }
  return "Sent to " + printers + ": " + job.title;
}

void JobProgress::taken(const std::string& title, const std::vector<FollowedJob>& followed) {
  if (followed.empty()) {
    feed_.count_printed();
    feed_.add_activity("success", "Printed successfully: " + title);
    return;
  }
  const std::uint64_t key = next_job_++;
  Job& job = jobs_[key];
  job.title = title;
  for (const FollowedJob& share : followed) {
    job.shares[share.cups_job_id] = Share{share.printer};
    by_cups_id_[share.cups_job_id] = key;
  }
  job.kind = "print";
  job.text = sent_to(job);
  job.item = feed_.add_activity(job.kind, job.text);
}

void JobProgress::resumed(const std::vector<FollowedJob>& followed) {
  for (const FollowedJob& share : followed) {
    if (by_cups_id_.contains(share.cups_job_id)) continue;
    const std::uint64_t key = next_job_++;
    Job& job = jobs_[key];
    job.title = share.title;
    job.counts = false;
    Share& mine = job.shares[share.cups_job_id] = Share{share.printer};
    // Reported before the restart: its printing after all is news.
    mine.trouble = share.waiting.empty() ? share.stalled : share.waiting;
    by_cups_id_[share.cups_job_id] = key;
  }
}

JobProgress::Job* JobProgress::job_of(int cups_job_id) {
  auto key = by_cups_id_.find(cups_job_id);
  if (key == by_cups_id_.end()) return nullptr;
  auto job = jobs_.find(key->second);
  return job == jobs_.end() ? nullptr : &job->second;
}

void JobProgress::report(const JobReport& report) {
  // Printing late is a completion, which the follower tells on its own.
  if (report.trouble == JobTrouble::printed_late) return;
  Job* job = job_of(report.job.cups_job_id);
  if (job == nullptr) return;
  Share& share = job->shares[report.job.cups_job_id];
  share.trouble = report.message;
  share.reported = next_report_++;
  share.ended = report.trouble == JobTrouble::canceled || report.trouble == JobTrouble::aborted;
  job->news = true;
  settle(report.job.cups_job_id);
}

void JobProgress::completed(const FollowedJob& followed) {
  Job* job = job_of(followed.cups_job_id);
  if (job == nullptr) return;
  Share& share = job->shares[followed.cups_job_id];
  // A resumed job that had been reported, before the restart or since, prints after all.
  if (!share.trouble.empty()) job->news = true;
  share.done = true;
  share.trouble.clear();
  settle(followed.cups_job_id);
}

void JobProgress::settle(int cups_job_id) {
  const std::uint64_t key = by_cups_id_.at(cups_job_id);
  Job& job = jobs_.at(key);
  const bool printed = std::ranges::all_of(job.shares, [](const auto& s) { return s.second.done; });
  const Share* worst = nullptr;  // the latest trouble of a share not out yet
  for (const auto& [id, share] : job.shares) {
    if (!share.done && !share.trouble.empty() && (!worst || share.reported > worst->reported)) {
      worst = &share;
    }
  }
  std::string kind = job.kind, text = job.text;
  if (printed) {
    kind = "success";
    text = "Printed successfully: " + job.title;
  } else if (worst != nullptr) {
    kind = "error";
    text = worst->trouble;
  } else if (job.item != 0) {
    kind = "print";  // its trouble is over, its paper not out yet
    text = sent_to(job);
  }

  if (printed && job.counts) feed_.count_printed();
  if (job.item == 0) {
    // A job followed again after a restart gets its line with its first news.
    if (job.news) job.item = feed_.add_activity(kind, text);
  } else if (kind != job.kind || text != job.text) {
    feed_.change_activity(job.item, kind, text);
  }
  job.kind = std::move(kind);
  job.text = std::move(text);

  const bool over = std::ranges::all_of(
      job.shares, [](const auto& s) { return s.second.done || s.second.ended; });
  if (over) {
    for (const auto& [id, share] : job.shares) by_cups_id_.erase(id);
    jobs_.erase(key);
  }
}

void JobProgress::still_followed(const std::vector<FollowedJob>& followed) {
  std::set<int> still;
  for (const FollowedJob& job : followed) still.insert(job.cups_job_id);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    bool heard_of = std::ranges::any_of(it->second.shares,
                                        [&](const auto& s) { return still.contains(s.first); });
    if (heard_of) {
      ++it;
      continue;
    }
    for (const auto& [id, share] : it->second.shares) by_cups_id_.erase(id);
    it = jobs_.erase(it);
  }
}

}  // namespace hollin
