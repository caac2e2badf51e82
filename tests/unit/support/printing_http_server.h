#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: each path answers
// with fixed bytes, then closes the connection or stalls until the server
// stops. One thread per connection; everything ends in the destructor.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hollin::testing {

struct HttpReply {
  std::string bytes;   // status line, headers and (part of) the body, sent as is
  bool stall = false;  // after sending, keep the connection open and silent
  // When set, the body part of `bytes` goes out in pieces of this size with
  // `pause` between (status line and headers at once).
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
};

// "HTTP/1.1 <status>\r\nContent-Length: <n>\r\n<extra>\r\n<body>".
HttpReply http_reply(std::string_view status, std::string_view body,
                     std::string_view extra_headers = {});

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void on(std::string path, HttpReply reply);
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // Requests seen for `path` so far.
  int hits(std::string_view path) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, HttpReply, std::less<>> replies_;
  std::map<std::string, int, std::less<>> hits_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace hollin::testing
