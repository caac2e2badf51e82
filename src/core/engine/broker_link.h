#pragma once
// One WebSocket connection attempt to the broker through libsoup, on a GLib
// main context. Destroying it detaches it: none of its later events reaches
// the handlers, and an open connection is closed.
#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _SoupSession SoupSession;

namespace hollin {

// What kind of failure a link error was, so the supervisor can tell a broker
// that is down from one that refuses us; the text stays what libsoup said.
enum class LinkErrorKind {
  timeout,
  refused,
  certificate,  // the broker's certificate is not trusted
  tls,          // any other failure of the secure channel
  host_not_found,
  unreachable,
  http_status,
  closed_by_broker,
  other
};

struct LinkError {
  LinkErrorKind kind = LinkErrorKind::other;
  unsigned http_status = 0;  // the handshake's answer when it was not an upgrade
  std::string text;
};

struct BrokerLinkHandlers {
  std::function<void()> opened;
  // One text frame. Its bytes stay valid for as long as a copy of `owner`
  // lives, so a large frame's parts can be used later without a copy.
  std::function<void(std::string_view frame, std::shared_ptr<const void> owner)> message;
  // A failed attempt, a protocol fault or an oversized frame; "closed" follows.
  std::function<void(const LinkError& error)> error;
  // The close reason the peer gave ("" when none); always the last event.
  std::function<void(unsigned short code, const std::string& reason)> closed;
};

// One connection as its owner uses it; BrokerLink is the real one, tests
// give their own.
class LinkChannel {
 public:
  virtual ~LinkChannel() = default;
  virtual bool is_open() const = 0;
  // Closed by either side, or the attempt failed.
  virtual bool is_closed() const = 0;
  virtual bool is_connecting() const = 0;
  // No further events reach the handlers.
  virtual void detach() = 0;
  // False when the link is not open.
  virtual bool send(std::string_view text) = 0;
  // Starts the closing handshake (or gives up connecting); "closed" follows.
  virtual void close(unsigned short code = 1000, const char* reason = nullptr) = 0;
};

class BrokerLink final : public LinkChannel {
 public:
  // Starts connecting at once on `context` (the session resolves proxies and
  // TLS as the desktop has them).
  BrokerLink(SoupSession* session, GMainContext* context, const std::string& url,
             std::size_t max_incoming_payload, BrokerLinkHandlers handlers);
  ~BrokerLink() override;
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  bool is_open() const override;
  bool is_closed() const override;
  bool is_connecting() const override;
  void detach() override;
  bool send(std::string_view text) override;
  void close(unsigned short code = 1000, const char* reason = nullptr) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A session for broker links: no idle timeout, the default proxy resolver and
// TLS database.
struct SoupSessionFree {
  void operator()(SoupSession* session) const;
};
using SessionPtr = std::unique_ptr<SoupSession, SoupSessionFree>;
SessionPtr make_broker_session();

// The kind of a libsoup or GIO error; `http_status` is the handshake
// message's status (0 when none came).
LinkError link_error(const GError* error, unsigned http_status = 0);

}  // namespace hollin
