/*
 * Serves canned replies over loopback sockets. The constructor listens and starts the accept
 * thread, which gives each connection its own thread running serve: read the request head, look up
 * the path, send the stored bytes. A mutex guards the replies and hit counts, which the test's
 * thread uses as well. The destructor writes one byte to the stop pipe; nobody reads it back, so
 * the pipe stays readable and wakes all the waiting threads, not just one.
 */
#include "support/printing_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace hollin::testing {
namespace {

// Bounds every wait of a connection thread; the stop pipe ends it sooner.
constexpr int MAX_WAIT_MS = 120'000;

// Waits until `fd` is readable or the stop pipe fires; false on stop/time-out.
bool wait_readable(int fd, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  int rc = poll(fds, 2, timeout_ms);
  // A stop wins even when fd is readable too. A hang-up counts as readable, so the caller's recv
  // gets to see the end of the stream.
  return rc > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
}

// Sleeps up to `ms`; true when the stop pipe fired meanwhile.
bool stopped_within(int stop_fd, int ms) {
  pollfd fd{stop_fd, POLLIN, 0};
  return poll(&fd, 1, ms) > 0;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // kill the test program. A send may also take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

HttpReply http_reply(std::string_view status, std::string_view body,
                     std::string_view extra_headers) {
  std::string bytes = "HTTP/1.1 " + std::string(status) + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "Connection: close\r\n";
  // Each extra header must bring its own "\r\n", because the blank line that ends the head follows
  // directly.
  bytes += extra_headers;
  bytes += "\r\n";
  bytes += body;
  return HttpReply{std::move(bytes), false, 0, {}};
}

HttpServer::HttpServer() {
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the descriptors set up above. The socket is already
  // listening, so clients can connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // The acceptor is joined first because it appends to connections_; only then can the vector be
  // walked without a lock. The descriptors are closed once no thread polls them.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void HttpServer::on(std::string path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::move(path)] = std::move(reply);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpServer::hits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void HttpServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_pipe_[0], MAX_WAIT_MS)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!wait_readable(fd, stop_pipe_[0], MAX_WAIT_MS)) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  std::size_t start = request.find(' ');
  // For "GET /a HTTP/1.1" start is 3 and end is 6, so the path is the 2 characters from index 4. A
  // request without two spaces gets an empty path.
  std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);

  HttpReply reply = http_reply("404 Not Found", "");
  {
    // The hit is counted before sending, so a client holding its reply finds it in hits(), unknown
    // paths included. The reply is copied, so slow sending happens outside the lock and on() may
    // replace the entry meanwhile.
    std::lock_guard lock(mutex_);
    ++hits_[path];
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
  }
  if (reply.piece == 0) {
    send_all(fd, reply.bytes);
  } else {
    // Status line and headers at once, then the body piece by piece.
    std::string_view rest = reply.bytes;
    std::size_t head = rest.find("\r\n\r\n");
    // Skips past the 4 bytes of the blank line; without one, everything is treated as body.
    head = head == std::string_view::npos ? 0 : head + 4;
    send_all(fd, rest.substr(0, head));
    rest.remove_prefix(head);
    while (!rest.empty()) {
      send_all(fd, rest.substr(0, reply.piece));
      // A 10-byte body with piece 4 goes out as 4, 4 and 2 bytes with two pauses; min keeps the
      // last step within the view.
      rest.remove_prefix(std::min(reply.piece, rest.size()));
      // The stop pipe cuts the pause short when the server goes away.
      if (!rest.empty() && stopped_within(stop_pipe_[0], static_cast<int>(reply.pause.count()))) {
        break;
      }
    }
  }
  if (reply.stall) {
    // Silent until the client gives up or the server stops.
    while (wait_readable(fd, stop_pipe_[0], MAX_WAIT_MS) &&
           recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  close(fd);
}

}  // namespace hollin::testing
