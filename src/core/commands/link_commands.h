#pragma once
// get_engine_snapshot, reconnect_now: the print engine the host runs, as the
// dashboard shows it and as its status card's "Reconnect now" asks it.
#include "core/commands/commands.h"

namespace hollin {

// Both answer "The print engine is not running" when the host runs none.

// The engine's snapshot (to_json(EngineSnapshot)).
CommandResult cmd_get_engine_snapshot(CommandContext&, NoArgs);
// Null once the engine is connecting; else the engine's reason why not.
CommandResult cmd_reconnect_now(CommandContext&, NoArgs);

}  // namespace hollin
