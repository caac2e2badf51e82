#include "app/app_exit.h"

#include <chrono>
#include <cstdio>

#include "core/support/worker_pool.h"

namespace hollin::app {
namespace {

using Clock = std::chrono::steady_clock;

// How long running jobs get to finish; a download without a time-out or a
// wedged scheduler must not keep the program from ending.
constexpr auto kDrainTime = std::chrono::seconds(30);
constexpr guint kPollMs = 50;

struct Exit {
  Shell* shell;
  Clock::time_point deadline;
};

gboolean on_poll(gpointer data) {
  auto* exit = static_cast<Exit*>(data);
  if (worker_pool().pending() != 0 && Clock::now() < exit->deadline) return G_SOURCE_CONTINUE;
  g_application_quit(G_APPLICATION(exit->shell->app));
  return G_SOURCE_REMOVE;
}

void free_exit(gpointer data) { delete static_cast<Exit*>(data); }

}  // namespace

void begin_exit(Shell& shell) {
  if (shell.exiting) return;
  shell.exiting = true;
  if (shell.window != nullptr) gtk_widget_hide(GTK_WIDGET(shell.window));
  worker_pool().close();
  auto* exit = new Exit{&shell, Clock::now() + kDrainTime};
  if (on_poll(exit) == G_SOURCE_REMOVE) {
    delete exit;
    return;
  }
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPollMs, on_poll, exit, free_exit);
}

bool finish_exit() {
  // The loop has ended: whatever is still queued now never runs.
  DrainReport left = worker_pool().drain(Clock::now());
  if (left.complete()) return true;
  std::fprintf(
      stderr,
      "Exit Application: %zu task(s) still running after %lld s, %zu queued task(s) not "
      "started\n",
      left.running,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kDrainTime).count()),
      left.discarded);
  return left.running == 0;
}

}  // namespace hollin::app
