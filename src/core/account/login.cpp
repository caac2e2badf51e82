/*
 * Sends the sign-in payload as a POST through libcurl and turns the final answer into a
 * LoginResponse or an error text. login_user runs one transfer per loop turn, with collect_body
 * gathering the bytes under a size limit. Each redirect goes through check_login_redirect before
 * the same handle is used for the next request. The first answer that is not a redirect goes to
 * interpret_login_answer.
 */
#include "core/account/login.h"

#include <glib.h>

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/support/http.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// The flag tells an oversized answer from other write failures, which look the same in libcurl's
// result code.
struct Answer {
  std::string body;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* target) noexcept {
  auto* answer = static_cast<Answer*>(target);
  const size_t n = size * count;
  // The stored body never exceeds the limit: exactly 1048576 bytes are accepted, and a block that
  // would bring one more is refused whole.
  if (answer->body.size() + n > MAX_LOGIN_ANSWER_BYTES) {
    answer->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    answer->body.append(data, n);
    return n;
  } catch (...) {
    // An exception must not pass through libcurl's C code. Returning 0 ends the transfer, and
    // login_user then reports libcurl's own error text.
    return 0;
  }
}

struct UrlParts {
  std::string scheme, host, port;
};

// Scheme, host (lower case) and port (the scheme's default when none is
// given) of an absolute address; nullopt when libcurl cannot read it.
std::optional<UrlParts> url_parts(const std::string& text) {
  auto lib = http::load_curl();
  if (!lib) return std::nullopt;
  const http::CurlFunctions& f = **lib;
  http::CurlUrl url(f.curl_url());
  // Schemes libcurl does not support are still parsed, so that check_login_redirect can judge them
  // by name.
  if (!url || f.curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  const std::pair<CURLUPart, std::string*> wanted[] = {{CURLUPART_SCHEME, &parts.scheme},
                                                       {CURLUPART_HOST, &parts.host}};
  // Strings from curl_url_get belong to the caller, so each is copied and then given back to
  // curl_free.
  for (const auto& [part, out] : wanted) {
    char* value = nullptr;
    if (f.curl_url_get(url.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
    *out = value;
    f.curl_free(value);
  }
  char* port = nullptr;
  // A scheme without a known default port is no failure here; the port just stays empty.
  if (f.curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts.port = port;
    f.curl_free(port);
  }
  // Scheme and host ignore case, so lowering both lets the callers compare them as plain strings.
  for (auto* text_part : {&parts.scheme, &parts.host}) {
    for (char& c : *text_part) c = static_cast<char>(g_ascii_tolower(c));
  }
  return parts;
}

// These failures happen before any connection stands, and login_user gives them one common text
// that names the address. Others, such as a timeout, keep libcurl's description.
bool is_unreachable(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_COULDNT_CONNECT;
}

}  // namespace

std::expected<LoginResponse, std::string> interpret_login_answer(long status,
                                                                 std::string_view body) {
  const std::string text = utf8_lossy(body);
  if (status >= 200 && status <= 299) {
    auto json = parse_strict(text);
    if (!json) return std::unexpected("Failed to parse response: " + json.error());
    auto response = login_response_from_json(*json);
    if (!response) return std::unexpected("Failed to parse response: " + response.error());
    return std::move(*response);
  }
  // An error body may well be an HTML page, so this parse yields a discarded value instead of
  // throwing.
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded() && json.is_object()) {
    if (auto message = json.find("message"); message != json.end()) {
      // An empty message would leave the user with a blank error.
      if (message->is_string() && !message->get_ref<const std::string&>().empty()) {
        return std::unexpected(message->get<std::string>());
      }
      // A message that is empty or not a string ends here, without the status: {"message":""}
      // gives "Authentication failed", while {} reaches the text with the HTTP code below.
      return std::unexpected(std::string("Authentication failed"));
    }
  }
  return std::unexpected("Authentication failed with HTTP code " + http::status_text(status));
}

std::expected<void, std::string> check_login_redirect(const std::string& from,
                                                      const std::string& to, long status) {
  const std::string refused = "Refused to follow a redirect to " + to + ": ";
  const auto origin = url_parts(from);
  const auto target = url_parts(to);
  // Other protocols are libcurl's to refuse, with its own words.
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    return std::unexpected(http::error_text(CURLE_UNSUPPORTED_PROTOCOL));
  }
  // An origin that cannot be read is refused here too, as there is nothing to compare the target
  // with. Going from http to https passes this test.
  if (!origin || (origin->scheme == "https" && target->scheme != "https")) {
    return std::unexpected(refused + "it leaves https");
  }
  if (origin->host != target->host || origin->port != target->port) {
    return std::unexpected(refused + "it goes to another host");
  }
  // These statuses ask for the same method and body again. The status alone decides, so they are
  // refused even on a later hop that is already a GET.
  if (status == 307 || status == 308) {
    return std::unexpected(refused + "it would send the password again");
  }
  return {};
}

std::expected<LoginResponse, std::string> login_user(const LoginPayload& payload,
                                                     const std::string& url,
                                                     std::chrono::milliseconds time_limit) {
  auto handle = http::make_handle();
  if (!handle) return std::unexpected(handle.error());
  const http::CurlFunctions& f = http::curl();
  CURL* c = handle->get();

  // libcurl keeps only a pointer to the POST data, so this string has to outlive the transfer.
  const std::string request_body = to_compact(to_json(payload));
  // Our one header; the empty "Expect:" keeps libcurl from adding its own.
  http::HeaderList headers(f.curl_slist_append(nullptr, "Content-Type: application/json"));
  // Appending to a list that is not empty returns the same head, so the result is only tested; on
  // failure the headers object still owns the list.
  if (!headers || f.curl_slist_append(headers.get(), "Expect:") == nullptr) {
    return std::unexpected(std::string(f.curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  Answer answer;

  // Redirects are judged here, one by one: libcurl would send the password
  // again on 307/308 and follow https to http or to any host.
  f.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  f.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  f.curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_body.c_str());
  f.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
  f.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  f.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  f.curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // This stops an answer whose announced length is already too large; collect_body guards the ones
  // that announce none.
  f.curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_LOGIN_ANSWER_BYTES));
  // The limit holds for each transfer, so every followed redirect starts with the full time again.
  f.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));

  std::string current = url;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    // The bodies of redirect answers must not add up. The object stays at the same address, so the
    // pointer given to CURLOPT_WRITEDATA remains valid.
    answer = Answer{};
    const CURLcode code = f.curl_easy_perform(c);
    // Checked before the general error case, since stopping in collect_body also shows up as a
    // failed transfer.
    if (answer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected("The service's answer is larger than " +
                             std::to_string(MAX_LOGIN_ANSWER_BYTES) + " bytes");
    }
    if (code != CURLE_OK) {
      if (is_unreachable(code)) {
        return std::unexpected("error sending request for url (" + current + ")");
      }
      return std::unexpected(std::string(f.curl_easy_strerror(code)));
    }
    f.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    f.curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // A 3xx answer without a redirect address, such as 304, is final and becomes an error in
    // interpret_login_answer.
    if (status < 300 || status > 399 || location == nullptr) break;
    // libcurl owns the address it returned, so it is copied before the handle is used again. It is
    // already absolute, as check_login_redirect needs.
    const std::string next = location;
    // The count starts at 0, so ten redirects are followed and the eleventh is an error, after at
    // most eleven requests.
    if (redirects == MAX_LOGIN_REDIRECTS) {
      return std::unexpected(std::string(f.curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
    }
    // Each hop is compared with the one before it; as host and port must match every time, the
    // whole chain stays on the first host.
    if (auto allowed = check_login_redirect(current, next, status); !allowed) {
      return std::unexpected(allowed.error());
    }
    // As a browser does for 301, 302 and 303: the next request is a GET,
    // without the body or its content type.
    current = next;
    f.curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    f.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    f.curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  }
  return interpret_login_answer(status, answer.body);
}

}  // namespace hollin
