#pragma once
// get_settings, save_settings, reload_socket_token, add_log_entry,
// get_print_logs, clear_print_logs.
#include "core/commands/commands.h"

namespace hollin {
CommandResult cmd_get_settings(CommandContext&, const Args&);
CommandResult cmd_save_settings(CommandContext&, const Args&);
CommandResult cmd_reload_socket_token(CommandContext&, const Args&);
CommandResult cmd_add_log_entry(CommandContext&, const Args&);
CommandResult cmd_get_print_logs(CommandContext&, const Args&);
CommandResult cmd_clear_print_logs(CommandContext&, const Args&);
}  // namespace hollin
