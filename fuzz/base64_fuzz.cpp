// Base64 decoding of arbitrary bytes: never writes past max_decoded_size,
// every rejection names its fault, and the strict decoder accepts exactly the
// canonical encodings (decode then encode gives the input back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/printing/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A buffer of exactly the advertised bound, so AddressSanitizer sees any
  // write past it.
  const std::size_t bound = hollin::base64::max_decoded_size(text.size());
  auto out = std::make_unique<char[]>(bound);
  auto written = hollin::base64::decode_into(text, out.get());
  auto decoded = hollin::base64::decode(text);
  if (written.has_value() != decoded.has_value()) std::abort();
  if (!decoded) {
    if (decoded.error().empty() || decoded.error() != written.error()) std::abort();
  } else {
    if (*written > bound || decoded->size() != *written) std::abort();
    if (std::string_view(out.get(), *written) != *decoded) std::abort();
    if (hollin::base64::encode(*decoded) != text) std::abort();
  }

  // The other direction: any bytes encode to text that decodes back.
  auto round = hollin::base64::decode(hollin::base64::encode(text));
  if (!round || *round != text) std::abort();
  return 0;
}
