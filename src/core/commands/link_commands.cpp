/*
 * Answers two commands by forwarding them to the engine held in the command context. Each checks
 * the engine pointer first, so a host without an engine gets an error answer instead of a null
 * dereference.
 */
#include "core/commands/link_commands.h"

#include <string>

#include "core/engine/engine.h"

namespace hollin {
namespace {

CommandResult not_running() {
  return std::unexpected(std::string("The print engine is not running"));
}

}  // namespace

CommandResult cmd_get_engine_snapshot(CommandContext& ctx, NoArgs) {
  if (ctx.engine == nullptr) return not_running();
  return to_json(ctx.engine->snapshot());
}

CommandResult cmd_reconnect_now(CommandContext& ctx, NoArgs) {
  if (ctx.engine == nullptr) return not_running();
  if (auto started = ctx.engine->reconnect_now(); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return Json();
}

}  // namespace hollin
