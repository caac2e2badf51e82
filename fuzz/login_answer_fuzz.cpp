// The sign-in answer rules on arbitrary status codes and bodies: never
// crash, every failure has a text, every success writes back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/account/login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = 100 + (data[0] * 256 + data[1]) % 500;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto result = hollin::interpret_login_answer(status, body);
  if (!result && result.error().empty()) std::abort();
  if (result && (status < 200 || status > 299)) std::abort();
  if (result && hollin::to_compact(hollin::to_json(*result)).empty()) std::abort();
  return 0;
}
