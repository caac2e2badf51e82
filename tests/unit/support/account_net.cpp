/*
 * Drives loopback TCP traffic from both ends for tests. The client side connects, writes a plan's
 * pieces and collects the reply until the stream ends, either on the caller's thread or on one
 * owned by an AsyncClient. The service side runs a single thread that accepts a connection, parses
 * one request, stores it under a mutex, asks the test's callback for an answer and sends it. Its
 * waits for input last at most 50 ms each, so the stop flag set by the destructor is noticed soon
 * and the join can finish.
 */
#include "support/account_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hollin::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Loops because send() may take only part of the data: of 10 bytes with 4 accepted, the next call
// starts at offset 4 for the remaining 6. MSG_NOSIGNAL turns a write to a closed peer into an
// error instead of a SIGPIPE that would end the test process. An error ends the sending silently.
void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void write_plan(int fd, const ClientPlan& plan) {
  for (std::size_t i = 0; i < plan.writes.size(); ++i) {
    if (i > 0 && plan.pause_between_writes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    send_all(fd, plan.writes[i]);
  }
  if (plan.shutdown_write) ::shutdown(fd, SHUT_WR);
}

std::string lower(std::string text) {
  // The cast matters: tolower() is undefined for negative values, which a plain char can hold for
  // bytes above 0x7f.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

bool run_until(GMainContext* context, const std::function<bool()>& done,
               std::chrono::milliseconds cap) {
  const auto deadline = Clock::now() + cap;
  // The condition is tested before the deadline, so a condition that already holds gives true even
  // with a zero cap.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Never block for long, so `done` set from another thread is seen.
    if (!g_main_context_iteration(context, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

ClientResult tcp_exchange(std::uint16_t port, const ClientPlan& plan) {
  ClientResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  // With these limits a silent peer makes recv() fail after 20 s, which ends the read loop below
  // and keeps what had arrived.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Without Nagle's algorithm, small writes go out at once instead of waiting to be merged with
  // later ones.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved before close(), which may overwrite errno.
    result.connect_errno = errno;
    ::close(fd);
    return result;
  }
  result.connected = true;
  std::thread writer;
  if (plan.write_in_background) {
    // The plan is captured by reference, so the writer has to be joined before this function
    // returns.
    writer = std::thread([fd, &plan] { write_plan(fd, plan); });
  } else {
    write_plan(fd, plan);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.answer.append(buffer, static_cast<std::size_t>(n));
  }
  // The answer may end while the writer is still blocked in send(). Shutting the socket down makes
  // that send fail, so the join cannot hang on it, and the descriptor is closed only once no
  // thread uses it.
  if (writer.joinable()) {
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
  }
  ::close(fd);
  return result;
}

AsyncClient::AsyncClient(std::uint16_t port, ClientPlan plan)
    : thread_([this, port, plan = std::move(plan)] {
        // The result is stored before the atomic flag, so a caller that has seen done() return
        // true may read result(). Before that, the thread may still be writing it.
        result_ = tcp_exchange(port, plan);
        done_ = true;
      }) {}

AsyncClient::~AsyncClient() {
  if (thread_.joinable()) thread_.join();
}

FakeHttpService::FakeHttpService(std::function<CannedAnswer(const RecordedRequest&)> answer_for)
    : answer_for_(std::move(answer_for)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname() then reports which one. The thread
  // starts last, when the descriptor and port are set.
  sockaddr_in address = loopback(0);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeHttpService::~FakeHttpService() {
  // The order counts: the thread polls the listening descriptor until it is joined, so closing
  // comes after.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeHttpService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpService::serve() {
  while (!stop_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
    ::close(fd);
  }
}

void FakeHttpService::serve_one(int fd) {
  // Read the head and a Content-Length body; at most 4 MiB and 10 s.
  std::string data;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  while (!stop_ && Clock::now() < deadline && data.size() < (4u << 20)) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = lower(data.substr(0, head_end));
        // The leading line break ties the match to the start of a header line. It is 2 characters
        // and the name with its colon 15, hence the offset of 17; stoul() skips the blanks that
        // follow. Without this header the body length stays 0.
        const std::size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) body_length = std::stoul(head.substr(at + 17));
      }
    }
    // The 4 is the blank-line separator. A head ending at offset 60 with a 5-byte body is complete
    // at 69 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) return;

  RecordedRequest request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t space1 = first.find(' ');
  const std::size_t space2 = first.find(' ', space1 + 1);
  request.method = first.substr(0, space1);
  // For "POST /v1 HTTP/1.1" the spaces are at 4 and 8, so the target is the 3 characters from
  // offset 5.
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    // On the last header no further break is found; substr() then runs to the end of the head and
    // the loop stops.
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  request.body = data.substr(head_end + 4, body_length);
  {
    // Recorded before the callback runs, so a test can see a request whose answer is held back.
    // The lock is released first, which lets the callback call requests() without deadlock.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  const CannedAnswer canned = answer_for_(request);
  if (canned.never_answer) {
    // Input is read and dropped until the peer closes or the service stops. Other connections wait
    // meanwhile, since one thread serves them all.
    while (!stop_) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 50) > 0) {
        char buffer[256];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
      }
    }
    return;
  }
  const std::string answer = "HTTP/1.1 " + std::to_string(canned.status) + " " + canned.reason +
                             "\r\nContent-Length: " + std::to_string(canned.body.size()) +
                             "\r\nConnection: close\r\n" + canned.extra_headers + "\r\n" +
                             canned.body;
  send_all(fd, answer);
}

}  // namespace hollin::test
