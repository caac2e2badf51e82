// The yardstick for the app's figures: a GTK window of the same size with a
// WebKitGTK view on default settings showing a blank page. Prints
// "load-finished <epoch microseconds>" on stdout when the page has loaded.
// Built a second time as floor-window (HOLLIN_FLOOR_WINDOW): the same window
// under the app's own engine switches and software rendering, which is what
// the app would weigh with nothing on its page and no engine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#ifdef HOLLIN_FLOOR_WINDOW
#include "app/engine_switches.h"
#endif

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load-finished %lld\n", static_cast<long long>(g_get_real_time()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef HOLLIN_FLOOR_WINDOW
  hollin::app::set_engine_switches();
#endif
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
#ifdef HOLLIN_FLOOR_WINDOW
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>",
                            nullptr);
  gtk_main();
  return 0;
}
