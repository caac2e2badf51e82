/*
 * Starts the desktop's handler for an address or folder and returns without waiting for it to
 * finish. open_url puts the address check in front of launch_default_handler, which itself judges
 * nothing. A spawned child is tried first, and GIO's launch follows only when that spawn fails.
 */
#include "core/account/url_opener.h"

#include <gio/gio.h>

#include "core/account/url_policy.h"
#include "core/support/own_env.h"

namespace hollin {
namespace {

void reap(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

// Takes ownership of the error: its text is copied before the error is freed, and null gives
// "unknown error".
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url, GMainContext* reaper) {
  if (!is_openable_url(url)) return std::unexpected("Not allowed: open_url " + url);
  return launch_default_handler(url, reaper);
}

std::expected<void, std::string> launch_default_handler(const std::string& target,
                                                        GMainContext* reaper) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The child watch below needs a child that GLib has not already reaped, hence the second flag.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  GStrv envp = child_environ();
  const bool spawned = g_spawn_async(nullptr, argv, envp, flags, nullptr, nullptr, &pid, &error);
  g_strfreev(envp);
  if (spawned) {
    // Detached, but never left as a zombie: the context reaps it on exit.
    GSource* watch = g_child_watch_source_new(pid);
    g_source_set_callback(watch, G_SOURCE_FUNC(reap), nullptr, nullptr);
    g_source_attach(watch, reaper);
    g_source_unref(watch);
    return {};
  }
  // GLib expects a null error on entry, so the spawn failure is dropped before the second attempt
  // can report its own.
  g_clear_error(&error);

  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const auto& name : own_env_names()) g_app_launch_context_unsetenv(launch, name.c_str());
  const bool launched = g_app_info_launch_default_for_uri(target.c_str(), launch, &error);
  g_object_unref(launch);
  if (!launched) return std::unexpected(take_message(error));
  return {};
}

}  // namespace hollin
