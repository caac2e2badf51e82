#pragma once
// Strict standard Base64 (RFC 4648 section 4): the standard alphabet only,
// canonical "=" padding required, no white space or other bytes inside, and
// the unused bits of the last symbol zero.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace hollin::base64 {

// Bytes needed to decode `encoded_size` characters (an upper bound).
constexpr std::size_t max_decoded_size(std::size_t encoded_size) {
  return encoded_size / 4 * 3 + 3;
}

// Decodes `in` into `out` (at least max_decoded_size(in.size()) bytes) and
// returns the number of bytes written. Errors name the fault:
//   "Invalid symbol 10, offset 4."       a byte outside the alphabet (or "=" inside)
//   "Invalid input length."              a lone symbol in the last group
//   "Invalid padding"                    missing, excess or misplaced "="
//   "Invalid last symbol 66, offset 2."  the last symbol has non-zero unused bits
std::expected<std::size_t, std::string> decode_into(std::string_view in, char* out);

std::expected<std::string, std::string> decode(std::string_view in);

std::string encode(std::string_view bytes);

}  // namespace hollin::base64
