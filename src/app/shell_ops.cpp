#include "app/shell_ops.h"

#include <array>
#include <string>

#include "app/opener.h"
#include "core/account/url_opener.h"
#include "core/account/url_policy.h"
#include "core/commands/worker_pool.h"
#include "core/state/autostart.h"

namespace hollin::app {
namespace {

using OpFn = CommandResult (*)(Shell&, const Args&);

struct ShellOp {
  CommandSpec spec;  // name and argument keys; the handler slot is unused
  bool granted;
  OpFn run;
};

CommandResult done(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

std::expected<std::filesystem::path, std::string> autostart_entry() {
  auto home = autostart::home_dir();
  if (!home) return std::unexpected(home.error());
  return autostart::entry_path(*home);
}

CommandResult op_enable(Shell&, const Args&) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  auto exe = autostart::executable_path();
  if (!exe) return std::unexpected(exe.error());
  return done(autostart::enable(*entry, *exe));
}

CommandResult op_disable(Shell&, const Args&) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return done(autostart::disable(*entry));
}

CommandResult op_is_enabled(Shell&, const Args&) {
  auto entry = autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  auto enabled = autostart::is_enabled(*entry);
  if (!enabled) return std::unexpected(enabled.error());
  return Json(*enabled);
}

CommandResult op_open_url(Shell&, const Args& args) {
  const std::string url = args.at(0).get<std::string>();
  // The core's address policy, checked here too for this operation's own
  // refusal text.
  if (!is_openable_url(url)) return std::unexpected("Not allowed: opener.open_url " + url);
  return done(open_url(url));
}

CommandResult op_reveal_item_in_dir(Shell&, const Args& args) {
  return done(reveal_item_in_dir(args.at(0).get<std::string>()));
}

CommandResult op_toggle_maximize(Shell& shell, const Args&) {
  if (shell.window == nullptr) return Json(nullptr);
  if (gtk_window_is_maximized(shell.window)) {
    gtk_window_unmaximize(shell.window);
  } else {
    gtk_window_maximize(shell.window);
  }
  return Json(nullptr);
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

constexpr std::array<ArgSpec, 0> kNoArgs{};
constexpr std::array kUrlArgs{ArgSpec{"url", ArgKind::string, true}};
constexpr std::array kPathArgs{ArgSpec{"path", ArgKind::string, true}};

// Shell operations the page could ask for. Changing the window (moving,
// dragging, resizing, hiding, closing) and opening a path are not granted.
const std::array kOps{
    ShellOp{{"enable", kNoArgs, Mode::sync, nullptr}, true, op_enable},
    ShellOp{{"disable", kNoArgs, Mode::sync, nullptr}, true, op_disable},
    ShellOp{{"is_enabled", kNoArgs, Mode::sync, nullptr}, true, op_is_enabled},
    ShellOp{{"opener.open_url", kUrlArgs, Mode::sync, nullptr}, true, op_open_url},
    ShellOp{
        {"opener.reveal_item_in_dir", kPathArgs, Mode::sync, nullptr}, true, op_reveal_item_in_dir},
    ShellOp{{"opener.open_path", kPathArgs, Mode::sync, nullptr}, false, nullptr},
    ShellOp{{"window.toggle_maximize", kNoArgs, Mode::sync, nullptr}, true, op_toggle_maximize},
    ShellOp{{"window.start_dragging", kNoArgs, Mode::sync, nullptr}, false, nullptr},
    ShellOp{{"window.set_size", kNoArgs, Mode::sync, nullptr}, false, nullptr},
    ShellOp{{"window.set_position", kNoArgs, Mode::sync, nullptr}, false, nullptr},
    ShellOp{{"window.hide", kNoArgs, Mode::sync, nullptr}, false, nullptr},
    ShellOp{{"window.close", kNoArgs, Mode::sync, nullptr}, false, nullptr},
};

}  // namespace

std::optional<CommandResult> run_shell_op(Shell& shell, std::string_view name, const Json& args) {
  if (shell.automation && name == "automation.emit") return automation_emit(shell, args);
  for (const auto& op : kOps) {
    if (op.spec.name != name) continue;
    if (!op.granted) return CommandResult(std::unexpected("Not allowed: " + std::string(name)));
    auto decoded = decode_args(op.spec, args);
    if (!decoded) return CommandResult(std::unexpected(decoded.error()));
    return op.run(shell, *decoded);
  }
  return std::nullopt;
}

}  // namespace hollin::app
