// Asynchronous commands when the system will not give the program another
// thread (an address-space limit makes thread creation fail for real): every
// command is answered once, and a command answered with an error never runs.
// Its own executable, so the process's worker pool has no threads yet when the
// limit is set (each case runs in a fresh child process).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "core/commands/commands.h"
#include "core/state/storage.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_open = false;
std::atomic<int> g_ran{0};

// Holds its worker until the test opens the gate (bounded).
CommandResult blocking(CommandContext&, const Args&) {
  ++g_ran;
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, 20s, [] { return g_open; });
  return Json("printed");
}

long vm_size_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      long kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return -1;
}

std::size_t thread_stack_bytes() {
  pthread_attr_t attr;
  std::size_t size = 8 << 20;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Runs in the child: dispatches `count` blocking commands with room for about
// `threads` new thread stacks, then lets them finish. Prints one summary line
// and exits 0 when every command was answered exactly once, nothing escaped
// dispatch, and exactly the commands answered "printed" ran.
[[noreturn]] void dispatch_under_limit(int threads, int count) {
  AppStateWrapper state(AppState{}, nullptr);
  CommandContext ctx{state, [](std::string_view, Json) {}, nullptr};
  const CommandSpec spec{"block", {}, Mode::async, blocking};

  std::mutex m;
  std::condition_variable cv;
  int answers = 0, printed = 0, refused = 0, other = 0, escaped = 0;

  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  // A little heap besides the stacks; far less than one more stack.
  limit.rlim_cur = static_cast<rlim_t>(vm_size_bytes()) +
                   threads * (thread_stack_bytes() + (1 << 20)) + (2 << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);

  for (int i = 0; i < count; ++i) {
    try {
      dispatch_spec(ctx, spec, Json::object(), [&](CommandResult result) {
        std::lock_guard lock(m);
        ++answers;
        if (result && *result == "printed") {
          ++printed;
        } else if (!result && result.error() ==
                                  "command block not started: Resource temporarily unavailable") {
          ++refused;
        } else {
          ++other;
        }
        cv.notify_all();
      });
    } catch (...) {
      ++escaped;
    }
  }
  {
    std::lock_guard lock(g_mutex);
    g_open = true;
    g_cv.notify_all();
  }
  std::unique_lock lock(m);
  cv.wait_for(lock, 20s, [&] { return answers + escaped >= count; });
  // A late run of a command already answered would show here.
  lock.unlock();
  std::this_thread::sleep_for(200ms);
  lock.lock();
  std::fprintf(stderr, "answers=%d printed=%d refused=%d other=%d escaped=%d ran=%d\n", answers,
               printed, refused, other, escaped, g_ran.load());
  bool sound = answers == count && escaped == 0 && other == 0 && g_ran == printed &&
               printed + refused == count;
  std::_Exit(sound ? 0 : 1);
}

TEST(DispatchUnderThreadLimit, EveryCommandRunsOrIsAnsweredNotStartedNeverBoth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space that the limit would take away";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int threads;
    const char* summary;
  } cases[] = {
      // No thread at all: every command is refused and none runs.
      {0, "answers=12 printed=0 refused=12 other=0 escaped=0 ran=0"},
      // A few threads: the rest of the commands wait for them and all run.
      {2, "answers=12 printed=12 refused=0 other=0 escaped=0 ran=12"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(dispatch_under_limit(c.threads, 12), testing::ExitedWithCode(0), c.summary)
        << c.threads;
  }
}

}  // namespace
}  // namespace hollin
