/*
 * Opens an address on the user's desktop by starting xdg-open without waiting for it; only if that
 * process cannot be started does GIO launch the default handler instead. Success means that a
 * handler was started, not that the page opened.
 */
#include "core/url_opener.h"

#include <gio/gio.h>

namespace hollin {
namespace {

void reap(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url, GMainContext* reaper) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the pid valid for the watch below, which needs it.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
    // Detached, but never left as a zombie: the context reaps it on exit.
    GSource* watch = g_child_watch_source_new(pid);
    g_source_set_callback(watch, G_SOURCE_FUNC(reap), nullptr, nullptr);
    g_source_attach(watch, reaper);
    g_source_unref(watch);
    return {};
  }
  // GLib expects a null error on entry, so the spawn's is freed first.
  g_clear_error(&error);

  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return std::unexpected(take_message(error));
  }
  return {};
}

}  // namespace hollin
