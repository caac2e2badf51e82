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

struct BrokerLinkHandlers {
  std::function<void()> opened;
  // One text frame. Its bytes stay valid for as long as a copy of `owner`
  // lives, so a large frame's parts can be used later without a copy.
  std::function<void(std::string_view frame, std::shared_ptr<const void> owner)> message;
  // A failed attempt, a protocol fault or an oversized frame; "closed" follows.
  std::function<void(const std::string& text)> error;
  // The close reason the peer gave ("" when none); always the last event.
  std::function<void(unsigned short code, const std::string& reason)> closed;
};

class BrokerLink {
 public:
  // Starts connecting at once on `context` (the session resolves proxies and
  // TLS as the desktop has them).
  BrokerLink(SoupSession* session, GMainContext* context, const std::string& url,
             std::size_t max_incoming_payload, BrokerLinkHandlers handlers);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  bool is_open() const;
  // Closed by either side, or the attempt failed.
  bool is_closed() const;
  // No further events reach the handlers.
  void detach();
  bool is_connecting() const;
  // False when the link is not open.
  bool send(std::string_view text);
  // Starts the closing handshake (or gives up connecting); "closed" follows.
  void close(unsigned short code = 1000, const char* reason = nullptr);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A session for broker links: no idle timeout, the default proxy resolver and
// TLS database.
struct SoupSessionFree {
  void operator()(SoupSession* session) const;
};
using SessionPtr = std::unique_ptr<SoupSession, SoupSessionFree>;
SessionPtr make_broker_session();

}  // namespace hollin
