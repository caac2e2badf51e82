/*
 * Answers the printer commands with fixed results, whatever the arguments: an empty array for the
 * list, an error string for the other two.
 */
#include "core/printer_commands.h"

namespace hollin {
// Placeholders until the printing module lands.
CommandResult cmd_list_printers(CommandContext&, const Args&) { return Json::array(); }
CommandResult cmd_get_computer_name(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
CommandResult cmd_print_raw_job(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
}  // namespace hollin
