#include "core/commands/link_commands.h"

#include <string>

namespace hollin {

CommandResult cmd_reconnect_now(CommandContext& ctx, NoArgs) {
  if (!ctx.reconnect_now) return std::unexpected(std::string("The print engine is not running"));
  if (auto started = ctx.reconnect_now(); !started) return std::unexpected(started.error());
  return Json();
}

}  // namespace hollin
