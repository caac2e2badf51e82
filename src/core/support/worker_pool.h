#pragma once
// Worker threads for asynchronous commands and jobs: a bounded set of threads
// over one queue. Threads start as tasks need them, up to the bound; beyond
// it tasks wait in the queue instead of each getting a thread.
//
// Every task is either run or reported not run, never both: `submit` answers
// whether the task was queued (a queued task runs, unless a `drain` reports it
// discarded), and `drain` ends the pool within a deadline, reporting what it
// could not finish.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hollin {

// The pool's threads right now; for tests and diagnostics.
struct WorkerPoolStats {
  std::size_t workers = 0;  // busy or idle
  std::size_t idle = 0;
};

// What a drain left undone when its deadline came.
struct DrainReport {
  std::size_t running = 0;    // still running; they were not stopped
  std::size_t discarded = 0;  // queued, never started; they never will be

  bool complete() const { return running == 0 && discarded == 0; }
};

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_workers);
  // Discards queued tasks, waits for running ones and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Refused (the task is destroyed unrun, the error says why)
  // once the pool is closed, or when no thread exists and none can be
  // started. When some thread exists the task is queued even if a new thread
  // could not start: it runs when a thread is free.
  std::expected<void, std::string> submit(std::function<void()> task);

  // Refuses every later submit; queued and running tasks go on.
  void close();
  // Tasks queued or running.
  std::size_t pending() const;
  // Closes the pool and waits until every queued and running task has
  // finished or `deadline` has passed. At the deadline the queued tasks are
  // discarded (destroyed without running); running ones cannot be stopped
  // and are only counted.
  DrainReport drain(std::chrono::steady_clock::time_point deadline);

  WorkerPoolStats stats() const;

 private:
  void work();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a task was queued, or the pool stops
  std::condition_variable done_;  // a task finished
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool closed_ = false;
  bool stopping_ = false;  // threads leave once the queue is empty
};

// The process's pool, which the command dispatcher and the shell use. Never
// destroyed: after a drain that timed out, its running tasks still use it
// while the process exits.
WorkerPool& worker_pool();

// worker_pool().submit(task).
[[nodiscard]] std::expected<void, std::string> run_in_background(std::function<void()> task);

}  // namespace hollin
