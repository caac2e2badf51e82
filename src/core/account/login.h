#pragma once
// Password sign-in against the service's REST route.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/state/models.h"

namespace hollin {

// Long enough for a slow service, short enough that a service that accepts
// the connection and never answers cannot keep the sign-in waiting forever.
inline constexpr std::chrono::milliseconds LOGIN_TIME_LIMIT = std::chrono::seconds(60);

// What an answer means: 2xx bodies must be one complete LoginResponse; any
// other status becomes the service's `message` or a fixed text. `body` is the
// raw bytes; invalid UTF-8 is replaced before reading.
std::expected<LoginResponse, std::string> interpret_login_answer(long status,
                                                                 std::string_view body);

// POSTs `payload` as compact JSON to `url` and interprets the answer. The
// error is the HTTP client's description when the request cannot be completed
// ("error sending request for url (<url>)" when the service cannot be reached).
std::expected<LoginResponse, std::string> login_user(
    const LoginPayload& payload, const std::string& url,
    std::chrono::milliseconds time_limit = LOGIN_TIME_LIMIT);

}  // namespace hollin
