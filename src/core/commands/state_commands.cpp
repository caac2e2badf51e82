#include "core/commands/state_commands.h"

#include <string>
#include <utility>

#include "core/engine/engine.h"
#include "core/state/log_entry_kind.h"
#include "core/state/models.h"
#include "core/state/storage.h"

namespace hollin {

CommandResult cmd_get_settings(CommandContext& ctx, NoArgs) {
  auto settings = ctx.state.with_lock([](AppState& s) { return s.settings; });
  if (!settings) return std::unexpected(settings.error());
  return to_json(*settings);
}

CommandResult cmd_save_settings(CommandContext& ctx, SaveSettingsArgs args) {
  // A whole replacement: a field the page left out is back at its default.
  auto replaced = ctx.state.with_lock([&](AppState& s) {
    // Except an empty token for the same signed-in client: the page may hold
    // settings read before the token could be read from the keyring, and a
    // sign-out empties the client id as well.
    HollinSettings& settings = args.settings;
    if (settings.socket_token.empty() && !settings.broker_client_id.empty() &&
        settings.broker_client_id == s.settings.broker_client_id) {
      settings.socket_token = s.settings.socket_token;
    }
    s.settings = std::move(settings);
  });
  if (!replaced) return std::unexpected(replaced.error());
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  // A sign-in, sign-out or new printer selection decides the link again.
  if (ctx.engine != nullptr) ctx.engine->restart();
  return Json("Settings saved");
}

// Runs on a worker: the secret store may take its whole bound to answer.
CommandResult cmd_reload_socket_token(CommandContext& ctx, NoArgs) {
  auto token = ctx.state.reload_token_if_missing();
  if (!token) return std::unexpected(token.error());
  return Json(std::move(*token));
}

CommandResult cmd_add_log_entry(CommandContext& ctx, AddLogEntryArgs args) {
  PrintLog entry{
      .order_id = 0,
      .order_number = std::move(args.order_number),
      .printed_at = local_timestamp(),
      .printer_name = std::move(args.printer_name),
      .status = std::move(args.status),
      .message = std::move(args.message),
  };
  if (auto added = ctx.state.append_print_log(std::move(entry)); !added) {
    return std::unexpected(added.error());
  }
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult cmd_get_print_logs(CommandContext& ctx, NoArgs) {
  auto logs = ctx.state.with_lock([](AppState& s) {
    Json list = Json::array();
    for (const PrintLog& entry : s.print_logs) {
      Json item = to_json(entry);
      item["kind"] = std::string(to_string(log_entry_kind(entry)));
      list.push_back(std::move(item));
    }
    return list;
  });
  if (!logs) return std::unexpected(logs.error());
  return std::move(*logs);
}

CommandResult cmd_clear_print_logs(CommandContext& ctx, NoArgs) {
  auto cleared = ctx.state.with_lock([](AppState& s) { s.print_logs.clear(); });
  if (!cleared) return std::unexpected(cleared.error());
  // Saved even when the log was already empty.
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

}  // namespace hollin
