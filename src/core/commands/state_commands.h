#pragma once
// get_settings, save_settings, reload_socket_token, add_log_entry,
// get_print_logs, clear_print_logs.
#include <string>
#include <tuple>

#include "core/commands/commands.h"
#include "core/state/models.h"

namespace hollin {

struct SaveSettingsArgs {
  HollinSettings settings;
};
template <>
struct Fields<SaveSettingsArgs> {
  static constexpr std::string_view name = "SaveSettingsArgs";
  static constexpr std::tuple table{field("settings", &SaveSettingsArgs::settings)};
};

struct AddLogEntryArgs {
  std::string order_number;
  std::string status;
  std::string message;
  std::string printer_name;
};
template <>
struct Fields<AddLogEntryArgs> {
  static constexpr std::string_view name = "AddLogEntryArgs";
  static constexpr std::tuple table{
      field("orderNumber", &AddLogEntryArgs::order_number),
      field("status", &AddLogEntryArgs::status),
      field("message", &AddLogEntryArgs::message),
      field("printerName", &AddLogEntryArgs::printer_name),
  };
};

CommandResult cmd_get_settings(CommandContext&, NoArgs);
// After a successful save the context's engine, when there is one, decides
// about its link again (restart).
CommandResult cmd_save_settings(CommandContext&, SaveSettingsArgs);
CommandResult cmd_reload_socket_token(CommandContext&, NoArgs);
CommandResult cmd_add_log_entry(CommandContext&, AddLogEntryArgs);
// The log, oldest first; each entry as the state file holds it, plus its
// "kind" ("job" or "connection", log_entry_kind) so the page need not know
// the rule.
CommandResult cmd_get_print_logs(CommandContext&, NoArgs);
CommandResult cmd_clear_print_logs(CommandContext&, NoArgs);

}  // namespace hollin
