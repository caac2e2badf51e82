// hollin-test: builtin env -u HOLLIN_SERVICE_URL
// hollin-test: override env HOLLIN_SERVICE_URL=http://127.0.0.1:18080/
// hollin-test: refused env HOLLIN_SERVICE_URL=https://corvanta.com.evil.example
#include "core/account/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace hollin::endpoints {
namespace {

// One address and the two bases it must give. Both are set or both are null, so the test looks at
// web_base alone to tell a refusal.
struct OverrideCase {
  const char* url;
  const char* web_base;  // null: refused
  const char* ws_base;
};

TEST(ParseOverride, AcceptsOnlyLoopbackBases) {
  const OverrideCase cases[] = {
      {"http://127.0.0.1:18080", "http://127.0.0.1:18080", "ws://127.0.0.1:18080"},
      {"http://127.0.0.1:18080/", "http://127.0.0.1:18080", "ws://127.0.0.1:18080"},
      {"https://localhost", "https://localhost", "wss://localhost"},
      {"http://127.9.8.7:1", "http://127.9.8.7:1", "ws://127.9.8.7:1"},
      {"http://[::1]:65535", "http://[::1]:65535", "ws://[::1]:65535"},
      {"http://[::1]", "http://[::1]", "ws://[::1]"},
      {"https://corvanta.com", nullptr, nullptr},
      {"http://10.0.0.1:80", nullptr, nullptr},
      {"http://128.0.0.1", nullptr, nullptr},
      {"http://localhost.evil.example", nullptr, nullptr},
      {"http://127.0.0.1.evil.example", nullptr, nullptr},
      {"http://evil.example@127.0.0.1", nullptr, nullptr},
      {"http://127.0.0.1@evil.example", nullptr, nullptr},
      {"http://127.0.0.1/path", nullptr, nullptr},
      {"http://127.0.0.1?x=1", nullptr, nullptr},
      {"http://127.0.0.1#x", nullptr, nullptr},
      {"http://127.0.0.1:0", nullptr, nullptr},
      {"http://127.0.0.1:65536", nullptr, nullptr},
      {"http://127.0.0.1:", nullptr, nullptr},
      {"http://127.0.0.1:8o", nullptr, nullptr},
      {"http://[::1", nullptr, nullptr},
      {"http://[::1]x", nullptr, nullptr},
      {"http://[::2]", nullptr, nullptr},
      {"ws://127.0.0.1", nullptr, nullptr},
      {"file:///etc/passwd", nullptr, nullptr},
      {"127.0.0.1:8080", nullptr, nullptr},
      {"http://", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_override(c.url);
    if (c.web_base == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.url;
      continue;
    }
    // Stops the test on a refusal, because the lines below dereference the result. The streamed
    // error() is evaluated only when the assertion fails, so it is not called on a value.
    ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed->web_base, c.web_base) << c.url;
    EXPECT_EQ(parsed->ws_base, c.ws_base) << c.url;
  }
}

// Pins the wording callers see: the reason, then the address exactly as it was given. The ftp row
// has a loopback host, so its scheme alone is the reason.
TEST(ParseOverride, SaysWhyAnAddressIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://127.0.0.1", "not an http or https address: ftp://127.0.0.1"},
      {"http://example.com", "not a loopback address: http://example.com"},
      {"http://127.0.0.1/x", "only a scheme, host and port are allowed: http://127.0.0.1/x"},
      {"http://127.0.0.1:99999", "invalid port: http://127.0.0.1:99999"},
      {"http://[::1", "malformed address: http://[::1"},
  };
  for (const auto& [url, error] : cases) {
    EXPECT_EQ(parse_override(url).error(), error) << url;
  }
}

// The addresses in force follow the environment this run was started with.
TEST(Endpoints, DeriveEveryAddressFromTheServiceInForce) {
  const char* raw = std::getenv("HOLLIN_SERVICE_URL");
  const std::string value = raw == nullptr ? "" : raw;
  // The variable ends in a slash, yet the expected addresses have a single one after the port: the
  // base is trimmed before a path is joined to it.
  if (value == "http://127.0.0.1:18080/") {
    EXPECT_EQ(login_url(), "http://127.0.0.1:18080/wp-json/tovrin-auth/v1/me");
    EXPECT_EQ(broker_url(), "ws://127.0.0.1:18080/tq-broker/");
    EXPECT_EQ(override_base(), "http://127.0.0.1:18080");
  } else {
    // Unset, or refused because it is not loopback: the built-in service.
    EXPECT_EQ(login_url(), "https://corvanta.com/wp-json/tovrin-auth/v1/me");
    EXPECT_EQ(broker_url(), "wss://corvanta.com/tq-broker/");
    // A refused override looks the same as none at all.
    EXPECT_EQ(override_base(), std::nullopt);
  }
}

}  // namespace
}  // namespace hollin::endpoints
