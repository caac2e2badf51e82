/*
 * Runs the account commands by name through the dispatcher and compares their replies, error texts
 * and emitted events. call() hands over a reply callback and iterates the fixture's main context
 * until it has fired; events go through a sink into a list guarded by a mutex. At the other end
 * are a fake HTTP service, a client connecting to the sign-in listener, or a script named
 * xdg-open.
 */
#include "core/commands/account_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "core/state/storage.h"
#include "support/account_net.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;

// This initializer runs ahead of the tests; a proxy setting could otherwise send requests meant
// for the local service elsewhere.
const bool proxies_cleared = (test::clear_proxy_environment(), true);

const std::string FULL =
    R"({"success":true,"client_id":"cid","socket_token":"tok","user_display_name":"Ana","user_email":"a@x"})";

// Runs commands through the dispatcher as the shell does, with a private main
// context for listeners and a recording event sink.
class AccountCommandsTest : public ::testing::Test {
 protected:
  AccountCommandsTest()
      : context_(g_main_context_new()),
        state_(AppState{}, nullptr),
        ctx_{state_,
             [this](std::string_view name, Json payload) {
               // Lets the sink be called from another thread: events() takes the same lock and
               // returns a copy.
               std::lock_guard lock(mutex_);
               events_.emplace_back(std::string(name), payload.dump());
             },
             context_} {}
  ~AccountCommandsTest() override { g_main_context_unref(context_); }

  // Dispatches and iterates the context until the reply came.
  CommandResult call(std::string_view name, const Json& args) {
    // The callback stores the result before setting the atomic flag, so once the flag is seen, a
    // reply written by another thread can be read.
    std::optional<CommandResult> result;
    std::atomic<bool> replied{false};
    EXPECT_TRUE(dispatch(ctx_, name, args, [&](CommandResult r) {
      result = std::move(r);
      replied = true;
    }));
    EXPECT_TRUE(test::run_until(context_, [&] { return replied.load(); }));
    return result.value_or(std::unexpected(std::string("no reply")));
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // ctx_ is built from context_ and state_, and members are initialized in the order they are
  // declared, so both must stay above it.
  GMainContext* context_;
  AppStateWrapper state_;
  CommandContext ctx_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(AccountCommandsTest, LoginUserPostsToTheServiceInForce) {
  test::FakeHttpService service([](const test::RecordedRequest& request) {
    // The quotes are part of the search, so it takes the complete JSON string "wrong" to get the
    // 401.
    if (request.body.find("\"wrong\"") != std::string::npos) {
      return test::CannedAnswer{401, "Unauthorized", R"({"message":"Bad password"})", ""};
    }
    return test::CannedAnswer{200, "OK", FULL, ""};
  });
  // Read once per process, before any address is asked for.
  setenv("HOLLIN_SERVICE_URL", service.base_url().c_str(), 1);

  auto ok = call("login_user", {{"payload", {{"username", "ana"}, {"password", "pw"}}}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // Equal text means the reply keeps the service's key order, which is not alphabetical.
  EXPECT_EQ(ok->dump(), FULL);
  auto denied = call("login_user", {{"payload", {{"username", "ana"}, {"password", "wrong"}}}});
  EXPECT_EQ(denied.error(), "Bad password");
  auto malformed = call("login_user", {{"payload", {{"username", "ana"}}}});
  EXPECT_EQ(malformed.error(),
            "invalid args `payload` for command `login_user`: missing field `password`");
  EXPECT_EQ(service.requests().size(), 2u);  // nothing sent for a bad argument

  auto broker = call("fetch_broker_url", Json::object());
  EXPECT_EQ(broker->dump(), "\"ws://127.0.0.1:" + std::to_string(service.port()) + "/tq-broker/\"");
}

TEST_F(AccountCommandsTest, StartSsoServerEmitsTheSignInToThePage) {
  auto first = call("start_sso_server", Json::object());
  auto second = call("start_sso_server", Json::object());
  ASSERT_TRUE(first.has_value() && first->is_number_unsigned()) << first.error();
  ASSERT_TRUE(second.has_value() && second->is_number_unsigned()) << second.error();
  // Both listeners are open at once, so they cannot share a port.
  EXPECT_NE(*first, *second);

  // The query is split into pairs before decoding, so %26 becomes part of the token, "t&k",
  // instead of ending it. The plus in the client id turns into a space.
  test::AsyncClient client(first->get<std::uint16_t>(),
                           {{"GET /?token=t%26k&client_id=c+1 HTTP/1.1\r\n\r\n"}});
  // The answer and the event are awaited together, so the test does not depend on which comes
  // first.
  ASSERT_TRUE(test::run_until(context_, [&] { return client.done() && !events().empty(); }));
  EXPECT_TRUE(client.result().answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"sso_login_success", R"({"client_id":"c 1","socket_token":"t&k"})"}}));
}

TEST_F(AccountCommandsTest, OpenUrlStartsTheOpenerAndAnswersNull) {
  char pattern[] = "/tmp/hollin-open.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  // The script writes to a temporary name and renames it, so a file called "seen" is complete.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "seen").string()
                                  << ".tmp\" && mv \"" << (dir / "seen").string() << ".tmp\" \""
                                  << (dir / "seen").string() << "\"\n";
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  // The old PATH is kept behind the new directory because the script calls mv.
  setenv("PATH", (dir.string() + ":" + path).c_str(), 1);

  auto opened = call("open_url", {{"url", "https://corvanta.com/api/"}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->is_null());
  EXPECT_TRUE(test::run_until(g_main_context_default(),
                              [&] { return std::filesystem::exists(dir / "seen"); }));
  std::ifstream seen(dir / "seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), "https://corvanta.com/api/");

  // The page may not open local files or programs: refused before any
  // opener starts.
  std::filesystem::remove(dir / "seen");
  for (const std::string url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)",
                                "/usr/share/applications/xterm.desktop"}) {
    auto refused = call("open_url", {{"url", url}});
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "Not allowed: open_url " + url);
  }
  auto mail = call("open_url", {{"url", "mailto:support@corvanta.com"}});
  ASSERT_TRUE(mail.has_value()) << mail.error();
  // The earlier file was removed before the refusals, so finding it again means the opener ran for
  // the mailto address.
  EXPECT_TRUE(test::run_until(g_main_context_default(),
                              [&] { return std::filesystem::exists(dir / "seen"); }));
  std::ifstream seen_mail(dir / "seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen_mail), {}),
            "mailto:support@corvanta.com");

  auto missing = call("open_url", Json::object());
  EXPECT_EQ(missing.error(), "command open_url missing required key url");
  // PATH is process-wide and must not go on pointing into the directory about to be deleted.
  setenv("PATH", path.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hollin
