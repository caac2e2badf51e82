/*
 * Declares the account handlers and the argument structs they take by value. The Fields tables tie
 * JSON keys to struct members, and the command template picks the right table from a handler's
 * parameter type.
 */
#pragma once
// login_user, start_sso_server, open_url, fetch_broker_url.
#include <string>
#include <tuple>

#include "core/commands/commands.h"
#include "core/state/models.h"

namespace hollin {

struct LoginUserArgs {
  LoginPayload payload;
};
// The login data is nested, so the page sends {"payload": {...}} rather than the bare fields.
template <>
struct Fields<LoginUserArgs> {
  static constexpr std::string_view name = "LoginUserArgs";
  static constexpr std::tuple table{field("payload", &LoginUserArgs::payload)};
};

struct OpenUrlArgs {
  std::string url;
};
template <>
struct Fields<OpenUrlArgs> {
  static constexpr std::string_view name = "OpenUrlArgs";
  static constexpr std::tuple table{field("url", &OpenUrlArgs::url)};
};

CommandResult cmd_login_user(CommandContext&, LoginUserArgs);
CommandResult cmd_start_sso_server(CommandContext&, NoArgs);
CommandResult cmd_open_url(CommandContext&, OpenUrlArgs);
CommandResult cmd_fetch_broker_url(CommandContext&, NoArgs);

}  // namespace hollin
