/*
 * Plays the server end of a WebSocket link inside the test's own thread. libsoup calls the static
 * handlers while the default main context is iterated, so nothing is accepted, recorded or
 * answered unless the test runs run_until() or run_for(). The handlers append to the broker's
 * lists, and the newest link is the one that send() and close() act on. Since it all happens on
 * one thread, the lists need no lock.
 */
#include "support/fake_broker.h"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace hollin::testing {

// Being nested, this type can reach the broker's private lists from plain callback functions, and
// the header needs no libsoup signatures for them.
struct FakeBroker::Peer {
  static void on_message(SoupWebsocketConnection* connection, gint type, GBytes* message,
                         gpointer data) {
    auto* broker = static_cast<FakeBroker*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    std::string text(bytes, size);
    broker->frames_.push_back(text);
    // Parsing with exceptions off gives a discarded value for bad JSON, which is no object. Such a
    // frame is still recorded but gets no pong.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (broker->auto_pong && json.is_object() && json.value("type", "") == "ping") {
      soup_websocket_connection_send_text(connection, R"({"type":"pong"})");
    }
  }
  static void on_closing(SoupWebsocketConnection* connection, gpointer data) {
    auto* broker = static_cast<FakeBroker*>(data);
    const char* reason = soup_websocket_connection_get_close_data(connection);
    broker->closes_.emplace_back(soup_websocket_connection_get_close_code(connection),
                                 reason != nullptr ? reason : "");
  }
};

FakeBroker::FakeBroker() {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_websocket_handler(server_, "/tq-broker/", nullptr, nullptr,
                                    reinterpret_cast<SoupServerWebsocketCallback>(on_websocket),
                                    this, nullptr);
  GError* error = nullptr;
  // Port 0 asks for a free port, which is read back from the server's first URI below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot listen: " + text);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FakeBroker::~FakeBroker() {
  if (current_ != nullptr) {
    // The connection may outlive this object, so its handlers, which hold a raw pointer to the
    // broker, are removed before the reference is dropped.
    g_signal_handlers_disconnect_by_data(current_, this);
    g_object_unref(current_);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void FakeBroker::on_websocket(SoupServer*, void* msg, const char*,
                              SoupWebsocketConnection* connection, void* data) {
  auto* broker = static_cast<FakeBroker*>(data);
  GUri* uri = soup_server_message_get_uri(static_cast<SoupServerMessage*>(msg));
  const char* query = g_uri_get_query(uri);
  broker->queries_.emplace_back(query != nullptr ? query : "");
  // A new link replaces the old one. Frames and close events from the old link are no longer
  // recorded, but what it delivered earlier stays in the lists.
  if (broker->current_ != nullptr) {
    g_signal_handlers_disconnect_by_data(broker->current_, broker);
    g_object_unref(broker->current_);
  }
  // Takes a reference of its own, as the one libsoup passes in is not kept for the handler.
  broker->current_ = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
  g_signal_connect(connection, "message", G_CALLBACK(Peer::on_message), broker);
  g_signal_connect(connection, "closing", G_CALLBACK(Peer::on_closing), broker);
}

std::string FakeBroker::url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/tq-broker/";
}

std::vector<std::string> FakeBroker::frames_of(const std::string& type) const {
  std::vector<std::string> out;
  for (const auto& frame : frames_) {
    auto json = nlohmann::json::parse(frame, nullptr, false);
    if (json.is_object() && json.value("type", "") == type) out.push_back(frame);
  }
  return out;
}

bool FakeBroker::is_open() const {
  return current_ != nullptr &&
         soup_websocket_connection_get_state(current_) == SOUP_WEBSOCKET_STATE_OPEN;
}

void FakeBroker::send(const std::string& text) {
  if (!is_open()) throw std::runtime_error("the broker has no open link");
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  soup_websocket_connection_send_message(current_, SOUP_WEBSOCKET_DATA_TEXT, bytes);
}

void FakeBroker::close(unsigned short code, const std::string& reason) {
  // Does nothing without an open link, unlike send(), which throws.
  if (is_open()) soup_websocket_connection_close(current_, code, reason.c_str());
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The iteration below blocks until some source is ready. This timer wakes it every 10 ms, so the
  // condition and the deadline are checked even when the link is quiet.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return done();
}

void run_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The predicate is what normally ends the wait; the doubled timeout is only an upper bound. For
  // 100 ms, the predicate holds at 100 and the cap would be 200.
  run_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration * 2);
}

}  // namespace hollin::testing
