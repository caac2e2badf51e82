#pragma once
// Strict standard Base64 (RFC 4648 section 4): the standard alphabet only,
// canonical "=" padding required, no white space or other bytes inside, and
// the unused bits of the last symbol zero.
#include <cstddef>
#include <expected>
#include <functional>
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

// What decode_pieces hands over at a time unless told otherwise: small
// enough to stay in the cache, large enough that a file write per piece costs
// little.
inline constexpr std::size_t PIECE_BYTES = 192 * 1024;

// Decodes `in` with the checks and error texts of decode(), handing the bytes
// to `sink` in pieces instead of one buffer: every piece but the last holds
// exactly `piece_bytes` rounded down to a multiple of three (at least three);
// the last piece (possibly empty, always handed over on success) holds the
// rest, so a result shorter than one piece arrives whole. Pieces already
// handed over stay valid decoded bytes even when a later fault ends the
// decoding with an error. Returns the number of bytes decoded.
std::expected<std::size_t, std::string> decode_pieces(
    std::string_view in, const std::function<void(std::string_view)>& sink,
    std::size_t piece_bytes = PIECE_BYTES);

std::string encode(std::string_view bytes);

}  // namespace hollin::base64
