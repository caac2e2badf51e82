/*
 * Ties the engine to its outlets: desktop notifications, the tray's status line, the instance
 * lock's link text and the page. The callbacks set in start_engine hold a reference to the Shell,
 * so it must stay in place while the engine can call them. An event refreshes the tray first, then
 * the published link text if it is a status change, and last goes to the page as JSON. stop_engine
 * takes the engine away from the commands before shutting it down.
 */
#include "app/engine_host.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <utility>

#include "app/bridge.h"
#include "app/config.h"
#include "core/engine/engine.h"

namespace hollin::app {
namespace {

// The freedesktop path of GNotification passes an icon only as a file (an
// in-memory icon is dropped there): the tray's copy on disk when there is one.
GIcon* notification_icon(const Shell& shell) {
  if (shell.tray != nullptr) {
    g_autoptr(GFile) file = g_file_new_for_path(shell.tray->icon_path().c_str());
    return g_file_icon_new(file);
  }
  g_autoptr(GBytes) bytes =
      g_resources_lookup_data(ICON_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // The caller owns the returned icon. Null when the resource is missing; the notification then
  // goes out without one.
  return bytes != nullptr ? g_bytes_icon_new(bytes) : nullptr;
}

GNotificationPriority priority_of(NoticePriority priority) {
  switch (priority) {
    case NoticePriority::low:
      return G_NOTIFICATION_PRIORITY_LOW;
    case NoticePriority::normal:
      break;
    case NoticePriority::high:
      return G_NOTIFICATION_PRIORITY_HIGH;
    case NoticePriority::urgent:
      return G_NOTIFICATION_PRIORITY_URGENT;
  }
  return G_NOTIFICATION_PRIORITY_NORMAL;
}

// The tray's first line, from what the engine holds now.
void show_link_summary(Shell& shell) {
  if (!shell.tray || !shell.engine) return;
  const EngineSnapshot now = shell.engine->snapshot();
  // The lock's result can be empty; that counts as signed out below.
  auto signed_in = shell.state->with_lock([](AppState& s) { return s.settings.signed_in(); });
  shell.tray->set_status(
      link_summary(now.status, now.reason, now.printers.size(), signed_in && *signed_in));
}

}  // namespace

void send_notification(Shell& shell, const Notice& notice) {
  g_autoptr(GNotification) shown = g_notification_new(notice.title.c_str());
  if (!notice.body.empty()) g_notification_set_body(shown, notice.body.c_str());
  g_autoptr(GIcon) icon = notification_icon(shell);
  if (icon != nullptr) g_notification_set_icon(shown, icon);
  g_notification_set_default_action(shown, SHOW_WINDOW_DETAILED_ACTION);
  g_notification_set_priority(shown, priority_of(notice.priority));
  // A null id replaces nothing, so two notices with empty ids are shown side by side.
  g_application_send_notification(G_APPLICATION(shell.app),
                                  notice.id.empty() ? nullptr : notice.id.c_str(), shown);
}

void start_engine(Shell& shell) {
  EngineOptions options;
  options.notify = [&shell](const Notice& notice) { send_notification(shell, notice); };
  shell.engine = std::make_unique<Engine>(*shell.state, std::move(options));
  shell.engine->subscribe([&shell](const EngineEvent& event) {
    show_link_summary(shell);
    // hollin-agent status reads the link's state beside the lock holder's name.
    if (const auto* status = std::get_if<StatusChanged>(&event); status && shell.instance_lock) {
      // Status S with reason R is published as "S: R", and as plain "S" when the reason is empty.
      shell.instance_lock->publish_link(std::string(to_string(status->status)) +
                                        (status->reason.empty() ? "" : ": " + status->reason));
    }
    auto [name, payload] = to_json(event);
    emit_to_page(shell, name, std::move(payload));
  });
  // The commands only borrow this pointer; stop_engine must clear it before the engine is
  // destroyed.
  if (shell.commands) shell.commands->engine = shell.engine.get();
  // Started after subscribing, so that events raised while it starts are not missed.
  shell.engine->start();
  show_link_summary(shell);
}

bool stop_engine(Shell& shell) {
  // Nothing to stop counts as finished, so a second call is harmless.
  if (!shell.engine) return true;
  if (shell.commands) shell.commands->engine = nullptr;
  const bool finished = shell.engine->shutdown(STOP_BOUND);
  if (!finished) std::fprintf(stderr, "Exiting with print jobs still running\n");
  shell.engine.reset();
  return finished;
}

}  // namespace hollin::app
