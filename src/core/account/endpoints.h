#pragma once
// The cloud service's addresses, all derived from one service host.
// HOLLIN_SERVICE_URL (tests only) replaces the base address when it names a
// loopback host, since the password and token would be sent there.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hollin::endpoints {

inline constexpr std::string_view SERVICE_HOST = "corvanta.com";

struct Service {
  std::string web_base;  // "https://corvanta.com" (no trailing slash)
  std::string ws_base;   // "wss://corvanta.com"
};

// The built-in service.
Service built_in();

// Reads a base address such as "http://127.0.0.1:18080": scheme http or
// https, a loopback host (127.0.0.0/8, localhost, [::1]), optional port, no
// path, query or credentials. The error says why it is refused.
std::expected<Service, std::string> parse_override(std::string_view url);

// The service in force: the override from HOLLIN_SERVICE_URL when it is
// valid, else the built-in one. Read once; an invalid override is ignored with
// one line on stderr.
const Service& service();

// The override's web base when one is in force (the shell hands it to the page).
std::optional<std::string> override_base();

std::string login_url();   // web_base + "/wp-json/tovrin-auth/v1/me"
std::string broker_url();  // ws_base + "/tq-broker/"

}  // namespace hollin::endpoints
