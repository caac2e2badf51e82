#pragma once
// Password sign-in against the service's REST route.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/state/models.h"

namespace hollin {

// Long enough for a slow service, short enough that a service that accepts
// the connection and never answers cannot keep the sign-in waiting forever.
inline constexpr std::chrono::milliseconds LOGIN_TIME_LIMIT = std::chrono::seconds(60);

// The largest answer read: a sign-in answer is a few hundred bytes.
inline constexpr std::size_t MAX_LOGIN_ANSWER_BYTES = 1 << 20;
// Redirects followed before giving up, as libcurl counts them.
inline constexpr int MAX_LOGIN_REDIRECTS = 10;

// What an answer means: 2xx bodies must be one complete LoginResponse; any
// other status becomes the service's `message` or a fixed text. `body` is the
// raw bytes; invalid UTF-8 is replaced before reading.
std::expected<LoginResponse, std::string> interpret_login_answer(long status,
                                                                 std::string_view body);

// Whether an answer with `status` that redirects from `from` to `to` (both
// absolute) may be followed: only to http(s), never from https to anything
// else, never to another host or port, and never with a status (307, 308)
// that would send the password again. The error says why not.
std::expected<void, std::string> check_login_redirect(const std::string& from,
                                                      const std::string& to, long status);

// POSTs `payload` as compact JSON to `url` and interprets the answer. A
// redirect that check_login_redirect allows is followed with a GET without
// the body, at most MAX_LOGIN_REDIRECTS times. The error is the HTTP client's
// description when the request cannot be completed ("error sending request
// for url (<url>)" when the service cannot be reached), the refusal of a
// redirect, or the refusal of an answer larger than MAX_LOGIN_ANSWER_BYTES.
std::expected<LoginResponse, std::string> login_user(
    const LoginPayload& payload, const std::string& url,
    std::chrono::milliseconds time_limit = LOGIN_TIME_LIMIT);

}  // namespace hollin
