#pragma once
// A lane of print jobs: a few run at once, the rest wait their turn here, not
// in the worker pool, so printer scans, token reads and job-follow polls on
// the pool never wait behind them, and a shutdown can answer every job that
// has not started. The wait is bounded in jobs and in document bytes: a flood
// of jobs or of large frames is refused, not held in memory. The engine keeps
// two lanes, one for jobs that download their document and one for the rest,
// so a slow document host never holds up a receipt.
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "core/engine/broker_frames.h"

namespace hollin {

struct JobQueueLimits {
  // Two lanes of three stay below the process pool's 8 workers.
  std::size_t running = 3;
  std::size_t waiting = 16;
  // The waiting jobs' documents together; one job alone may wait whatever
  // its size (the frame limit bounds it), or it could never run.
  std::size_t waiting_bytes = std::size_t{64} * 1024 * 1024;
};

// What a job beyond the bound is answered; the broker may send it again.
inline constexpr std::string_view BUSY_MESSAGE = "The client is busy: too many jobs waiting";

class JobQueue {
 public:
  explicit JobQueue(JobQueueLimits limits = {}) : limits_(limits) {}

  enum class Admission {
    run,      // a place is free: the caller starts the job, which now counts as running
    waiting,  // the job was moved into the queue
    refused,  // over the bound: the job is left with the caller
  };
  Admission admit(broker::PrintJob& job);

  // A running job has ended: the next waiting one, which now counts as
  // running, if any.
  std::optional<broker::PrintJob> finished();

  // Empties the queue, oldest first.
  std::vector<broker::PrintJob> take_waiting();

  std::size_t running() const { return running_; }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t waiting_bytes() const { return waiting_bytes_; }

 private:
  JobQueueLimits limits_;
  std::deque<broker::PrintJob> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::size_t running_ = 0;
};

}  // namespace hollin
