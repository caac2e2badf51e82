// Strict Base64 decoding of arbitrary text: never reads or writes out of
// bounds (the vector blocks store 16 bytes at a time), and whatever decodes
// re-encodes to exactly the input, so nothing non-canonical gets through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = hollin::base64::decode(text);
  if (decoded && hollin::base64::encode(*decoded) != text) std::abort();
  if (!decoded && decoded.error().empty()) std::abort();
  return 0;
}
