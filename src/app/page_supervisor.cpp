/*
 * Brings the page back after its web process ends. The termination handler picks a wait, has the
 * pending bridge calls answered and arms a one-shot timer that loads the start page. Wait, last
 * end and timer id live in Shell, so the back-off carries over between ends.
 */
#include "app/page_supervisor.h"

#include <algorithm>
#include <cstdio>

#include "app/bridge.h"
#include "app/config.h"

namespace hollin::app {
namespace {

constexpr gint64 FIRST_DELAY_MS = 1000;
constexpr gint64 MAX_DELAY_MS = 60000;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the app";
  }
  return "ended";
}

// Clears the stored id first: returning G_SOURCE_REMOVE destroys the timer, and cancel_page_reload
// would otherwise try to remove a source that is gone.
gboolean reload_page(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.page_reload_source = 0;
  if (shell.view == nullptr) return G_SOURCE_REMOVE;
  refresh_bridge_script(shell);
  webkit_web_view_load_uri(shell.view, PAGE_START);
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // A page that lived longer than the longest wait starts over at 1 s; one
  // that keeps ending waits twice as long each time.
  const gint64 now = g_get_monotonic_time() / 1000;
  // Measured from the previous end, so the wait counts too: after a 60 s wait, the page starts
  // over only once 120 s have passed since that end. Quick ends wait 1, 2, 4, 8, 16, 32, then 60
  // s.
  if (shell.page_reload_delay_ms == 0 || now - shell.page_ended_at_ms > MAX_DELAY_MS * 2) {
    shell.page_reload_delay_ms = FIRST_DELAY_MS;
  } else {
    shell.page_reload_delay_ms = std::min(shell.page_reload_delay_ms * 2, MAX_DELAY_MS);
  }
  shell.page_ended_at_ms = now;
  std::fprintf(stderr, "The page's web process %s; loading the page again in %lld s\n",
               reason_text(reason), static_cast<long long>(shell.page_reload_delay_ms / 1000));
  std::fflush(stderr);
  settle_pending(shell, "The page's web process ended");
  // Shell stores a single timer id, so an older timer must go before it is overwritten.
  cancel_page_reload(shell);
  shell.page_reload_source =
      g_timeout_add(static_cast<guint>(shell.page_reload_delay_ms), reload_page, &shell);
}

}  // namespace

void supervise_page(Shell& shell) {
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &shell);
}

void cancel_page_reload(Shell& shell) {
  if (shell.page_reload_source != 0) g_source_remove(shell.page_reload_source);
  shell.page_reload_source = 0;
}

}  // namespace hollin::app
