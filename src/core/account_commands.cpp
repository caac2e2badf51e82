/*
 * Answers login, sign-in server, address opening and broker lookup with one fixed error text.
 * Neither the context nor the arguments are read, so a call changes nothing and always fails.
 */
#include "core/account_commands.h"

namespace hollin {
// Placeholders until the account module lands.
CommandResult cmd_login_user(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
CommandResult cmd_start_sso_server(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
CommandResult cmd_open_url(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
CommandResult cmd_fetch_broker_url(CommandContext&, const Args&) {
  return std::unexpected(std::string("not implemented yet"));
}
}  // namespace hollin
