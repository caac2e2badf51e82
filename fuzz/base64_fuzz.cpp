// Base64 decoding of arbitrary bytes: never writes past max_decoded_size,
// every rejection names its fault, the strict decoder accepts exactly the
// canonical encodings (decode then encode gives the input back), and the
// piece-by-piece decode gives the same bytes or the same error.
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

  // In pieces of a size the input picks: the same outcome, and only bytes
  // that decode() also gives were handed over before an error.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  std::string joined;
  auto pieced = hollin::base64::decode_pieces(
      text, [&](std::string_view part) { joined += part; }, piece);
  if (pieced.has_value() != decoded.has_value()) std::abort();
  if (!decoded && pieced.error() != decoded.error()) std::abort();
  if (decoded && (joined != *decoded || *pieced != decoded->size())) std::abort();

  // The other direction: any bytes encode to text that decodes back.
  auto round = hollin::base64::decode(hollin::base64::encode(text));
  if (!round || *round != text) std::abort();
  return 0;
}
