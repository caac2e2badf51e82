#include "core/commands/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace hollin {
namespace {

// A worker left idle this long ends; the next burst starts new ones.
constexpr auto kIdleLifetime = std::chrono::seconds(60);

class Pool {
 public:
  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs an idle worker of its own; otherwise start one,
    // so a task never waits behind another task that blocks for minutes.
    if (idle_ >= queue_.size()) {
      wake_.notify_all();
    } else {
      ++workers_;
      std::thread([this] { work(); }).detach();
    }
  }

  WorkerPoolStats stats() {
    std::lock_guard lock(mutex_);
    return {workers_, idle_};
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool has_work = wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
        --idle_;
        if (!has_work) {
          --workers_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks answer their own errors; this only keeps the worker alive.
        std::fputs("worker task ended with an exception\n", stderr);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
};

// Never destroyed: detached workers may still use it while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void run_in_background(std::function<void()> task) { pool().submit(std::move(task)); }

WorkerPoolStats worker_pool_stats() { return pool().stats(); }

}  // namespace hollin
