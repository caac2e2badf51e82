#include "core/engine/job_queue.h"

#include <algorithm>
#include <utility>

namespace hollin {

JobQueue::Admission JobQueue::admit(broker::PrintJob& job) {
  if (running_ < limits_.running && waiting_.empty()) {
    ++running_;
    return Admission::run;
  }
  const std::size_t bytes = job.content.size();
  const bool room =
      waiting_.size() < limits_.waiting &&
      (waiting_.empty() ||
       bytes <= limits_.waiting_bytes - std::min(waiting_bytes_, limits_.waiting_bytes));
  if (!room) return Admission::refused;
  waiting_bytes_ += bytes;
  waiting_.push_back(std::move(job));
  return Admission::waiting;
}

std::optional<broker::PrintJob> JobQueue::finished() {
  if (running_ > 0) --running_;
  if (waiting_.empty() || running_ >= limits_.running) return std::nullopt;
  broker::PrintJob next = std::move(waiting_.front());
  waiting_.pop_front();
  waiting_bytes_ -= next.content.size();
  ++running_;
  return next;
}

std::vector<broker::PrintJob> JobQueue::take_waiting() {
  std::vector<broker::PrintJob> out;
  out.reserve(waiting_.size());
  for (auto& job : waiting_) out.push_back(std::move(job));
  waiting_.clear();
  waiting_bytes_ = 0;
  return out;
}

}  // namespace hollin
