#pragma once
// reconnect_now: the status card's "Reconnect now", handed to the print
// engine the host runs.
#include "core/commands/commands.h"

namespace hollin {

// Null once the engine is connecting; else the engine's reason why not, or
// "The print engine is not running" when the host has none.
CommandResult cmd_reconnect_now(CommandContext&, NoArgs);

}  // namespace hollin
