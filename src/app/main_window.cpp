#include "app/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/config.h"
#include "app/tray_presence.h"
#include "app/view_release.h"

namespace hollin::app {
namespace {

// Closing only hides the window: the page and its broker link keep running.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  hide_main_window(*static_cast<Shell*>(data));
  return TRUE;
}

}  // namespace

void hide_main_window(Shell& shell) {
  if (shell.window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(shell.window))) return;
  gtk_widget_hide(GTK_WIDGET(shell.window));
  tell_if_no_tray(shell);
}

void reveal_main_window(Shell& shell) {
  // While exiting the window stays gone, whatever asks for it.
  if (shell.window == nullptr || shell.exiting) return;
  ensure_view(shell);
  gtk_widget_show(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
}

void create_main_window(Shell& shell) {
  GtkWidget* widget = gtk_application_window_new(shell.app);
  GtkWindow* window = GTK_WINDOW(widget);
  shell.window = window;
  // Named for Alt-Tab, the window list and screen readers.
  gtk_window_set_title(window, WINDOW_TITLE);
  gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkGeometry hints{};
  hints.min_width = WINDOW_MIN_WIDTH;
  hints.min_height = WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource(ICON_RESOURCE, nullptr);
  if (icon != nullptr) gtk_window_set_icon(window, icon);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  watch_view_release(shell);
  gtk_widget_show_all(widget);
  gtk_window_present(window);
}

}  // namespace hollin::app
