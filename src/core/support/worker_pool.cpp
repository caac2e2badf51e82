#include "core/support/worker_pool.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace hollin {
namespace {

// Enough for several slow downloads, a sign-in and a few jobs at once; more
// jobs than this wait their turn rather than each taking a thread.
constexpr std::size_t PROCESS_WORKERS = 8;

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {
  threads_.reserve(max_workers_);  // starting a thread never reallocates
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> discarded;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stopping_ = true;
    discarded.swap(queue_);
  }
  wake_.notify_all();
  discarded.clear();  // outside the lock: a task's destructor may answer its caller
  for (auto& thread : threads_) thread.join();
}

std::expected<void, std::string> WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(std::string("the program is shutting down"));
  if (idle_ <= queue_.size() && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      // Without any thread the task would never run: refuse it. Otherwise a
      // thread that is there now takes it when it is free.
      if (threads_.empty()) {
        lock.unlock();
        task = nullptr;  // destroyed unrun, outside the lock
        return std::unexpected(std::string(e.code().message()));
      }
    }
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return {};
}

void WorkerPool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

DrainReport WorkerPool::drain(std::chrono::steady_clock::time_point deadline) {
  std::deque<std::function<void()>> discarded;
  DrainReport report;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    done_.wait_until(lock, deadline, [this] { return queue_.empty() && running_ == 0; });
    discarded.swap(queue_);
    report.running = running_;
    report.discarded = discarded.size();
  }
  discarded.clear();
  return report;
}

WorkerPoolStats WorkerPool::stats() const {
  std::lock_guard lock(mutex_);
  return {threads_.size(), idle_};
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks answer their own errors; this only keeps the worker alive.
      std::fputs("worker task ended with an exception\n", stderr);
    }
    task = nullptr;  // its captures go before the task counts as done
    lock.lock();
    --running_;
    done_.notify_all();
  }
}

WorkerPool& worker_pool() {
  static WorkerPool* pool = new WorkerPool(PROCESS_WORKERS);
  return *pool;
}

std::expected<void, std::string> run_in_background(std::function<void()> task) {
  return worker_pool().submit(std::move(task));
}

}  // namespace hollin
