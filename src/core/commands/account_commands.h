#pragma once
// login_user, start_sso_server, open_url, fetch_broker_url.
#include "core/commands/commands.h"

namespace hollin {
CommandResult cmd_login_user(CommandContext&, const Args&);
CommandResult cmd_start_sso_server(CommandContext&, const Args&);
CommandResult cmd_open_url(CommandContext&, const Args&);
CommandResult cmd_fetch_broker_url(CommandContext&, const Args&);
}  // namespace hollin
