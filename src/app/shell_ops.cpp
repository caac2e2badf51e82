#include "app/shell_ops.h"

#include <array>
#include <string>
#include <tuple>

#include "app/opener.h"
#include "core/account/url_opener.h"
#include "core/account/url_policy.h"
#include "core/commands/account_commands.h"
#include "core/state/autostart.h"
#include "core/state/log_csv.h"
#include "core/support/worker_pool.h"

namespace hollin::app {

struct PathArgs {
  std::string path;
};

}  // namespace hollin::app

template <>
struct hollin::Fields<hollin::app::PathArgs> {
  static constexpr std::string_view name = "PathArgs";
  static constexpr std::tuple table{field("path", &hollin::app::PathArgs::path)};
};

namespace hollin::app {
namespace {

CommandResult done(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

std::expected<std::filesystem::path, std::string> autostart_entry() {
  auto home = autostart::home_dir();
  if (!home) return std::unexpected(home.error());
  return autostart::entry_path(*home);
}

CommandResult op_enable(Shell&, NoArgs) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  auto exe = autostart::executable_path();
  if (!exe) return std::unexpected(exe.error());
  return done(autostart::enable(*entry, *exe));
}

CommandResult op_disable(Shell&, NoArgs) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return done(autostart::disable(*entry));
}

CommandResult op_is_enabled(Shell&, NoArgs) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  auto enabled = autostart::is_enabled(*entry);
  if (!enabled) return std::unexpected(enabled.error());
  return Json(*enabled);
}

CommandResult op_open_url(Shell&, OpenUrlArgs args) {
  // The core's address policy, checked here too for this operation's own
  // refusal text.
  if (!is_openable_url(args.url)) {
    return std::unexpected("Not allowed: opener.open_url " + args.url);
  }
  return done(open_url(args.url));
}

CommandResult op_reveal_item_in_dir(Shell&, PathArgs args) {
  return done(reveal_item_in_dir(args.path));
}

CommandResult op_toggle_maximize(Shell& shell, NoArgs) {
  if (shell.window == nullptr) return Json(nullptr);
  if (gtk_window_is_maximized(shell.window)) {
    gtk_window_unmaximize(shell.window);
  } else {
    gtk_window_maximize(shell.window);
  }
  return Json(nullptr);
}

// Asks where to save the log (the desktop's own save dialog) and writes it
// there. The page never names the file: it answers with the path written,
// or null when the user cancelled.
CommandResult op_export_print_logs(Shell& shell, NoArgs) {
  g_autoptr(GtkFileChooserNative) dialog = gtk_file_chooser_native_new(
      "Export Print Logs", shell.window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, "print-logs.csv");
  GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it over
  gtk_file_filter_set_name(filter, "CSV files");
  gtk_file_filter_add_pattern(filter, "*.csv");
  gtk_file_chooser_add_filter(chooser, filter);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return Json(nullptr);
  g_autofree char* path = gtk_file_chooser_get_filename(chooser);
  if (path == nullptr) return std::unexpected(std::string("Only local files can be written"));
  if (auto written = export_print_logs_csv(shell.commands->state, path); !written) {
    return std::unexpected(written.error());
  }
  return Json(std::string(path));
}

// Test hook, present only under HOLLIN_AUTOMATION=1: sends a native event to
// the page from a worker thread, the way the sign-in listener does.
CommandResult automation_emit(Shell& shell, const Json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    return std::unexpected(std::string("automation.emit needs an event name"));
  }
  Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
  auto queued = run_in_background([emit = shell.commands->emit, name = event->get<std::string>(),
                                   payload] { emit(name, payload); });
  if (!queued) return std::unexpected("automation.emit not started: " + queued.error());
  return Json(nullptr);
}

// Shell operations the page could ask for. Changing the window (moving,
// dragging, resizing, hiding, closing) and opening a path are not granted.
const std::array OPS{
    command<op_enable>("enable", Mode::sync),
    command<op_disable>("disable", Mode::sync),
    command<op_is_enabled>("is_enabled", Mode::sync),
    command<op_open_url>("opener.open_url", Mode::sync),
    command<op_reveal_item_in_dir>("opener.reveal_item_in_dir", Mode::sync),
    denied<Shell>("opener.open_path"),
    command<op_toggle_maximize>("window.toggle_maximize", Mode::sync),
    command<op_export_print_logs>("export_print_logs", Mode::sync),
    denied<Shell>("window.start_dragging"),
    denied<Shell>("window.set_size"),
    denied<Shell>("window.set_position"),
    denied<Shell>("window.hide"),
    denied<Shell>("window.close"),
};

}  // namespace

std::optional<CommandResult> run_shell_op(Shell& shell, std::string_view name, const Json& args) {
  if (shell.automation && name == "automation.emit") return automation_emit(shell, args);
  for (const auto& op : OPS) {
    if (op.name != name) continue;
    if (!op.run) return CommandResult(std::unexpected("Not allowed: " + std::string(name)));
    return op.run(shell, op.name, args);
  }
  return std::nullopt;
}

}  // namespace hollin::app
