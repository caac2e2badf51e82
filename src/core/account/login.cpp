#include "core/account/login.h"

#include <new>

#include "core/support/http.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

size_t collect_body(char* data, size_t size, size_t count, void* target) noexcept {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
}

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
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded() && json.is_object()) {
    if (auto message = json.find("message"); message != json.end()) {
      if (message->is_string()) return std::unexpected(message->get<std::string>());
      return std::unexpected(std::string("Authentication failed"));
    }
  }
  return std::unexpected("Authentication failed with HTTP code " + http::status_text(status));
}

std::expected<LoginResponse, std::string> login_user(const LoginPayload& payload,
                                                     const std::string& url,
                                                     std::chrono::milliseconds time_limit) {
  http::CurlHandle curl = http::make_handle();
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  CURL* c = curl.get();

  const std::string request_body = to_compact(to_json(payload));
  // Our one header; the empty "Expect:" keeps libcurl from adding its own.
  http::HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers || curl_slist_append(headers.get(), "Expect:") == nullptr) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  }
  std::string response_body;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response_body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    if (is_unreachable(code)) return std::unexpected("error sending request for url (" + url + ")");
    return std::unexpected(std::string(curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return interpret_login_answer(status, response_body);
}

}  // namespace hollin
