#pragma once
// Loopback networking helpers for the account tests: a bounded main-loop
// runner, a raw TCP client and a small HTTP service on 127.0.0.1.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hollin::test {

// Unsets the proxy variables libcurl reads, so the machine's settings never
// steer a test's requests.
void clear_proxy_environment();

// Iterates `context` until `done` holds or `cap` has passed (a safety net,
// not a measurement). Returns whether `done` held.
bool run_until(GMainContext* context, const std::function<bool()>& done,
               std::chrono::milliseconds cap = std::chrono::seconds(20));

struct ClientPlan {
  std::vector<std::string> writes;    // sent in order, each with its own send()
  bool pause_between_writes = false;  // a short sleep so writes arrive apart
  bool shutdown_write = false;        // half-close after the last write
  bool write_in_background = false;   // keep writing while reading the answer
};

struct ClientResult {
  bool connected = false;
  int connect_errno = 0;
  std::string answer;  // everything read until the peer closed
};

// Connects to 127.0.0.1:port, carries out the plan and reads until EOF (or
// an error, or 20 s without data).
ClientResult tcp_exchange(std::uint16_t port, const ClientPlan& plan);

// Runs tcp_exchange on its own thread.
class AsyncClient {
 public:
  AsyncClient(std::uint16_t port, ClientPlan plan);
  ~AsyncClient();
  bool done() const { return done_; }
  const ClientResult& result() const { return result_; }

 private:
  ClientResult result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
};

struct CannedAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string extra_headers;  // whole lines, each ending "\r\n"
  bool never_answer = false;  // hold the connection open until shut down
};

// An HTTP/1.1 service on 127.0.0.1:0, one connection at a time, each answered
// by `answer_for` and closed. Stops when destroyed.
class FakeHttpService {
 public:
  explicit FakeHttpService(std::function<CannedAnswer(const RecordedRequest&)> answer_for);
  ~FakeHttpService();
  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void serve_one(int fd);

  std::function<CannedAnswer(const RecordedRequest&)> answer_for_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace hollin::test
