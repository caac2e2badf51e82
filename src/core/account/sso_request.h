#pragma once
// What the browser sign-in listener makes of the bytes a browser sent, and
// the two answers it writes back. Pure functions, so every input can be
// tried in a table or a fuzzer without sockets.
#include <optional>
#include <string>
#include <string_view>

#include "core/support/json.h"

namespace hollin {

// The pair a successful browser sign-in hands to the page.
struct SsoSuccessPayload {
  std::string client_id;
  std::string socket_token;
  bool operator==(const SsoSuccessPayload&) const = default;
};

// {"client_id": ..., "socket_token": ...}, keys in that order.
Json to_json(const SsoSuccessPayload&);

// The query of the request target as the URL standard would find it after
// joining "http://localhost" and the target: "" when the target has none,
// nullopt when the joined text is not a valid URL.
std::optional<std::string> target_query(std::string_view target);

// Judges the bytes received (lossy UTF-8, first line, second
// whitespace-separated piece as the target, its query's last `client_id` and
// `token`). A payload only when both are non-empty.
std::optional<SsoSuccessPayload> judge_sso_request(std::string_view received);

// The full 200 answer with the success page, and the fixed 82-byte 400 answer.
const std::string& sso_success_answer();
std::string_view sso_bad_request_answer();

}  // namespace hollin
