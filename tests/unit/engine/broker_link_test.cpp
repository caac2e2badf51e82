// The kind a link error carries: from real connection attempts on 127.0.0.1
// where the test can provoke the failure, from the GError itself where it
// cannot (a timeout, a TLS fault).
#include "core/engine/broker_link.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_broker.h"

namespace hollin {
namespace {

using testing::FakeBroker;
using testing::run_until;

// A port on 127.0.0.1 that nothing listens on (bound, then let go).
int closed_port() {
  // The port in the zeroed address is 0, so the bind lets the kernel pick a free one, and
  // getsockname then writes the number it chose back into the same struct.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // sin_port is in network byte order; without ntohs the URL would name a different port on a
  // little-endian machine.
  return ntohs(address.sin_port);
}

TEST(BrokerLinkErrors, AFailedAttemptSaysWhatKindOfFailureItWas) {
  FakeBroker broker;
  struct Case {
    std::string name;
    std::string url;
    LinkErrorKind kind;
    unsigned http_status;
  };
  // The second URL is the fake broker's own with its last path part swapped: the length of
  // "tq-broker/" is cut off the end and "other" appended, so host and port still reach a live
  // server and just the path is wrong. That makes the failure an HTTP 404 and not a refused
  // connection.
  const std::vector<Case> cases = {
      {"nothing listens", "ws://127.0.0.1:" + std::to_string(closed_port()) + "/tq-broker/",
       LinkErrorKind::refused, 0},
      {"no WebSocket at that path",
       broker.url().substr(0, broker.url().size() - std::string("tq-broker/").size()) + "other",
       LinkErrorKind::http_status, 404},
  };
  SessionPtr session = make_broker_session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both results are declared before the link, whose callbacks hold references to them; locals
    // are destroyed in reverse order, so the link goes first.
    std::optional<LinkError> error;
    bool closed = false;
    BrokerLink link(session.get(), nullptr, c.url, 1024,
                    {.opened = {},
                     .message = {},
                     .error = [&](const LinkError& e) { error = e; },
                     .closed = [&](unsigned short, const std::string&) { closed = true; }});
    // The wait is for the close, not the error, so the checks below also require that the error
    // was reported no later than the close.
    ASSERT_TRUE(run_until([&] { return closed; }));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind) << error->text;
    EXPECT_EQ(error->http_status, c.http_status);
    EXPECT_FALSE(error->text.empty());
  }
}

TEST(BrokerLinkErrors, KindOfAnError) {
  struct Case {
    GQuark domain;
    int code;
    unsigned http_status;
    LinkErrorKind kind;
  };
  const std::vector<Case> cases = {
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 0, LinkErrorKind::timeout},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 0, LinkErrorKind::refused},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 0, LinkErrorKind::certificate},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 0, LinkErrorKind::tls},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 0, LinkErrorKind::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 0, LinkErrorKind::unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 0, LinkErrorKind::closed_by_broker},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 0, LinkErrorKind::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, 0, LinkErrorKind::other},
      // The handshake's answer wins over the error it caused.
      {G_IO_ERROR, G_IO_ERROR_FAILED, 401, LinkErrorKind::http_status},
      // 101 is the upgrade itself, not a refusal.
      {G_IO_ERROR, G_IO_ERROR_FAILED, 101, LinkErrorKind::other},
  };
  for (const auto& c : cases) {
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "text from GLib");
    LinkError out = link_error(error, c.http_status);
    EXPECT_EQ(out.kind, c.kind) << g_quark_to_string(c.domain) << " " << c.code;
    // The status is expected in the result just when it decided the kind: 401 comes back as 401,
    // while 101 with a plain failure gives kind other and status 0.
    EXPECT_EQ(out.http_status, c.kind == LinkErrorKind::http_status ? c.http_status : 0u);
    EXPECT_EQ(out.text, "text from GLib");
  }
}

}  // namespace
}  // namespace hollin
