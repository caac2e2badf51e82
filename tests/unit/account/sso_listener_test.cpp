/*
 * Drives the sign-in listener over real loopback sockets and checks the bytes answered, the
 * payloads emitted and the closing of the port. The fixture starts a listener on its own main
 * context and collects callbacks in events_ and closed_, while a client works against it and
 * run_until iterates that context. Tests that run several exchanges clear events_ between them and
 * compare closed_ with an earlier count. The last test leaves the fixture aside and uses up the
 * process's descriptors to see how a failed start is reported.
 */
#include "core/account/sso_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/account_net.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using test::AsyncClient;
using test::ClientPlan;
using test::run_until;

const std::string BAD_REQUEST(sso_bad_request_answer());

// A private main context that the test iterates, and what the listeners on
// it reported.
class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() : context_(g_main_context_new()) {}
  ~ListenerTest() override { g_main_context_unref(context_); }

  std::uint16_t start(SsoLimits limits = {}) {
    // Both callbacks write plain members without a lock, so they have to run in the thread that
    // iterates context_ and reads them.
    auto port = start_sso_listener(
        context_, [this](const SsoSuccessPayload& p) { events_.push_back(p); }, limits,
        [this] { ++closed_; });
    EXPECT_TRUE(port.has_value()) << port.error();
    return port.value_or(0);
  }

  // Runs one client against a fresh listener until both are done.
  test::ClientResult exchange(ClientPlan plan, SsoLimits limits = {}) {
    const std::uint16_t port = start(limits);
    // closed_ keeps growing when a test runs several exchanges, so the wait compares it with this
    // baseline. Waiting for a fixed 1 would end too early from the second exchange on.
    const int closed_before = closed_;
    AsyncClient client(port, std::move(plan));
    EXPECT_TRUE(run_until(context_, [&] { return client.done() && closed_ > closed_before; }));
    return client.result();
  }

  // Demands ECONNREFUSED itself, so that a timeout or another connect failure is not taken for a
  // closed port.
  bool refuses(std::uint16_t port) {
    const auto result = test::tcp_exchange(port, {});
    return !result.connected && result.connect_errno == ECONNREFUSED;
  }

  GMainContext* context_;
  std::vector<SsoSuccessPayload> events_;
  int closed_ = 0;
};

struct WireCase {
  const char* name;
  ClientPlan plan;
  bool success;
  SsoSuccessPayload event;
};

TEST_F(ListenerTest, AnswersEachRequestAndEmitsOnlyOnSuccess) {
  // The token shows the decoding order: %2B becomes a plus sign and the bare plus a space, giving
  // "x+y z". Decoding percent escapes first and pluses afterwards would give "x y z".
  const std::string line = "GET /?client_id=abc&token=x%2By+z HTTP/1.1\r\n";
  std::vector<std::string> bytewise;
  for (char ch : line + "Host: 127.0.0.1\r\n\r\n") bytewise.emplace_back(1, ch);
  // The garbage case passes its length, 14, because the bytes include zeros; built from the bare
  // literal, the string would end after three bytes and lose the final line feed. The last case
  // sends 24 + 2048 = 2072 bytes, so it is over the limit before its half-close can complete the
  // line.
  const WireCase cases[] = {
      {"whole request", {{line + "Host: 127.0.0.1\r\n\r\n"}}, true, {"abc", "x+y z"}},
      {"request line in many small writes", {bytewise, true}, true, {"abc", "x+y z"}},
      {"line cut after the client id, rest later",
       {{"GET /?client_id=abc&tok", "en=x%2By+z HTTP/1.1\r", "\n\r\n"}, true},
       true,
       {"abc", "x+y z"}},
      {"other path, POST", {{"POST /cb/done?token=t&client_id=c HTTP/1.1\r\n"}}, true, {"c", "t"}},
      {"half-closed without a line feed",
       {{"GET /?client_id=c&token=t HTTP/1.1"}, false, true},
       true,
       {"c", "t"}},
      {"empty token", {{"GET /?client_id=c&token= HTTP/1.1\r\n\r\n"}}, false, {}},
      {"no client id", {{"GET /?token=t HTTP/1.1\r\n\r\n"}}, false, {}},
      {"name differs in case", {{"GET /?CLIENT_ID=c&token=t HTTP/1.1\r\n\r\n"}}, false, {}},
      {"invalid url", {{"GET :0x/?client_id=c&token=t HTTP/1.1\r\n\r\n"}}, false, {}},
      {"no target", {{"GET\r\n\r\n"}}, false, {}},
      {"empty connection", {{}, false, true}, false, {}},
      {"binary garbage",
       {{std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x00\xff\n", 14)}},
       false,
       {}},
      {"2048 bytes without a line feed",
       {{"GET /?client_id=c&token=" + std::string(2048, 't')}, false, true},
       false,
       {}},
  };
  for (const auto& c : cases) {
    events_.clear();
    const auto result = exchange(c.plan);
    EXPECT_TRUE(result.connected) << c.name;
    if (c.success) {
      EXPECT_EQ(result.answer, sso_success_answer()) << c.name;
      ASSERT_EQ(events_.size(), 1u) << c.name;
      EXPECT_EQ(events_[0], c.event) << c.name;
    } else {
      EXPECT_EQ(result.answer, BAD_REQUEST) << c.name;
      EXPECT_TRUE(events_.empty()) << c.name;
    }
  }
}

TEST_F(ListenerTest, RequestLineMayUseTheWholeLimitButNoMore) {
  // 24 bytes here and 11 in the tail leave 2013 for the token that just fits; the line that is too
  // long has 2014.
  const std::string head = "GET /?client_id=c&token=";
  const std::string tail = " HTTP/1.1\r\n";
  // Exactly 2048 bytes up to and including the line feed.
  const std::string fits = head + std::string(2048 - head.size() - tail.size(), 't') + tail;
  ASSERT_EQ(fits.size(), 2048u);
  // The Host header brings the request to 2059 bytes, yet it succeeds: the limit counts the
  // request line, not what follows it.
  auto result = exchange({{fits + "Host: x\r\n\r\n"}});
  EXPECT_EQ(result.answer, sso_success_answer());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].socket_token.size(), 2048 - head.size() - tail.size());

  events_.clear();
  const std::string too_long = head + std::string(2049 - head.size() - tail.size(), 't') + tail;
  result = exchange({{too_long}});
  EXPECT_EQ(result.answer, BAD_REQUEST);
  EXPECT_TRUE(events_.empty());
}

TEST_F(ListenerTest, MegabyteRequestLineGets400AndNoEvent) {
  ClientPlan plan{{"GET /?client_id=c&token=" + std::string(1 << 20, 'x') + " HTTP/1.1\r\n"}};
  // The answer can come long before a megabyte is written, so the client has to be able to read
  // while its write is still going on.
  plan.write_in_background = true;
  const auto result = exchange(plan);
  EXPECT_EQ(result.answer, BAD_REQUEST);
  EXPECT_TRUE(events_.empty());
}

TEST_F(ListenerTest, SilentOrUnfinishedConnectionGets400AtTheDeadline) {
  // Idle limit, deadline of a connection, and longest request line. With 30 minutes of idle time,
  // it is the 200 ms deadline that ends these connections.
  const SsoLimits short_deadline{30min, 200ms, 2048};
  // None of these has a line feed, and the client does not half-close. The last text succeeds in
  // the table of the first test, where a half-close follows it; here the listener waits for the
  // rest of the line until the deadline.
  const std::vector<std::string> silent_and_partial[] = {
      {}, {"GET /?client_id=c&token=t"}, {"GET /?client_id=c&token=t HTTP/1.1"}};
  for (const auto& writes : silent_and_partial) {
    events_.clear();
    const auto result = exchange({writes}, short_deadline);
    EXPECT_EQ(result.answer, BAD_REQUEST) << writes.size();
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(ListenerTest, UnusedListenerClosesAfterItsIdleLimit) {
  const std::uint16_t port = start({50ms, 30s, 2048});
  ASSERT_TRUE(run_until(context_, [&] { return closed_ == 1; }));
  EXPECT_TRUE(refuses(port));
  EXPECT_TRUE(events_.empty());
}

TEST_F(ListenerTest, ServesOneConnectionThenRefuses) {
  const std::uint16_t port = start();
  {
    AsyncClient client(port, {{"GET /?client_id=c&token=t HTTP/1.1\r\n\r\n"}});
    ASSERT_TRUE(run_until(context_, [&] { return client.done() && closed_ == 1; }));
    EXPECT_EQ(client.result().answer, sso_success_answer());
  }
  // The browser's next request (an icon, say) finds nothing listening.
  EXPECT_TRUE(refuses(port));
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ListenerTest, EmptyConnectionEndsTheListener) {
  const std::uint16_t port = start();
  AsyncClient client(port, {{}, false, true});
  ASSERT_TRUE(run_until(context_, [&] { return client.done() && closed_ == 1; }));
  EXPECT_EQ(client.result().answer, BAD_REQUEST);
  EXPECT_TRUE(refuses(port));
}

TEST_F(ListenerTest, TwoListenersAreIndependent) {
  const std::uint16_t first = start();
  // Both listeners report into the same events_ and closed_, so closed_ reaches 1 after the first
  // client and 2 after the second.
  const std::uint16_t second = start();
  EXPECT_NE(first, second);
  {
    AsyncClient client(first, {{"GET /?client_id=one&token=1 HTTP/1.1\r\n\r\n"}});
    ASSERT_TRUE(run_until(context_, [&] { return client.done() && closed_ == 1; }));
    EXPECT_EQ(client.result().answer, sso_success_answer());
  }
  EXPECT_TRUE(refuses(first));
  {
    AsyncClient client(second, {{"GET /?client_id=two&token=2 HTTP/1.1\r\n\r\n"}});
    ASSERT_TRUE(run_until(context_, [&] { return client.done() && closed_ == 2; }));
    EXPECT_EQ(client.result().answer, sso_success_answer());
  }
  EXPECT_EQ(events_, (std::vector<SsoSuccessPayload>{{"one", "1"}, {"two", "2"}}));
}

TEST_F(ListenerTest, ClientThatLeftStillGetsTheEvent) {
  const std::uint16_t port = start();
  // Send the request and close at once, reading nothing (the write of the
  // answer may then fail): the event is still emitted.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A blocking connect works although the context is not being iterated, because the kernel
  // completes the handshake for a listening socket before it is accepted. The small request
  // likewise fits into the socket buffer.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /?client_id=c&token=t HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ::close(fd);
  ASSERT_TRUE(run_until(context_, [&] { return closed_ == 1; }));
  EXPECT_EQ(events_, (std::vector<SsoSuccessPayload>{{"c", "t"}}));
}

TEST_F(ListenerTest, StartedFromAWorkerThreadWhileTheLoopRuns) {
  // -1 means the worker has not reported yet, 0 that the start failed, and a positive value is the
  // port.
  std::atomic<int> port{-1};
  std::thread worker([&] {
    auto started = start_sso_listener(
        context_, [this](const SsoSuccessPayload& p) { events_.push_back(p); }, {},
        [this] { ++closed_; });
    port = started ? *started : 0;
  });
  ASSERT_TRUE(run_until(context_, [&] { return port.load() >= 0; }));
  worker.join();
  ASSERT_GT(port.load(), 0);
  AsyncClient client(static_cast<std::uint16_t>(port.load()),
                     {{"GET /?client_id=w&token=k HTTP/1.1\r\n\r\n"}});
  ASSERT_TRUE(run_until(context_, [&] { return client.done() && closed_ == 1; }));
  EXPECT_EQ(events_, (std::vector<SsoSuccessPayload>{{"w", "k"}}));
}

TEST_F(ListenerTest, CurlSeesTheSuccessPage) {
  const std::uint16_t port = start();
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/?client_id=curl%20id&token=tok";
  std::string output;
  std::atomic<bool> done{false};
  // g_spawn_sync blocks until curl exits, so it needs its own thread: this one has to iterate the
  // context for curl to get an answer.
  std::thread runner([&] {
    gchar* out = nullptr;
    const gchar* argv[] = {"curl", "-s", "-i", "--max-time", "20", url.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                 &out, nullptr, nullptr, nullptr);
    if (out != nullptr) output = out;
    g_free(out);
    done = true;
  });
  ASSERT_TRUE(run_until(context_, [&] { return done && closed_ == 1; }));
  runner.join();
  EXPECT_EQ(output, sso_success_answer());
  EXPECT_EQ(events_, (std::vector<SsoSuccessPayload>{{"curl id", "tok"}}));
}

TEST(ListenerBind, ReportsTheSystemErrorWhenNoSocketCanBeMade) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Use up every descriptor below a low limit, then try.
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  // dup takes the lowest free descriptor, and only numbers below 64 are allowed now, so 64 rounds
  // are enough to run into the limit.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    held.push_back(fd);
  }
  const auto port = start_sso_listener(nullptr, {});
  // Descriptors and limit are given back before the checks, since a failing ASSERT returns at once
  // and would leave later tests without descriptors.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "Failed to start local listener: Too many open files");
}

}  // namespace
}  // namespace hollin
