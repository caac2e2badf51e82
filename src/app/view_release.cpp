/*
 * Frees the web view and, outside automation, its web context once the window has been hidden long
 * enough, and builds them again on demand. Hiding arms a timer for release_view, which in turn
 * arms one for trim_view; both ids live in Shell, where zero means no timer is pending. Showing
 * the window only cancels these timers, so code that needs the page has to call ensure_view.
 */
#include "app/view_release.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/bridge.h"
#include "app/config.h"
#include "app/memory_trim.h"
#include "app/page_supervisor.h"
#include "app/webview.h"

namespace hollin::app {
namespace {

constexpr guint DEFAULT_RELEASE_SECONDS = 120;
// The web process takes a moment to end and the engine's last references to
// go; trimming waits for that.
constexpr guint TRIM_DELAY_SECONDS = 5;

// An empty, partly numeric or too large value falls back to the default: "90" gives 90 seconds,
// while "90s" and "86401" both give 120. Zero is accepted.
guint release_seconds() {
  const char* text = std::getenv("HOLLIN_VIEW_RELEASE_SECONDS");
  if (text == nullptr || *text == '\0') return DEFAULT_RELEASE_SECONDS;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > 24UL * 3600) return DEFAULT_RELEASE_SECONDS;
  return static_cast<guint>(value);
}

gboolean trim_view(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // The source ends with this call, so its id is cleared first; otherwise cancel_view_release
  // would later try to remove a source that is gone.
  shell.view_trim_source = 0;
  if (shell.view == nullptr) trim_released_web_engine();
  return G_SOURCE_REMOVE;
}

gboolean release_view(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.view_release_source = 0;
  if (shell.view == nullptr || shell.window == nullptr || shell.exiting) return G_SOURCE_REMOVE;
  cancel_page_reload(shell);
  settle_pending(shell, "The page was released while the window is hidden");
  // The window holds the view's only reference: removing it destroys the view.
  gtk_container_remove(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  // The pointer dangles after the removal. Null is also how ensure_view and trim_view learn that
  // the page is gone.
  shell.view = nullptr;
  // The context holds the network process: without it that process ends
  // too. A WebDriver session lives on the context, so it stays under
  // automation.
  if (!shell.automation && shell.web_context != nullptr) {
    g_object_unref(shell.web_context);
    shell.web_context = nullptr;
  }
  shell.view_trim_source = g_timeout_add_seconds(TRIM_DELAY_SECONDS, trim_view, &shell);
  std::fprintf(stderr, "The hidden window's page was released\n");
  std::fflush(stderr);
  return G_SOURCE_REMOVE;
}

void on_hide(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // A repeated hide restarts the wait instead of leaving a second timer whose id is lost.
  cancel_view_release(shell);
  shell.view_release_source = g_timeout_add_seconds(release_seconds(), release_view, &shell);
}

void on_show(GtkWidget*, gpointer data) { cancel_view_release(*static_cast<Shell*>(data)); }

}  // namespace

void watch_view_release(Shell& shell) {
  g_signal_connect(shell.window, "hide", G_CALLBACK(on_hide), &shell);
  g_signal_connect(shell.window, "show", G_CALLBACK(on_show), &shell);
}

bool ensure_view(Shell& shell) {
  cancel_view_release(shell);
  if (shell.view != nullptr) return true;
  if (shell.window == nullptr) return false;
  // A context can still be here without a view: automation keeps it through a release, and so does
  // an earlier attempt that failed at create_web_view.
  if (shell.web_context == nullptr) {
    if (auto built = create_web_context(shell); !built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      return false;
    }
  }
  if (auto built = create_web_view(shell); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return false;
  }
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  gtk_widget_show(GTK_WIDGET(shell.view));
  webkit_web_view_load_uri(shell.view, PAGE_START);
  return true;
}

void cancel_view_release(Shell& shell) {
  if (shell.view_release_source != 0) g_source_remove(shell.view_release_source);
  shell.view_release_source = 0;
  if (shell.view_trim_source != 0) g_source_remove(shell.view_trim_source);
  shell.view_trim_source = 0;
}

}  // namespace hollin::app
