// login and logout: the same sign-in route and the same two settings the
// desktop app's page writes (broker_client_id, socket_token).
#include <string>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/shared_state.h"
#include "agent/terminal_input.h"
#include "core/account/endpoints.h"
#include "core/account/login.h"
#include "core/support/console.h"

namespace hollin::agent {
namespace {

// Cuts the blanks off both ends: in "  ann \n" start is 2 and end is 4, so three characters stay.
// Text of blanks alone has no start and gives an empty string, which credentials refuses.
std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  auto start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  auto end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

// The user name and password from the command line, the terminal or stdin.
std::expected<LoginPayload, std::string> credentials(const std::optional<std::string>& user) {
  LoginPayload payload;
  const bool terminal = input_is_terminal();
  if (user) {
    payload.username = *user;
  } else if (terminal) {
    auto typed = ask_line("Username or email: ", false);
    if (!typed) return std::unexpected(typed.error());
    payload.username = *typed;
  } else {
    // Standard input then has one use, its first line as the password, so the user name has to
    // come from --user.
    return std::unexpected(std::string("--user is needed when standard input is not a terminal"));
  }
  payload.username = trimmed(payload.username);
  // Checked after trimming, so a --user of blanks alone is refused too, before the password is
  // asked for.
  if (payload.username.empty()) return std::unexpected(std::string("the user name is empty"));

  // Not trimmed like the user name, since blanks may be part of a password.
  auto password = terminal ? ask_line("Password: ", true) : first_input_line();
  if (!password) return std::unexpected(password.error());
  if (password->empty()) return std::unexpected(std::string("the password is empty"));
  payload.password = std::move(*password);
  return payload;
}

}  // namespace

int login(const std::optional<std::string>& user) {
  // Refused before the password is asked for, not after.
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  auto payload = credentials(user);
  if (!payload) {
    error_line("login: " + payload.error());
    return EXIT_FAILED;
  }
  auto answer = login_user(*payload, endpoints::login_url());
  if (!answer) {
    error_line(answer.error());
    return EXIT_FAILED;
  }
  // Loaded once the sign-in has succeeded, so a refused one changes no stored setting.
  auto state = load_shared_state();
  auto changed = state->with_lock([&](AppState& s) {
    s.settings.broker_client_id = answer->client_id;
    s.settings.socket_token = answer->socket_token;
    s.settings.broker_url = endpoints::broker_url();
  });
  // Saved only if the change was made; an error from either step ends up in changed and is
  // reported once.
  if (changed) changed = state->save();
  if (!changed) {
    error_line(changed.error());
    return EXIT_FAILED;
  }
  console_line("Welcome, " + answer->user_display_name + "!");
  return EXIT_OK;
}

// Clears the client id and the token but leaves broker_url, which the next login sets again. As in
// login, the lock comes before the state is loaded and stays in scope until after the save.
int logout() {
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  auto state = load_shared_state();
  // An empty token also removes the stored secret on save.
  auto changed = state->with_lock([](AppState& s) {
    s.settings.broker_client_id.clear();
    s.settings.socket_token.clear();
  });
  if (changed) changed = state->save();
  if (!changed) {
    error_line(changed.error());
    return EXIT_FAILED;
  }
  console_line("Signed out");
  return EXIT_OK;
}

}  // namespace hollin::agent
