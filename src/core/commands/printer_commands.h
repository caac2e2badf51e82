#pragma once
// list_printers, get_computer_name, print_raw_job, print_test_page.
#include "core/commands/commands.h"

namespace hollin {
CommandResult cmd_list_printers(CommandContext&, const Args&);
CommandResult cmd_get_computer_name(CommandContext&, const Args&);
CommandResult cmd_print_raw_job(CommandContext&, const Args&);
CommandResult cmd_print_test_page(CommandContext&, const Args&);
}  // namespace hollin
