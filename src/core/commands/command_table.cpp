// The command table as static data: name, execution mode and handler; each
// handler's argument struct gives the argument keys and their reading.
#include <array>

#include "core/commands/account_commands.h"
#include "core/commands/commands.h"
#include "core/commands/link_commands.h"
#include "core/commands/printer_commands.h"
#include "core/commands/state_commands.h"

namespace hollin {
namespace {

// The mode decides where a handler runs: sync ones finish on the caller's thread before dispatch
// returns, so slow work there would hold that thread up, while async ones go to the worker pool
// with copies of context and arguments. The array's type is deduced from its entries, so they must
// all share one context type.
const std::array COMMANDS{
    command<cmd_get_settings>("get_settings", Mode::sync),
    command<cmd_save_settings>("save_settings", Mode::sync),
    command<cmd_add_log_entry>("add_log_entry", Mode::sync),
    command<cmd_get_print_logs>("get_print_logs", Mode::sync),
    command<cmd_clear_print_logs>("clear_print_logs", Mode::sync),
    command<cmd_list_printers>("list_printers", Mode::sync),
    command<cmd_get_computer_name>("get_computer_name", Mode::sync),
    command<cmd_print_raw_job>("print_raw_job", Mode::async),
    command<cmd_print_test_page>("print_test_page", Mode::async),
    command<cmd_login_user>("login_user", Mode::async),
    command<cmd_start_sso_server>("start_sso_server", Mode::async),
    command<cmd_open_url>("open_url", Mode::sync),
    command<cmd_fetch_broker_url>("fetch_broker_url", Mode::sync),
    command<cmd_reload_socket_token>("reload_socket_token", Mode::async),
    command<cmd_get_engine_snapshot>("get_engine_snapshot", Mode::sync),
    command<cmd_reconnect_now>("reconnect_now", Mode::sync),
};

}  // namespace

std::span<const CommandSpec> command_table() { return COMMANDS; }

// Scans in table order for an exact, case-sensitive match, so a duplicated name would reach only
// its first entry: "open_url" stops at the twelfth. The pointer stays valid because the table is
// static; null makes dispatch return false.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : COMMANDS) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace hollin
