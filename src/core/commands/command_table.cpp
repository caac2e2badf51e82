// The command table as static data: name, argument keys in decoding order,
// execution mode and handler.
#include <array>

#include "core/commands/account_commands.h"
#include "core/commands/commands.h"
#include "core/commands/printer_commands.h"
#include "core/commands/state_commands.h"

namespace hollin {
namespace {

constexpr std::array<ArgSpec, 0> kNoArgs{};
constexpr std::array kSaveSettingsArgs{ArgSpec{"settings", ArgKind::settings, true}};
constexpr std::array kAddLogEntryArgs{
    ArgSpec{"orderNumber", ArgKind::string, true},
    ArgSpec{"status", ArgKind::string, true},
    ArgSpec{"message", ArgKind::string, true},
    ArgSpec{"printerName", ArgKind::string, true},
};
constexpr std::array kPrintRawJobArgs{
    ArgSpec{"jobId", ArgKind::string, true},
    ArgSpec{"title", ArgKind::string, true},
    ArgSpec{"contentType", ArgKind::string, true},
    ArgSpec{"content", ArgKind::string, true},
    ArgSpec{"printerName", ArgKind::optional_string, false},
};
constexpr std::array kLoginUserArgs{ArgSpec{"payload", ArgKind::login_payload, true}};
constexpr std::array kOpenUrlArgs{ArgSpec{"url", ArgKind::string, true}};

const std::array kCommands{
    CommandSpec{"get_settings", kNoArgs, Mode::sync, cmd_get_settings},
    CommandSpec{"save_settings", kSaveSettingsArgs, Mode::sync, cmd_save_settings},
    CommandSpec{"add_log_entry", kAddLogEntryArgs, Mode::sync, cmd_add_log_entry},
    CommandSpec{"get_print_logs", kNoArgs, Mode::sync, cmd_get_print_logs},
    CommandSpec{"clear_print_logs", kNoArgs, Mode::sync, cmd_clear_print_logs},
    CommandSpec{"list_printers", kNoArgs, Mode::sync, cmd_list_printers},
    CommandSpec{"get_computer_name", kNoArgs, Mode::sync, cmd_get_computer_name},
    CommandSpec{"print_raw_job", kPrintRawJobArgs, Mode::async, cmd_print_raw_job},
    CommandSpec{"login_user", kLoginUserArgs, Mode::async, cmd_login_user},
    CommandSpec{"start_sso_server", kNoArgs, Mode::async, cmd_start_sso_server},
    CommandSpec{"open_url", kOpenUrlArgs, Mode::sync, cmd_open_url},
    CommandSpec{"fetch_broker_url", kNoArgs, Mode::sync, cmd_fetch_broker_url},
    CommandSpec{"reload_socket_token", kNoArgs, Mode::async, cmd_reload_socket_token},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace hollin
