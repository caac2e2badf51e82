#include "core/commands/account_commands.h"

#include "core/account/endpoints.h"
#include "core/account/login.h"
#include "core/account/sso_listener.h"
#include "core/account/url_opener.h"
#include "core/state/models.h"

namespace hollin {

CommandResult cmd_login_user(CommandContext&, const Args& args) {
  auto payload = login_payload_from_json(args.at(0));
  if (!payload) return std::unexpected(payload.error());
  auto response = login_user(*payload, endpoints::login_url());
  if (!response) return std::unexpected(response.error());
  return to_json(*response);
}

// Runs on a worker thread: binds there and answers the port at once; the
// listener itself is served by the main loop's context.
CommandResult cmd_start_sso_server(CommandContext& ctx, const Args&) {
  EventSink emit = ctx.emit;
  auto port = start_sso_listener(ctx.main_context, [emit](const SsoSuccessPayload& payload) {
    if (emit) emit("sso_login_success", to_json(payload));
  });
  if (!port) return std::unexpected(port.error());
  return Json(*port);
}

CommandResult cmd_open_url(CommandContext&, const Args& args) {
  auto opened = open_url(args.at(0).get<std::string>());
  if (!opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

CommandResult cmd_fetch_broker_url(CommandContext&, const Args&) {
  return Json(endpoints::broker_url());
}

}  // namespace hollin
