#pragma once
// Worker threads for asynchronous commands. The pool grows whenever every
// worker is busy, so a download that blocks its thread for minutes never
// starves a sign-in or another job; idle workers are reused.
#include <cstddef>
#include <functional>

namespace hollin {

void run_in_background(std::function<void()> task);

// The pool's threads right now; for tests and diagnostics.
struct WorkerPoolStats {
  std::size_t workers = 0;  // busy or idle
  std::size_t idle = 0;
};
WorkerPoolStats worker_pool_stats();

}  // namespace hollin
