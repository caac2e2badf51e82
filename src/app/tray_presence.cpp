/*
 * Finds out whether a tray host is present and, if not, notifies the user that the app is still
 * running. The question goes out as an asynchronous D-Bus property read, and the answer handler
 * decides on the main loop. Shell carries the once-per-run flag between them and must still exist
 * when the answer arrives.
 */
#include "app/tray_presence.h"

#include <gio/gio.h>

#include <string>

#include "app/config.h"
#include "app/engine_host.h"

namespace hollin::app {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr int WATCHER_TIMEOUT_MS = 2000;

// The window comes back from a launch (the app grid, the launcher, the
// desktop file): a second launch hands over to this instance.
void on_watcher_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Stays false when the call fails, so a missing watcher or no answer within 2 s counts as no
  // tray.
  bool host = false;
  if (reply != nullptr) {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The type is checked first because g_variant_get_boolean accepts only a boolean.
    host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  }
  // The flag is tested again because several closes can each have a call under way before the
  // first answer sets it.
  if (host || shell.told_no_tray || shell.exiting) return;
  shell.told_no_tray = true;
  send_notification(shell,
                    {.id = "background",
                     .title = std::string(PRODUCT_NAME) + " keeps printing in the background",
                     .body = std::string("Print jobs go on printing with the window closed. "
                                         "To open it again, start ") +
                             PRODUCT_NAME + " from your applications.",
                     .priority = NoticePriority::normal});
}

}  // namespace

// With a host present the flag stays unset, so the next call asks again and notices a host that
// has since gone.
void tell_if_no_tray(Shell& shell) {
  if (shell.told_no_tray) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.app));
  if (bus == nullptr) return;  // no session bus: no notification could be shown either
  g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, WATCHER_TIMEOUT_MS,
                         nullptr, on_watcher_answer, &shell);
}

}  // namespace hollin::app
