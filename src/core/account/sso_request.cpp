#include "core/account/sso_request.h"

#include <vector>

#include "core/account/form_query.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

constexpr std::string_view BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Length: 15\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Invalid request";

constexpr std::string_view SUCCESS_PAGE = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Corvanta Login Success</title>
<style>
body {
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
  display: flex;
  justify-content: center;
  align-items: center;
  height: 100vh;
  margin: 0;
  background: #f8fafc;
  color: #1e293b;
}
.card {
  background: white;
  padding: 40px;
  border-radius: 16px;
  box-shadow: 0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1);
  text-align: center;
  width: 100%;
  max-width: 400px;
}
h1 {
  color: #10b981;
  font-size: 24px;
  margin-bottom: 16px;
}
p {
  color: #64748b;
  font-size: 14px;
  line-height: 1.6;
}
</style>
</head>
<body>
<div class="card">
<h1>✓ Authenticated Successfully</h1>
<p>Your Corvanta Desktop App is now connected. You can close this browser tab and return to the application.</p>
</div>
</body>
</html>)html";

// The request line is split at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_utf8_at(text, pos, c);
    const bool space = is_unicode_space(c);
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// A host of a special URL that the URL standard refuses: empty, holding a
// forbidden domain code point once percent-decoded, ending in a number that
// is not a valid IPv4 address (the host always starts with "localhost", so
// it never is one), or holding a replacement character, which IDNA refuses.
bool is_valid_host(std::string_view raw) {
  if (raw.empty()) return false;
  const std::string host = utf8_lossy(percent_decode(raw));
  if (host.find("\xEF\xBF\xBD") != std::string::npos) return false;
  for (char ch : host) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return false;
  }
  std::string_view labels = host;
  if (labels.ends_with('.')) labels.remove_suffix(1);
  const std::string_view last = labels.substr(labels.rfind('.') + 1);
  if (last.empty()) return true;
  const bool all_digits = last.find_first_not_of("0123456789") == std::string_view::npos;
  const bool hex = (last.starts_with("0x") || last.starts_with("0X")) &&
                   last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
  return !(all_digits || hex);
}

bool is_valid_port(std::string_view port) {
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::size_t first = port.find_first_not_of('0');
  if (first == std::string_view::npos) return true;  // empty or zeros only
  port.remove_prefix(first);
  return port.size() < 5 || (port.size() == 5 && port <= "65535");
}

}  // namespace

Json to_json(const SsoSuccessPayload& payload) {
  Json json = Json::object();
  json["client_id"] = payload.client_id;
  json["socket_token"] = payload.socket_token;
  return json;
}

// Only the parts of URL parsing that can fail or that move the query are
// done here: the authority ends at '/', '?', '#' or '\', credentials end at
// its last '@', the query runs from the first '?' to the first '#'.
std::optional<std::string> target_query(std::string_view target) {
  std::string url = "http://localhost";
  for (char ch : target) {
    if (ch != '\t' && ch != '\n' && ch != '\r') url += ch;
  }
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.pop_back();

  std::string_view rest = std::string_view(url).substr(7);
  const std::size_t authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!is_valid_port(authority.substr(colon + 1))) return std::nullopt;
  }
  if (!is_valid_host(host)) return std::nullopt;

  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::string();
  return std::string(rest.substr(question + 1));
}

std::optional<SsoSuccessPayload> judge_sso_request(std::string_view received) {
  const std::string text = utf8_lossy(received);
  std::string_view line = text;
  if (const std::size_t newline = line.find('\n'); newline != std::string_view::npos) {
    line = line.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const std::vector<std::string_view> pieces = split_white_space(line);
  if (pieces.size() < 2) return std::nullopt;
  const std::optional<std::string> query = target_query(pieces[1]);
  if (!query) return std::nullopt;

  // GUri (and other strict parsers) refuse queries that browsers send and
  // the form encoding allows ("a&&b", "%zz", "%FF"), so the split is our own.
  SsoSuccessPayload payload;
  for (auto& [name, value] : parse_form_urlencoded(*query)) {
    if (name == "client_id") payload.client_id = std::move(value);
    if (name == "token") payload.socket_token = std::move(value);
  }
  if (payload.client_id.empty() || payload.socket_token.empty()) return std::nullopt;
  return payload;
}

const std::string& sso_success_answer() {
  static const std::string answer =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=UTF-8\r\n"
      "Content-Length: " +
      std::to_string(SUCCESS_PAGE.size()) +
      "\r\n"
      "Connection: close\r\n"
      "\r\n" +
      std::string(SUCCESS_PAGE);
  return answer;
}

std::string_view sso_bad_request_answer() { return BAD_REQUEST; }

}  // namespace hollin
