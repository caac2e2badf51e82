/*
 * Checks, without sockets, how the text of a request becomes a sign-in or a refusal. target_query
 * takes the request target apart as the tail of an http URL; judge_sso_request is given everything
 * received and returns a payload or nothing. The remaining tests pin down the two answers sent
 * back and the JSON form of the payload.
 */
#include "core/account/sso_request.h"

#include <gtest/gtest.h>

#include <optional>

namespace hollin {
namespace {

struct TargetCase {
  const char* target;
  // An empty query belongs to a valid URL without parameters; nullopt means the URL cannot be
  // parsed.
  std::optional<std::string> query;
};

TEST(TargetQuery, FindsTheQueryOrRefusesAnInvalidUrl) {
  // The target is put straight after the host, so without a leading slash it can run into it:
  // "@other/" turns localhost into user information. ":99999" is refused as a port above 65535,
  // and ".5" because a host whose last label is a number must be a valid IPv4 address.
  const TargetCase cases[] = {
      {"/", ""},
      {"/?a=1", "a=1"},
      {"/cb/x?a=1&b=2", "a=1&b=2"},
      {"/?a=1#frag&b=2", "a=1"},
      {"/?", ""},
      {"/?a=1?b=2", "a=1?b=2"},
      {"?a=1", "a=1"},
      {"x?a=1", "a=1"},  // host "localhostx"
      {":8080/?a=1", "a=1"},
      {"\\x?a=1", "a=1"},  // a backslash ends the host of an http URL
      {"@other/?a=1", "a=1"},
      {":99999/?a=1", std::nullopt},
      {":80x/?a=1", std::nullopt},
      {"%zz?a=1", std::nullopt},
      {"@/?a=1", std::nullopt},
      {".5/?a=1", std::nullopt},
      {".0x1f/?a=1", std::nullopt},
      {"^/?a=1", std::nullopt},
      {"\xEF\xBF\xBD/?a=1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_query(c.target), c.query) << c.target;
  }
}

struct JudgeCase {
  const char* name;
  std::string received;
  std::optional<SsoSuccessPayload> expected;
};

TEST(JudgeSsoRequest, TakesTheLastClientIdAndTokenOfTheFirstLine) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A later pair replaces an earlier one even when it has no value: in "token=t&token" the token
  // ends up empty, and an empty value is refused. Escapes that are not hexadecimal stay as they
  // are, so "%E2%9C%93%zz" becomes a check mark followed by "%zz". The garbage case needs its
  // length of 13, since its first byte is zero and the string would otherwise be empty.
  const JudgeCase cases[] = {
      {"root path", "GET /?client_id=abc&token=xyz HTTP/1.1\r\nHost: x\r\n\r\n",
       SsoSuccessPayload{"abc", "xyz"}},
      {"other path and method", "POST /done/here?token=t&client_id=c HTTP/1.1\r\n",
       SsoSuccessPayload{"c", "t"}},
      {"line feed only", "GET /?client_id=a&token=b HTTP/1.1\n", SsoSuccessPayload{"a", "b"}},
      {"no line feed at all", "GET /?client_id=a&token=b", SsoSuccessPayload{"a", "b"}},
      {"decoded values", "GET /?client_id=a+b%20c&token=%E2%9C%93%zz HTTP/1.1\r\n",
       SsoSuccessPayload{"a b c", "✓%zz"}},
      {"invalid utf-8 replaced", "GET /?client_id=%FF&token=\xFFz HTTP/1.1\r\n",
       SsoSuccessPayload{fffd, fffd + "z"}},
      {"last value wins", "GET /?client_id=1&client_id=2&token=t HTTP/1.1\r\n",
       SsoSuccessPayload{"2", "t"}},
      {"lenient pairs", "GET /?&&x&client_id=c&=&token=t&& HTTP/1.1\r\n",
       SsoSuccessPayload{"c", "t"}},
      {"runs of white space", "GET \t /?client_id=c&token=t   HTTP/1.1\r\n",
       SsoSuccessPayload{"c", "t"}},
      {"unicode white space splits", "GET\xC2\xA0/?client_id=c&token=t\r\n",
       SsoSuccessPayload{"c", "t"}},
      {"empty token", "GET /?client_id=c&token= HTTP/1.1\r\n", std::nullopt},
      {"no client_id", "GET /?token=t HTTP/1.1\r\n", std::nullopt},
      {"names are case-sensitive", "GET /?client_id=c&Token=t HTTP/1.1\r\n", std::nullopt},
      {"value emptied by a later pair", "GET /?client_id=c&token=t&token HTTP/1.1\r\n",
       std::nullopt},
      {"token after the fragment", "GET /?client_id=c#&token=t HTTP/1.1\r\n", std::nullopt},
      {"no query", "GET / HTTP/1.1\r\n", std::nullopt},
      {"query only in a header", "GET / HTTP/1.1\r\nX: /?client_id=c&token=t\r\n", std::nullopt},
      {"one piece", "GET\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"invalid url", "GET :99999/?client_id=c&token=t HTTP/1.1\r\n", std::nullopt},
      {"binary garbage", std::string("\x00\xFF\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 13),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_sso_request(c.received), c.expected) << c.name;
  }
}

TEST(SsoAnswers, BadRequestIsTheFixed82Bytes) {
  EXPECT_EQ(sso_bad_request_answer(),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
            "Invalid request");
  EXPECT_EQ(sso_bad_request_answer().size(), 82u);
}

TEST(SsoAnswers, SuccessAnswerCountsItsBodyInBytes) {
  const std::string& answer = sso_success_answer();
  const std::size_t head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // Measured in bytes: the check mark in the page takes three of them in UTF-8, so a length
  // counted in characters would be too small and a browser would lose the end of the page.
  const std::string body = answer.substr(head_end + 4);
  EXPECT_EQ(answer.substr(0, head_end + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(body.ends_with("</html>"));
  for (const char* piece :
       {"<title>Corvanta Login Success</title>", "<div class=\"card\">",
        "<h1>✓ Authenticated Successfully</h1>",
        "<p>Your Corvanta Desktop App is now connected. You can close this browser tab and "
        "return to the application.</p>",
        "font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Helvetica, Arial, "
        "sans-serif;",
        "box-shadow: 0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1);",
        "background: #f8fafc;", "color: #10b981;", "max-width: 400px;", "line-height: 1.6;"}) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece;
  }
}

TEST(SsoSuccessPayload, WritesClientIdThenSocketToken) {
  // Compares the dumped text, so the order of the keys counts too.
  EXPECT_EQ(to_json(SsoSuccessPayload{"c", "t"}).dump(), R"({"client_id":"c","socket_token":"t"})");
}

}  // namespace
}  // namespace hollin
