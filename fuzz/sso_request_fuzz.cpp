// The sign-in listener's judging of arbitrary bytes: never crashes, and a
// payload it accepts holds two non-empty, valid UTF-8 values. The target's
// query never carries the fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/account/form_query.h"
#include "core/account/sso_request.h"
#include "core/support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = hollin::utf8_lossy(bytes);
  if (hollin::utf8_lossy(text) != text) std::abort();
  for (const auto& [name, value] : hollin::parse_form_urlencoded(bytes)) {
    if (hollin::utf8_lossy(name) != name || hollin::utf8_lossy(value) != value) std::abort();
  }
  if (auto query = hollin::target_query(bytes); query && query->find('#') != std::string::npos) {
    std::abort();
  }
  if (auto payload = hollin::judge_sso_request(bytes)) {
    if (payload->client_id.empty() || payload->socket_token.empty()) std::abort();
    if (hollin::utf8_lossy(payload->client_id) != payload->client_id) std::abort();
    if (hollin::utf8_lossy(payload->socket_token) != payload->socket_token) std::abort();
  }
  return 0;
}
