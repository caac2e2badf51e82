/*
 * Works out the pair of web and WebSocket base addresses that the other addresses are built from.
 * The first call of service() reads the environment, lets parse_override check the value and falls
 * back to built_in when it is absent or refused. The result is then fixed for the life of the
 * process, and login_url, broker_url and override_base all read it.
 */
#include "core/account/endpoints.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

namespace hollin::endpoints {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr addr{};
  // inet_pton needs a terminated string, which a view into the middle of an address is not.
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool is_valid_port(std::string_view port) {
  // Five digits at most keep the sum from overflowing: 99999 is the largest value the range check
  // can meet.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + unsigned(ch - '0');
  }
  return value >= 1 && value <= 65535;
}

Service read_service() {
  const char* raw = std::getenv("HOLLIN_SERVICE_URL");
  if (raw == nullptr || *raw == '\0') return built_in();
  auto parsed = parse_override(raw);
  if (!parsed) {
    std::fprintf(stderr, "Ignoring HOLLIN_SERVICE_URL: %s\n", parsed.error().c_str());
    return built_in();
  }
  return *parsed;
}

}  // namespace

Service built_in() {
  return {"https://" + std::string(SERVICE_HOST), "wss://" + std::string(SERVICE_HOST)};
}

std::expected<Service, std::string> parse_override(std::string_view url) {
  std::string_view rest;
  bool tls;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
    tls = false;
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
    tls = true;
  } else {
    return std::unexpected("not an http or https address: " + std::string(url));
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#@") != std::string_view::npos) {
    return std::unexpected("only a scheme, host and port are allowed: " + std::string(url));
  }
  std::string_view host = rest;
  std::string_view port;
  // The colons inside "[::1]" belong to the host, so the port is looked for only after the closing
  // bracket.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos)
      return std::unexpected("malformed address: " + std::string(url));
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("malformed address: " + std::string(url));
      port = after.substr(1);
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (!is_loopback_host(host)) {
    return std::unexpected("not a loopback address: " + std::string(url));
  }
  if (port.data() != nullptr && !is_valid_port(port)) {
    return std::unexpected("invalid port: " + std::string(url));
  }
  std::string authority(rest);
  return Service{std::string(tls ? "https://" : "http://") + authority,
                 std::string(tls ? "wss://" : "ws://") + authority};
}

const Service& service() {
  static const Service current = read_service();
  return current;
}

std::optional<std::string> override_base() {
  const Service& current = service();
  if (current.web_base == built_in().web_base) return std::nullopt;
  return current.web_base;
}

std::string login_url() { return service().web_base + "/wp-json/tovrin-auth/v1/me"; }

std::string broker_url() { return service().ws_base + "/tq-broker/"; }

}  // namespace hollin::endpoints
