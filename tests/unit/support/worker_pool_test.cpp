// The bounded worker pool: at most its bound of threads, every queued task
// runs, and a drain finishes or reports what it could not within a deadline.
#include "core/support/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace hollin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A latch the tasks wait on; every wait is bounded so a broken pool fails the
// test instead of hanging it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts tasks started, finished and running at once.
struct Tally {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  void run(Gate& gate) {
    ++started;
    int now = ++running;
    int most = most_at_once.load();
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    gate.wait();
    --running;
    ++finished;
  }
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(BoundedPool, ManyTasksQueueOnAtMostTheBoundOfThreads) {
  Gate gate;
  Tally tally;
  {
    WorkerPool pool(3);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(pool.submit([&] { tally.run(gate); }));
    ASSERT_TRUE(eventually([&] { return tally.running == 3; }));
    EXPECT_EQ(pool.stats().workers, 3u);
    EXPECT_EQ(pool.pending(), 30u);
    gate.open();
    EXPECT_TRUE(pool.drain(Clock::now() + 20s).complete());
    EXPECT_EQ(pool.pending(), 0u);
  }
  EXPECT_EQ(tally.finished, 30);
  EXPECT_EQ(tally.most_at_once, 3);
}

TEST(BoundedPool, DrainWaitsForQueuedAndRunningTasksThenRefusesNewOnes) {
  Gate gate;
  Tally tally;
  WorkerPool pool(2);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { tally.run(gate); }));
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.open();
  });
  DrainReport report = pool.drain(Clock::now() + 20s);
  opener.join();
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(tally.finished, 5);

  bool ran = false;
  auto refused = pool.submit([&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the program is shutting down");
  EXPECT_FALSE(ran);
}

// Destroyed with the task that holds it: tells whether the task ever ran.
struct Witness {
  std::atomic<int>* destroyed;
  ~Witness() { ++*destroyed; }
};

TEST(BoundedPool, AtTheDeadlineRunningTasksAreReportedAndQueuedOnesNeverRun) {
  Gate gate;
  Tally tally;
  std::atomic<int> late_runs{0};
  std::atomic<int> late_destroyed{0};
  {
    WorkerPool pool(1);
    ASSERT_TRUE(pool.submit([&] { tally.run(gate); }));
    ASSERT_TRUE(eventually([&] { return tally.running == 1; }));
    for (int i = 0; i < 2; ++i) {
      auto witness = std::make_shared<Witness>(&late_destroyed);
      ASSERT_TRUE(pool.submit([&late_runs, witness] { ++late_runs; }));
    }
    DrainReport report = pool.drain(Clock::now() + 200ms);
    EXPECT_EQ(report.running, 1u);
    EXPECT_EQ(report.discarded, 2u);
    EXPECT_EQ(late_destroyed, 2);  // gone when the drain returned
    EXPECT_EQ(pool.pending(), 1u);
    gate.open();  // the running task ends; the pool's destructor joins it
  }
  EXPECT_EQ(tally.finished, 1);
  EXPECT_EQ(late_runs, 0);
}

TEST(BoundedPool, DestructionDiscardsTheQueueAndJoinsRunningTasks) {
  Gate gate;
  Tally tally;
  std::atomic<int> late_runs{0};
  std::thread opener;
  {
    WorkerPool pool(1);
    ASSERT_TRUE(pool.submit([&] { tally.run(gate); }));
    ASSERT_TRUE(eventually([&] { return tally.running == 1; }));
    ASSERT_TRUE(pool.submit([&] { ++late_runs; }));
    opener = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(tally.finished, 1);
  EXPECT_EQ(late_runs, 0);
}

}  // namespace
}  // namespace hollin
