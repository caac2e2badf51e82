#include "core/commands/account_commands.h"

#include "core/account/endpoints.h"
#include "core/account/login.h"
#include "core/account/sso_listener.h"
#include "core/account/url_opener.h"
#include "core/state/models.h"

namespace hollin {

CommandResult cmd_login_user(CommandContext&, LoginUserArgs args) {
  auto response = login_user(args.payload, endpoints::login_url());
  if (!response) return std::unexpected(response.error());
  return to_json(*response);
}

// Runs on a worker thread: binds there and answers the port at once; the
// listener itself is served by the main loop's context.
CommandResult cmd_start_sso_server(CommandContext& ctx, NoArgs) {
  EventSink emit = ctx.emit;
  auto port = start_sso_listener(ctx.main_context, [emit](const SsoSuccessPayload& payload) {
    if (emit) emit("sso_login_success", to_json(payload));
  });
  if (!port) return std::unexpected(port.error());
  return Json(*port);
}

CommandResult cmd_open_url(CommandContext&, OpenUrlArgs args) {
  auto opened = open_url(args.url);
  if (!opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

CommandResult cmd_fetch_broker_url(CommandContext&, NoArgs) {
  return Json(endpoints::broker_url());
}

}  // namespace hollin
