/*
 * Exercises the login client against local servers: a fake HTTP service whose handler turns a
 * recorded request into a canned answer, and an openssl process for TLS. A test starts a service,
 * calls login_user with its address, then compares the result and often the requests that the
 * service received. The rules for reading an answer and for judging a redirect are also called
 * directly, so their tables need no network. Where a handler captures a local by reference, that
 * local is declared before the service and outlives it.
 */
#include "core/account/login.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/commands/account_commands.h"
#include "core/state/storage.h"
#include "support/account_net.h"

namespace hollin {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::FakeHttpService;
using test::RecordedRequest;

// Initialised before the tests run, so the call comes ahead of the first request; the comma
// expression only gives the constant a value.
const bool proxies_cleared = (test::clear_proxy_environment(), true);

constexpr std::string_view ROUTE = "/wp-json/tovrin-auth/v1/me";

// The fields stand in the order to_json writes them, so this body must come back byte for byte. It
// is 100 characters long, which is why the trailing garbage row expects its error at column 101.
const std::string FULL =
    R"({"success":true,"client_id":"cid","socket_token":"tok","user_display_name":"Ana","user_email":"a@x"})";

// One answer of the service and what the client must make of it. `reason` goes out on the status
// line only; `expected` does not always repeat it.
struct AnswerCase {
  const char* name;
  int status;
  const char* reason;
  std::string body;
  std::string expected;  // the result as compact JSON, or the error text
  bool ok;
};

// Folds success and failure into one string so that a table needs a single expected column. The
// string does not say which of the two it came from, so the caller checks `ok` separately.
std::string outcome(const std::expected<LoginResponse, std::string>& result) {
  return result ? to_compact(to_json(*result)) : result.error();
}

// Every status/body rule, both as a pure function and through a real HTTP
// exchange with a service on 127.0.0.1.
TEST(LoginAnswers, FollowTheStatusAndBodyRules) {
  // The 2xx rows go to the JSON parser, so a 204 without a body is a parse failure. For the other
  // statuses an object with a `message` key decides: a non-empty string is shown as it is, and a
  // null, number, object or empty string gives the general text. Without that key, or when the
  // body is not an object, the HTTP code is reported.
  const AnswerCase cases[] = {
      {"200, all five fields", 200, "OK", FULL, FULL, true},
      {"200, success false is still a result", 200, "OK",
       R"({"success":false,"client_id":"c","socket_token":"t","user_display_name":"","user_email":""})",
       R"({"success":false,"client_id":"c","socket_token":"t","user_display_name":"","user_email":""})",
       true},
      {"201 counts as success", 201, "Created", FULL, FULL, true},
      {"extra keys dropped, table order", 200, "OK",
       R"({"user_email":"a@x","extra":[1],"user_display_name":"Ana","socket_token":"tok","client_id":"cid","success":true})",
       FULL, true},
      {"invalid utf-8 replaced", 200, "OK",
       "{\"success\":true,\"client_id\":\"c\xFF\",\"socket_token\":\"t\",\"user_display_name\":"
       "\"\xE2\x9C\",\"user_email\":\"e\"}",
       "{\"success\":true,\"client_id\":\"c\xEF\xBF\xBD\",\"socket_token\":\"t\","
       "\"user_display_name\":\"\xEF\xBF\xBD\",\"user_email\":\"e\"}",
       true},
      {"trailing white space allowed", 200, "OK", FULL + " \n\t", FULL, true},
      {"missing user_email", 200, "OK",
       R"({"success":true,"client_id":"c","socket_token":"t","user_display_name":"n"})",
       "Failed to parse response: missing field `user_email`", false},
      {"null field", 200, "OK",
       R"({"success":true,"client_id":null,"socket_token":"t","user_display_name":"n","user_email":"e"})",
       "Failed to parse response: invalid type: null, expected a string", false},
      {"wrong field type", 200, "OK",
       R"({"success":"yes","client_id":"c","socket_token":"t","user_display_name":"n","user_email":"e"})",
       "Failed to parse response: invalid type: string \"yes\", expected a boolean", false},
      {"string body", 200, "OK", R"("hello")",
       "Failed to parse response: invalid type: string \"hello\", expected struct LoginResponse",
       false},
      {"number body", 200, "OK", "42",
       "Failed to parse response: invalid type: integer `42`, expected struct LoginResponse",
       false},
      {"204 empty body", 204, "No Content", "",
       "Failed to parse response: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal",
       false},
      {"trailing garbage", 200, "OK", FULL + "x",
       "Failed to parse response: parse error at line 1, column 101: syntax error while parsing "
       "value - invalid literal; last read: '\"a@x\"}x'; expected end of input",
       false},
      {"401 string message", 401, "Unauthorized", R"({"code":"x","message":"Wrong password."})",
       "Wrong password.", false},
      {"403 number message", 403, "Forbidden", R"({"message":7})", "Authentication failed", false},
      {"401 empty message", 401, "Unauthorized", R"({"message":""})", "Authentication failed",
       false},
      {"400 null message", 400, "Bad Request", R"({"message":null})", "Authentication failed",
       false},
      {"400 object message", 400, "Bad Request", R"({"message":{"a":1}})", "Authentication failed",
       false},
      {"500 html body", 500, "Internal Server Error", "<html><body>oops</body></html>",
       "Authentication failed with HTTP code 500 Internal Server Error", false},
      {"401 empty body", 401, "Unauthorized", "",
       "Authentication failed with HTTP code 401 Unauthorized", false},
      {"401 object without message", 401, "Unauthorized", R"({"error":"x"})",
       "Authentication failed with HTTP code 401 Unauthorized", false},
      {"404 array with a message inside", 404, "Not Found", R"([{"message":"m"}])",
       "Authentication failed with HTTP code 404 Not Found", false},
      {"502 bare string", 502, "Bad Gateway", R"("message")",
       "Authentication failed with HTTP code 502 Bad Gateway", false},
      {"599 unknown code", 599, "Whatever", "",
       "Authentication failed with HTTP code 599 <unknown status code>", false},
      {"304 is not success", 304, "Not Modified", "",
       "Authentication failed with HTTP code 304 Not Modified", false},
  };
  for (const auto& c : cases) {
    // No reason phrase is passed here, so the words after the code come from the number itself:
    // 599, sent as "Whatever" below, is still reported as unknown.
    EXPECT_EQ(outcome(interpret_login_answer(c.status, c.body)), c.expected) << c.name;
    FakeHttpService service([&](const RecordedRequest&) {
      return CannedAnswer{c.status, c.reason, c.body, ""};
    });
    const auto result = login_user({"user", "pw"}, service.base_url() + std::string(ROUTE), 10s);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    EXPECT_EQ(outcome(result), c.expected) << c.name << " (over HTTP)";
  }
}

// The last password makes the body larger than 1 MiB (1048576 bytes), where libcurl would add an
// Expect header on its own; the header check at the end shows that none is sent.
TEST(LoginRequest, PostsCompactJsonWithOnlyOurContentType) {
  FakeHttpService service([](const RecordedRequest&) { return CannedAnswer{200, "OK", FULL, ""}; });
  const std::string long_password(1100000, 'p');  // past libcurl's Expect threshold
  const std::pair<LoginPayload, std::string> payloads[] = {
      {{"ana@example.com", "s3cr\"t ✓"},
       R"({"username":"ana@example.com","password":"s3cr\"t ✓"})"},
      {{"", ""}, R"({"username":"","password":""})"},
      {{"u", long_password}, R"({"username":"u","password":")" + long_password + "\"}"},
  };
  for (const auto& [payload, body] : payloads) {
    ASSERT_TRUE(login_user(payload, service.base_url() + std::string(ROUTE), 10s).has_value());
  }
  const auto requests = service.requests();
  // The loop pairs requests[i] with payloads[i], so a missing or extra request must stop the test
  // before that.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, ROUTE);
    EXPECT_EQ(request.body, payloads[i].second);
    // Collected in the order received, because the comparison below fixes the order as well as the
    // set; one added header of any kind fails it.
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
      names.push_back(name);
      if (name == "content-type") {
        EXPECT_EQ(value, "application/json");
      }
    }
    // libcurl's own host/accept/length, our content type, nothing else.
    EXPECT_EQ(names,
              (std::vector<std::string>{"host", "accept", "content-type", "content-length"}));
  }
}

TEST(LoginTransport, FollowsRedirectsAndHonoursTheProxyVariables) {
  FakeHttpService service([](const RecordedRequest& request) {
    if (request.target == "/moved") return CannedAnswer{200, "OK", FULL, ""};
    if (request.target.starts_with("http://")) return CannedAnswer{200, "OK", FULL, ""};
    return CannedAnswer{302, "Found", "", "Location: /moved\r\n"};
  });
  EXPECT_EQ(outcome(login_user({"u", "p"}, service.base_url() + std::string(ROUTE), 10s)), FULL);

  // A request for another host goes to the proxy named in the environment.
  setenv("http_proxy", service.base_url().c_str(), 1);
  // The .invalid domain is reserved and does not resolve, so this login can succeed only through
  // the proxy.
  const auto proxied = login_user({"u", "p"}, "http://corvanta.invalid" + std::string(ROUTE), 10s);
  // Unset before the checks, so that a failing one cannot leave the proxy in place for later
  // requests.
  unsetenv("http_proxy");
  EXPECT_EQ(outcome(proxied), FULL);
  const auto requests = service.requests();
  // Two requests from the redirected login, the route and then /moved, and one from the proxied
  // login.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/moved");
  EXPECT_EQ(requests[2].target, "http://corvanta.invalid" + std::string(ROUTE));
}

TEST(LoginTransport, ReportsTheClientsDescriptionOfEachFailure) {
  FakeHttpService looping([](const RecordedRequest& request) {
    // Each answer adds an x to the target, so every hop leads to a new address and the chain ends
    // only at the client's limit.
    return CannedAnswer{302, "Found", "", "Location: " + request.target + "x\r\n"};
  });
  FakeHttpService to_file([](const RecordedRequest&) {
    return CannedAnswer{302, "Found", "", "Location: file:///etc/passwd\r\n"};
  });
  FakeHttpService silent([](const RecordedRequest&) {
    CannedAnswer answer;
    answer.never_answer = true;
    return answer;
  });
  // A port that was just free: nothing listens there.
  std::string closed_url;
  {
    FakeHttpService gone([](const RecordedRequest&) { return CannedAnswer{}; });
    closed_url = gone.base_url() + std::string(ROUTE);
  }
  // A connection that cannot be made is reported with its URL, the other failures with libcurl's
  // own text. The file scheme is refused both as the first address and as the target of a
  // redirect.
  const std::pair<std::string, std::string> cases[] = {
      {closed_url, "error sending request for url (" + closed_url + ")"},
      {"http://127.0.0.1:0" + std::string(ROUTE),
       "error sending request for url (http://127.0.0.1:0" + std::string(ROUTE) + ")"},
      {looping.base_url() + std::string(ROUTE), "Number of redirects hit maximum amount"},
      {to_file.base_url() + std::string(ROUTE), "Unsupported protocol"},
      {silent.base_url() + std::string(ROUTE), "Timeout was reached"},
      {"file:///etc/passwd", "Unsupported protocol"},
  };
  for (const auto& [url, error] : cases) {
    // The silent service lets the call end only through this limit, so the limit is also the time
    // that row takes.
    const auto result = login_user({"u", "p"}, url, 500ms);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error(), error) << url;
  }
  // The first request and ten redirects, then libcurl stops.
  EXPECT_EQ(looping.requests().size(), 11u);
  EXPECT_EQ(to_file.requests().size(), 1u);
}

TEST(LoginRedirects, OnlyWithinTheSameHostAndNeverOutOfHttps) {
  struct Case {
    std::string from, to;
    long status;
    std::string error;  // "" when the redirect may be followed
  };
  const std::string from = "https://corvanta.com/wp-json/tovrin-auth/v1/me";
  const std::string refused = "Refused to follow a redirect to ";
  const Case cases[] = {
      {from, "https://corvanta.com/index.php?rest_route=/me", 301, ""},
      {from, "https://CORVANTA.com:443/me", 302, ""},
      {from, "https://corvanta.com/me", 303, ""},
      {"http://127.0.0.1:8080/me", "http://127.0.0.1:8080/moved", 302, ""},
      {from, "http://corvanta.com/me", 301, refused + "http://corvanta.com/me: it leaves https"},
      {from, "https://evil.example/me", 302,
       refused + "https://evil.example/me: it goes to another host"},
      {from, "https://corvanta.com:8443/me", 302,
       refused + "https://corvanta.com:8443/me: it goes to another host"},
      {"http://127.0.0.1:8080/me", "http://localhost:8080/me", 302,
       refused + "http://localhost:8080/me: it goes to another host"},
      {from, "https://corvanta.com/me", 307,
       refused + "https://corvanta.com/me: it would send the password again"},
      {from, "https://corvanta.com/me", 308,
       refused + "https://corvanta.com/me: it would send the password again"},
      {from, "file:///etc/passwd", 302, "Unsupported protocol"},
      {from, "ftp://corvanta.com/me", 302, "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    const auto judged = check_login_redirect(c.from, c.to, c.status);
    EXPECT_EQ(judged ? std::string() : judged.error(), c.error) << c.to << " " << c.status;
  }
}

// Through a real exchange: a 307 or 308 is not followed, so the password is
// sent once; a redirect to another service is not followed at all.
TEST(LoginRedirects, ThePasswordIsSentOnceAndNeverToAnotherHost) {
  // Would answer with a successful login, so a followed redirect would show in the result as well
  // as in the list of requests.
  FakeHttpService other([](const RecordedRequest&) { return CannedAnswer{200, "OK", FULL, ""}; });
  for (const int status : {307, 308}) {
    FakeHttpService service([status](const RecordedRequest& request) {
      // Here too the target would succeed; a client that followed the 307 or 308 would fail the
      // assertion below.
      if (request.target == "/moved") return CannedAnswer{200, "OK", FULL, ""};
      return CannedAnswer{status, "Redirect", "", "Location: /moved\r\n"};
    });
    const std::string url = service.base_url() + std::string(ROUTE);
    const auto result = login_user({"u", "secret"}, url, 10s);
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error(), "Refused to follow a redirect to " + service.base_url() +
                                  "/moved: it would send the password again");
    // The single request is the proof that the password left only once; the error text alone would
    // not show it.
    ASSERT_EQ(service.requests().size(), 1u);
  }

  const std::string elsewhere = other.base_url() + "/steal";
  FakeHttpService away([&](const RecordedRequest&) {
    return CannedAnswer{302, "Found", "", "Location: " + elsewhere + "\r\n"};
  });
  const auto result = login_user({"u", "secret"}, away.base_url() + std::string(ROUTE), 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Refused to follow a redirect to " + elsewhere + ": it goes to another host");
  // The refusal must come before any contact: even a request without the password would be
  // recorded here.
  EXPECT_TRUE(other.requests().empty());

  // An allowed 303 goes on as a GET without the body or its content type.
  FakeHttpService see_other([](const RecordedRequest& request) {
    if (request.target == "/done") return CannedAnswer{200, "OK", FULL, ""};
    return CannedAnswer{303, "See Other", "", "Location: /done\r\n"};
  });
  EXPECT_EQ(outcome(login_user({"u", "secret"}, see_other.base_url() + std::string(ROUTE), 10s)),
            FULL);
  const auto requests = see_other.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  // A content type would describe a body that is no longer sent.
  for (const auto& [name, value] : requests[1].headers) EXPECT_NE(name, "content-type");
}

// The answer is read up to a bound; one just within it is read whole.
TEST(LoginAnswers, AnAnswerLargerThanTheBoundIsRefused) {
  // One byte past the bound, 1048577 in all, is the smallest answer that must be refused.
  const std::string big(MAX_LOGIN_ANSWER_BYTES + 1, 'x');
  FakeHttpService service([&](const RecordedRequest& request) {
    if (request.target == "/fits") {
      // Exactly the bound. Spaces alone are not a JSON value, so the 401 falls back to its status
      // text; getting that text instead of the size error shows that the body was accepted.
      return CannedAnswer{401, "Unauthorized", std::string(MAX_LOGIN_ANSWER_BYTES, ' '), ""};
    }
    return CannedAnswer{200, "OK", big, ""};
  });
  const auto result = login_user({"u", "p"}, service.base_url() + std::string(ROUTE), 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The service's answer is larger than 1048576 bytes");
  const auto fits = login_user({"u", "p"}, service.base_url() + "/fits", 10s);
  EXPECT_EQ(fits.error(), "Authentication failed with HTTP code 401 Unauthorized");
}

// An HTTPS service whose certificate no public authority signed.
class SelfSignedService {
 public:
  // Writes a key and a certificate into a fresh directory, starts openssl as the server and learns
  // its port from its output. If a command fails or the expected line does not come, port_ stays
  // 0, which the test must check before it connects.
  SelfSignedService() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/hollin-tls.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string key = (dir_ / "key.pem").string();
    const std::string cert = (dir_ / "cert.pem").string();
    const gchar* make[] = {"openssl", "req",     "-x509",     "-newkey",       "rsa:2048",
                           "-nodes",  "-keyout", key.c_str(), "-out",          cert.c_str(),
                           "-days",   "1",       "-subj",     "/CN=127.0.0.1", nullptr};
    // Starts as a failure: when openssl cannot be started at all, the spawn leaves the status
    // unset.
    gint status = 1;
    g_spawn_sync(nullptr, const_cast<gchar**>(make), nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL),
                 nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    if (status != 0) return;
    // Port 0 lets the system choose a free one, so parallel runs do not collide. With -naccept 1
    // the server takes one connection and then ends.
    const gchar* serve[] = {"openssl", "s_server",  "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                            "-key",    key.c_str(), "-www",    "-naccept",    "1",     nullptr};
    gint out = -1;
    // DO_NOT_REAP_CHILD leaves the exit status to the waitpid in the destructor.
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(serve), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr)) {
      return;
    }
    // "ACCEPT 127.0.0.1:<port>" once it listens; read at most a few lines.
    FILE* stream = fdopen(out, "r");
    char line[256];
    for (int i = 0; i < 5 && stream != nullptr && fgets(line, sizeof line, stream); ++i) {
      const std::string text = line;
      if (text.starts_with("ACCEPT 127.0.0.1:")) {
        // The prefix is 17 characters: 7 for "ACCEPT ", 9 for the address and 1 for the colon.
        // stoi stops at the line's end.
        port_ = std::stoi(text.substr(17));
        break;
      }
    }
    // Kept open until the destructor: with the read end closed, the server's next write to its
    // output could end it by SIGPIPE.
    stream_ = stream;
  }
  ~SelfSignedService() {
    // Only a started child is signalled, since kill with pid 0 would reach the test's whole
    // process group. The wait ensures that the server has gone before its files are removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stream_ != nullptr) fclose(stream_);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  GPid pid_ = 0;
  FILE* stream_ = nullptr;
  int port_ = 0;
};

TEST(LoginTransport, RefusesACertificateThatIsNotTrusted) {
  SelfSignedService service;
  ASSERT_GT(service.port(), 0);
  const auto result = login_user(
      {"u", "p"}, "https://127.0.0.1:" + std::to_string(service.port()) + std::string(ROUTE), 10s);
  ASSERT_FALSE(result.has_value());
  // This is libcurl's text for a peer that fails verification, so the server was reached and the
  // TLS handshake is what failed; a closed port would give a different error.
  EXPECT_EQ(result.error(), "SSL peer certificate or SSH remote key was not OK");
}

}  // namespace
}  // namespace hollin
