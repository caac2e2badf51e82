// The one rule for addresses handed to the desktop.
#include "core/account/url_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace hollin {
namespace {

TEST(UrlPolicy, WebMailAndPhoneAddressesOnly) {
  // Schemes match in any letter case, and a web address may carry user information, a port, a
  // query or a fragment.
  const std::string allowed[] = {
      "https://corvanta.com/wp-json/tovrin-auth/v1/google-login?tq_port=40000",
      "http://127.0.0.1:8080/my-account/",
      "HTTPS://Corvanta.com/",
      "https://corvanta.com/?tq_sso_user=a%20b&tq_sso_token=x+y#top",
      "https://user@corvanta.com/",
      "mailto:support@corvanta.com?subject=Hello",
      "tel:+15551234567",
  };
  for (const auto& url : allowed) EXPECT_TRUE(is_openable_url(url)) << url;

  // The scheme alone does not decide: a web address without a host, a mailto or tel address with
  // nothing after the colon, and text with spaces or control characters are refused too. The
  // zero-byte case gives its length, 21 + 5 = 26, or the string would stop before the zero and
  // become an acceptable address.
  const std::string refused[] = {
      "",
      "file:///etc/passwd",
      "FILE:///etc/passwd",
      "/usr/bin/xterm",
      "xterm",
      "-n",
      "/usr/share/applications/xterm.desktop",
      "xterm.desktop",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "ftp://corvanta.com/",
      "smb://server/share",
      "ssh://corvanta.com",
      "https://",
      "https:///path-without-host",
      "http:corvanta.com",
      "mailto:",
      "tel:",
      "mailto://corvanta.com",
      " https://corvanta.com/",
      "https://corvanta.com/ x",
      "https://corvanta.com/\n--help",
      std::string("https://corvanta.com/\0file", 26),
      "https://corvanta.com/\x7f",
      "https://corvanta.com/\xff",
      "https://[::1/",
  };
  for (const auto& url : refused) EXPECT_FALSE(is_openable_url(url)) << url;
}

}  // namespace
}  // namespace hollin
