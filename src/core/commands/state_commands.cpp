#include "core/commands/state_commands.h"

#include "core/state/models.h"
#include "core/state/storage.h"

namespace hollin {
namespace {

// Decoded arguments are already checked by the registry; these only unwrap.
const std::string& text(const Args& args, std::size_t i) {
  return args.at(i).get_ref<const std::string&>();
}

}  // namespace

CommandResult cmd_get_settings(CommandContext& ctx, const Args&) {
  auto settings = ctx.state.with_lock([](AppState& s) { return s.settings; });
  if (!settings) return std::unexpected(settings.error());
  return to_json(*settings);
}

CommandResult cmd_save_settings(CommandContext& ctx, const Args& args) {
  auto settings = settings_from_json(args.at(0));
  if (!settings) return std::unexpected(settings.error());
  // A whole replacement: a field the page left out is back at its default.
  auto replaced = ctx.state.with_lock([&](AppState& s) {
    // Except an empty token for the same signed-in client: the page may hold
    // settings read before the token could be read from the keyring, and a
    // sign-out empties the client id as well.
    if (settings->socket_token.empty() && !settings->broker_client_id.empty() &&
        settings->broker_client_id == s.settings.broker_client_id) {
      settings->socket_token = s.settings.socket_token;
    }
    s.settings = std::move(*settings);
  });
  if (!replaced) return std::unexpected(replaced.error());
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  return Json("Settings saved");
}

// Runs on a worker: the secret store may take its whole bound to answer.
CommandResult cmd_reload_socket_token(CommandContext& ctx, const Args&) {
  auto token = ctx.state.reload_token_if_missing();
  if (!token) return std::unexpected(token.error());
  return Json(std::move(*token));
}

CommandResult cmd_add_log_entry(CommandContext& ctx, const Args& args) {
  PrintLog entry{
      .order_id = 0,
      .order_number = text(args, 0),
      .printed_at = local_timestamp(),
      .printer_name = text(args, 3),
      .status = text(args, 1),
      .message = text(args, 2),
  };
  if (auto added = ctx.state.append_print_log(std::move(entry)); !added) {
    return std::unexpected(added.error());
  }
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult cmd_get_print_logs(CommandContext& ctx, const Args&) {
  auto logs = ctx.state.with_lock([](AppState& s) {
    Json out = Json::array();
    for (const auto& entry : s.print_logs) out.push_back(to_json(entry));
    return out;
  });
  if (!logs) return std::unexpected(logs.error());
  return std::move(*logs);
}

CommandResult cmd_clear_print_logs(CommandContext& ctx, const Args&) {
  auto cleared = ctx.state.with_lock([](AppState& s) { s.print_logs.clear(); });
  if (!cleared) return std::unexpected(cleared.error());
  // Saved even when the log was already empty.
  if (auto saved = ctx.state.save(); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

}  // namespace hollin
