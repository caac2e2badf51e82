/*
 * Opens a WebSocket to the broker with libsoup and turns its signals into calls of the owner's
 * handlers. The constructor starts the handshake; on_connected then stores the connection and
 * hooks its signals, while libsoup failures pass through link_error on their way to the error
 * handler. The state sits in a shared Impl because the pending callback holds a share of it and
 * can outlast the link. The destructor marks that state detached before it cancels or releases, so
 * late results are dropped.
 */
#include "core/engine/broker_link.h"

#include <libsoup/soup.h>

#include <utility>

namespace hollin {

// Shared with the pending connect callback, which may run after the link is
// gone: `detached` tells it to close what it got and report nothing.
struct BrokerLink::Impl {
  BrokerLinkHandlers handlers;
  std::size_t max_payload = 0;
  GCancellable* cancellable = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  // True from construction until on_connected, or the idle callback for an address that did not
  // parse, has run. close() and the destructor cancel only while it holds.
  bool connecting = true;
  bool detached = false;
  bool closed_reported = false;
  gulong signal_ids[3] = {0, 0, 0};

  ~Impl() {
    if (cancellable != nullptr) g_object_unref(cancellable);
    release_connection();
  }

  // May run twice, from the link's destructor and again from ~Impl: the first call leaves
  // `connection` null, so the second does nothing.
  void release_connection() {
    if (connection == nullptr) return;
    // Signals go first: their callbacks hold a bare pointer to this Impl, so the close below must
    // not call back into a state about to be freed.
    for (gulong& id : signal_ids) {
      if (id != 0) g_signal_handler_disconnect(connection, id);
      id = 0;
    }
    // A connection that is already closing or closed gets no second close; only the reference is
    // dropped.
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(connection);
    connection = nullptr;
  }

  void report_closed(unsigned short code, const std::string& reason) {
    // Lets one close event through per link. A detached link returns before the flag is set, so
    // closed_reported then keeps the value it had.
    if (detached || closed_reported) return;
    closed_reported = true;
    if (handlers.closed) handlers.closed(code, reason);
  }
};

namespace {

using Impl = BrokerLink::Impl;

void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* state = static_cast<Impl*>(data);
  // Binary frames are dropped without an error, since the handler takes text only.
  if (state->detached || type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  if (!state->handlers.message) return;
  // Takes an extra reference on the GBytes and gives it back when the last copy of `owner` dies.
  // Without it the view would depend on the reference libsoup holds around the signal.
  std::shared_ptr<const void> owner(g_bytes_ref(message), [](const void* b) {
    g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b)));
  });
  state->handlers.message(std::string_view(bytes, size), std::move(owner));
}

void on_error(SoupWebsocketConnection*, GError* error, gpointer data) {
  auto* state = static_cast<Impl*>(data);
  if (state->detached) return;
  // No handshake status is passed, so link_error sorts by error domain alone; a WebSocket protocol
  // error matches none of the listed domains and stays LinkErrorKind::other.
  if (state->handlers.error) state->handlers.error(link_error(error));
}

void on_closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* state = static_cast<Impl*>(data);
  const char* reason = soup_websocket_connection_get_close_data(connection);
  state->report_closed(soup_websocket_connection_get_close_code(connection),
                       reason != nullptr ? reason : "");
}

// Travels through libsoup as a raw pointer; on_connected puts it back into a unique_ptr, which
// frees it on every return path.
struct ConnectCall {
  std::shared_ptr<Impl> state;
  SoupMessage* message = nullptr;  // the handshake, for its status
  ~ConnectCall() {
    if (message != nullptr) g_object_unref(message);
  }
};

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
  // `call` keeps this state alive to the end of the function, even when the error handler destroys
  // the link; report_closed then finds `detached` set and stays silent.
  Impl& state = *call->state;
  GError* raw_error = nullptr;
  SoupWebsocketConnection* connection =
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &raw_error);
  g_autoptr(GError) error = raw_error;
  state.connecting = false;
  if (state.detached) {
    // The connect can succeed although the owner has gone. Nothing else holds this connection, so
    // it is closed and unreferenced here.
    if (connection != nullptr) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_object_unref(connection);
    }
    return;
  }
  if (connection == nullptr) {
    // The status tells an answered handshake from an unanswered one: a 403 reply becomes
    // http_status, while a refused TCP connection has status 0 and is sorted by its GIO error.
    if (state.handlers.error)
      state.handlers.error(link_error(error, soup_message_get_status(call->message)));
    state.report_closed(SOUP_WEBSOCKET_CLOSE_ABNORMAL, "");
    return;
  }
  // Takes over the reference that finish returned; release_connection gives it back. It is stored
  // before `opened` is called, so that handler can already send().
  state.connection = connection;
  soup_websocket_connection_set_max_incoming_payload_size(connection, state.max_payload);
  // The broker expects our own pings; libsoup's keepalive stays off.
  soup_websocket_connection_set_keepalive_interval(connection, 0);
  state.signal_ids[0] = g_signal_connect(connection, "message", G_CALLBACK(on_message), &state);
  state.signal_ids[1] = g_signal_connect(connection, "error", G_CALLBACK(on_error), &state);
  state.signal_ids[2] = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &state);
  if (state.handlers.opened) state.handlers.opened();
}

}  // namespace

BrokerLink::BrokerLink(SoupSession* session, GMainContext* context, const std::string& url,
                       std::size_t max_incoming_payload, BrokerLinkHandlers handlers)
    : impl_(std::make_shared<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->max_payload = max_incoming_payload;
  impl_->cancellable = g_cancellable_new();

  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri == nullptr) {
    // Reported from the loop, like any failed attempt, so the owner sees the
    // events after the constructor returned.
    std::string text = error != nullptr ? error->message : "invalid address";
    // The pair holds a share of the state, so the callback finds it intact even if the link is
    // destroyed first. After G_SOURCE_REMOVE the source's destroy function deletes the pair.
    auto state = impl_;
    auto* source = g_idle_source_new();
    auto* payload = new std::pair<std::shared_ptr<Impl>, std::string>(state, text);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<std::shared_ptr<Impl>, std::string>*>(data);
          Impl& s = *p->first;
          s.connecting = false;
          if (!s.detached && s.handlers.error)
            s.handlers.error({LinkErrorKind::other, 0, p->second});
          s.report_closed(SOUP_WEBSOCKET_CLOSE_ABNORMAL, "");
          return G_SOURCE_REMOVE;
        },
        payload,
        [](gpointer data) {
          delete static_cast<std::pair<std::shared_ptr<Impl>, std::string>*>(data);
        });
    g_source_attach(source, context);
    g_source_unref(source);
    return;
  }
  g_autoptr(SoupMessage) message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
  // The async result is delivered on the thread-default context of the call.
  g_main_context_push_thread_default(context);
  soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                       impl_->cancellable, on_connected,
                                       new ConnectCall{impl_, SOUP_MESSAGE(g_object_ref(message))});
  g_main_context_pop_thread_default(context);
}

BrokerLink::~BrokerLink() {
  // Set first, so the cancel and the close below report nothing. A pending connect still ends in
  // on_connected, through its own share of the state.
  impl_->detached = true;
  if (impl_->connecting) g_cancellable_cancel(impl_->cancellable);
  impl_->release_connection();
}

bool BrokerLink::is_open() const {
  return impl_->connection != nullptr &&
         soup_websocket_connection_get_state(impl_->connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

bool BrokerLink::is_closed() const {
  // A failed attempt counts as closed even before its closed event: inside the error handler
  // `connecting` is already false and no connection was stored.
  return impl_->closed_reported || (!impl_->connecting && impl_->connection == nullptr);
}

void BrokerLink::detach() { impl_->detached = true; }

bool BrokerLink::is_connecting() const { return impl_->connecting; }

bool BrokerLink::send(std::string_view text) {
  if (!is_open()) return false;
  // send_text needs a NUL-terminated string; frames are small, except
  // print_status messages, which are bounded by their message text.
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  // The bytes are a copy, so the caller's buffer may go after the return. The true below means
  // that libsoup has queued the frame, not that the broker has received it.
  soup_websocket_connection_send_message(impl_->connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
  return true;
}

void BrokerLink::close(unsigned short code, const char* reason) {
  if (impl_->connecting) {
    // With no connection yet there is nothing to send `code` and `reason` on, so both are ignored.
    // A cancelled handshake comes back through on_connected as an error and then a closed event
    // with code 1006.
    g_cancellable_cancel(impl_->cancellable);
    return;
  }
  if (impl_->connection != nullptr &&
      soup_websocket_connection_get_state(impl_->connection) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(impl_->connection, code, reason);
  }
}

void SoupSessionFree::operator()(SoupSession* session) const { g_object_unref(session); }

SessionPtr make_broker_session() {
  return SessionPtr(soup_session_new_with_options("idle-timeout", 0, "timeout", 0, nullptr));
}

// The status is looked at before the GError, so a refused upgrade is named by the broker's answer.
// Status 101 with an error falls through to the domain checks, as does 0.
LinkError link_error(const GError* error, unsigned http_status) {
  LinkError out;
  out.text = error != nullptr ? error->message : "";
  // A handshake the broker answered with anything but an upgrade.
  if (http_status != 0 && http_status != static_cast<unsigned>(SOUP_STATUS_SWITCHING_PROTOCOLS)) {
    out.kind = LinkErrorKind::http_status;
    out.http_status = http_status;
    return out;
  }
  if (error == nullptr) return out;
  if (error->domain == G_TLS_ERROR) {
    out.kind = error->code == G_TLS_ERROR_BAD_CERTIFICATE ? LinkErrorKind::certificate
                                                          : LinkErrorKind::tls;
  } else if (error->domain == G_RESOLVER_ERROR) {
    out.kind = LinkErrorKind::host_not_found;
  } else if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        out.kind = LinkErrorKind::timeout;
        break;
      case G_IO_ERROR_CONNECTION_REFUSED:
        out.kind = LinkErrorKind::refused;
        break;
      case G_IO_ERROR_HOST_NOT_FOUND:
        out.kind = LinkErrorKind::host_not_found;
        break;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        out.kind = LinkErrorKind::unreachable;
        break;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
        out.kind = LinkErrorKind::closed_by_broker;
        break;
      // A cancelled attempt lands here and keeps the default kind, other.
      default:
        break;
    }
  }
  return out;
}

}  // namespace hollin
