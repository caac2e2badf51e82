#pragma once
// A broker on 127.0.0.1 for the engine's tests: a libsoup WebSocket server
// on the test thread's default main context that records what the client
// sends and lets the test push frames and close the link.
#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace hollin::testing {

class FakeBroker {
 public:
  FakeBroker();
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  // "ws://127.0.0.1:<port>/tq-broker/"
  std::string url() const;

  // Answer every ping with a pong (on by default).
  bool auto_pong = true;

  // Links accepted so far, and the query of each.
  int connections() const { return static_cast<int>(queries_.size()); }
  const std::vector<std::string>& queries() const { return queries_; }
  // Text frames received over every link, in order.
  const std::vector<std::string>& frames() const { return frames_; }
  // Frames of one type ("register", "ping", "print_status").
  std::vector<std::string> frames_of(const std::string& type) const;
  // Close frames seen from the client: code and reason.
  const std::vector<std::pair<int, std::string>>& client_closes() const { return closes_; }

  bool is_open() const;
  void send(const std::string& text);
  void close(unsigned short code, const std::string& reason);

  struct Peer;

 private:
  static void on_websocket(SoupServer*, void* msg, const char* path,
                           SoupWebsocketConnection* connection, void* data);
  SoupServer* server_ = nullptr;
  int port_ = 0;
  SoupWebsocketConnection* current_ = nullptr;
  std::vector<std::string> queries_;
  std::vector<std::string> frames_;
  std::vector<std::pair<int, std::string>> closes_;
};

// Iterates the default main context until `done` or `timeout`; true when done.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Iterates the default main context for `duration`.
void run_for(std::chrono::milliseconds duration);

}  // namespace hollin::testing
