#include "app/engine_host.h"

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/bridge.h"
#include "app/config.h"
#include "core/engine/engine.h"
#include "core/support/main_loop.h"

namespace hollin::app {
namespace {

// Exit has already waited for the worker pool to drain; this only lets the
// last answers go out and the link close cleanly.
constexpr auto kShutdownBound = std::chrono::seconds(2);

// The freedesktop path of GNotification passes an icon only as a file (an
// in-memory icon is dropped there): the tray's copy on disk when there is one.
GIcon* notification_icon(const Shell& shell) {
  if (shell.tray != nullptr) {
    g_autoptr(GFile) file = g_file_new_for_path(shell.tray->icon_path().c_str());
    return g_file_icon_new(file);
  }
  g_autoptr(GBytes) bytes =
      g_resources_lookup_data(ICON_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  return bytes != nullptr ? g_bytes_icon_new(bytes) : nullptr;
}

std::vector<PrinterInfo> printers_from(const Json& list) {
  std::vector<PrinterInfo> printers;
  if (!list.is_array()) return printers;
  for (const Json& item : list) {
    PrinterInfo printer;
    printer.name = item.value("name", "");
    printer.is_default = item.value("is_default", false);
    printer.id = item.value("id", "");
    printer.status = item.value("status", "");
    if (item.contains("page_width") && item["page_width"].is_string())
      printer.page_width = item["page_width"].get<std::string>();
    if (item.contains("page_height") && item["page_height"].is_string())
      printer.page_height = item["page_height"].get<std::string>();
    printers.push_back(std::move(printer));
  }
  return printers;
}

}  // namespace

void send_notification(Shell& shell, const char* title, const char* body) {
  g_autoptr(GNotification) shown = g_notification_new(title);
  if (body != nullptr) g_notification_set_body(shown, body);
  g_autoptr(GIcon) icon = notification_icon(shell);
  if (icon != nullptr) g_notification_set_icon(shown, icon);
  g_notification_set_default_action(shown, SHOW_WINDOW_DETAILED_ACTION);
  g_application_send_notification(G_APPLICATION(shell.app), nullptr, shown);
}

void start_engine(Shell& shell) {
  EngineOptions options;
  options.notify = [&shell](std::string_view title, std::string_view body) {
    send_notification(shell, std::string(title).c_str(), std::string(body).c_str());
  };
  shell.engine = std::make_unique<Engine>(*shell.state, std::move(options));
  shell.engine->subscribe([&shell](const EngineEvent& event) {
    auto [name, payload] = to_json(event);
    emit_to_page(shell, name, std::move(payload));
  });
  // The page's "Reconnect now"; sync commands run on this (the engine's) thread.
  if (shell.commands) {
    shell.commands->reconnect_now = [&shell]() -> std::expected<void, std::string> {
      if (!shell.engine) return std::unexpected(std::string("The print engine is not running"));
      return shell.engine->reconnect_now();
    };
  }
  shell.engine->start();
}

void stop_engine(Shell& shell) {
  if (!shell.engine) return;
  if (!shell.engine->shutdown(kShutdownBound)) {
    std::fprintf(stderr, "Exiting with print jobs still running\n");
  }
  shell.engine.reset();
}

std::optional<CommandResult> run_engine_op(Shell& shell, std::string_view name) {
  if (name != "get_engine_snapshot") return std::nullopt;
  if (!shell.engine)
    return CommandResult(std::unexpected(std::string("The print engine is not running")));
  return CommandResult(to_json(shell.engine->snapshot()));
}

Reply follow_command(Shell& shell, std::string_view name, Reply reply) {
  const bool settings = name == "save_settings";
  const bool scan = name == "list_printers";
  if (!settings && !scan) return reply;
  Shell* target = &shell;
  return [target, settings, reply = std::move(reply)](CommandResult result) {
    if (result) {
      Json list = settings ? Json() : *result;
      // The engine lives on the UI thread; the reply may come from a worker.
      post_to_loop(nullptr, [target, settings, list = std::move(list)] {
        if (!target->engine) return;
        if (settings) {
          target->engine->restart();
        } else {
          target->engine->printers_scanned(printers_from(list));
        }
      });
    }
    reply(std::move(result));
  };
}

}  // namespace hollin::app
