#include "core/printing/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hollin::base64 {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(std::endian::native == std::endian::little, "the group tables assume little-endian");

constexpr std::uint32_t BAD = 0x01FFFFFF;

constexpr int symbol_value(unsigned char c) {
  auto pos = ALPHABET.find(static_cast<char>(c));
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Four tables, one per position in a group of four symbols, each holding the
// symbol's bits already placed in the three output bytes (little-endian
// order). An invalid symbol sets the top byte, so one test per group finds it.
using Table = std::array<std::uint32_t, 256>;

constexpr Table make_table(int position) {
  Table table{};
  for (int c = 0; c < 256; ++c) {
    int v = symbol_value(static_cast<unsigned char>(c));
    if (v < 0) {
      table[c] = BAD;
      continue;
    }
    auto u = static_cast<std::uint32_t>(v);
    switch (position) {
      case 0:
        table[c] = u << 2;
        break;
      case 1:
        table[c] = (u >> 4) | ((u & 0x0F) << 12);
        break;
      case 2:
        table[c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
        break;
      default:
        table[c] = u << 16;
        break;
    }
  }
  return table;
}

constexpr Table D0 = make_table(0);
constexpr Table D1 = make_table(1);
constexpr Table D2 = make_table(2);
constexpr Table D3 = make_table(3);

inline std::uint32_t group(const unsigned char* p) {
  return D0[p[0]] | D1[p[1]] | D2[p[2]] | D3[p[3]];
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// The first byte of in[from, to) that is outside the alphabet.
std::size_t first_invalid(std::string_view in, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (symbol_value(static_cast<unsigned char>(in[i])) < 0) return i;
  }
  return to;
}

#if defined(__x86_64__)
// Sixteen symbols per step with SSSE3 byte shuffles (the method of Muła and
// Lemire): classify each byte by its nibbles, map the alphabet onto 0..63,
// pack 16 six-bit values into 12 bytes. Stops at the first block with a byte
// outside the alphabet and leaves it to the scalar loop, which finds it.
// Each store writes 16 bytes of which 12 count, so the caller keeps at least
// one more group after the last block. Returns the groups decoded.
__attribute__((target("ssse3"))) std::size_t decode_blocks_ssse3(const unsigned char* src,
                                                                 unsigned char* dst,
                                                                 std::size_t groups) {
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8(0x2F);
  const __m128i pack_pairs = _mm_set1_epi32(0x01400140);
  const __m128i pack_quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  while (done + 5 <= groups) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * done));
    __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    __m128i lo_nibbles = _mm_and_si128(in, nibble);
    __m128i lo = _mm_shuffle_epi8(lut_lo, lo_nibbles);
    __m128i hi = _mm_shuffle_epi8(lut_hi, hi_nibbles);
    __m128i clean = _mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128());
    if (_mm_movemask_epi8(clean) != 0xFFFF) break;
    __m128i is_slash = _mm_cmpeq_epi8(in, slash);
    __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(is_slash, hi_nibbles));
    __m128i values = _mm_add_epi8(in, roll);
    __m128i pairs = _mm_maddubs_epi16(values, pack_pairs);
    __m128i quads = _mm_madd_epi16(pairs, pack_quads);
    __m128i out = _mm_shuffle_epi8(quads, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * done), out);
    done += 4;
  }
  return done;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

// Where the padding starts and how many full groups of four symbols precede
// the last, partial one.
struct Layout {
  std::size_t pad;   // "=" at the end
  std::size_t body;  // symbols before them
  std::size_t full;  // complete groups in the body
};

Layout layout_of(std::string_view in) {
  const std::size_t n = in.size();
  std::size_t pad = 0;
  while (pad < n && in[n - 1 - pad] == '=') ++pad;
  return {pad, n - pad, (n - pad) / 4};
}

// Decodes the full groups [first, first + count) of `in` into `dst`, three
// bytes each; `dst` has room for 16 bytes more than that (the vector store's
// overhang). An error names the first byte outside the alphabet by its
// offset in the whole of `in`.
std::expected<void, std::string> decode_groups(std::string_view in, std::size_t first,
                                               std::size_t count, unsigned char* dst) {
  const auto* src = reinterpret_cast<const unsigned char*>(in.data()) + 4 * first;

  // Vector blocks where the CPU has them, then the table loop, in which all
  // groups but the last write four bytes (the fourth is overwritten by the
  // next group) and the last one exactly three.
  std::size_t g = 0;
#if defined(__x86_64__)
  if (has_ssse3()) g = decode_blocks_ssse3(src, dst, count);
#endif
  const std::size_t checked = g;  // groups already known to be valid
  std::uint32_t bad = 0;
  for (; g + 1 < count; ++g) {
    std::uint32_t x = group(src + 4 * g);
    bad |= x;
    std::memcpy(dst + 3 * g, &x, 4);
  }
  if (g < count) {
    std::uint32_t x = group(src + 4 * g);
    bad |= x;
    dst[3 * g] = static_cast<unsigned char>(x);
    dst[3 * g + 1] = static_cast<unsigned char>(x >> 8);
    dst[3 * g + 2] = static_cast<unsigned char>(x >> 16);
  }
  if ((bad >> 24) != 0) {
    std::size_t at = first_invalid(in, 4 * (first + checked), 4 * (first + count));
    return std::unexpected(invalid_symbol(static_cast<unsigned char>(in[at]), at));
  }
  return {};
}

// Checks everything after the full groups (the partial group and the
// padding) and decodes the partial group into `dst`: 0, 1 or 2 bytes.
std::expected<std::size_t, std::string> decode_tail(std::string_view in, const Layout& layout,
                                                    unsigned char* dst) {
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t tail = layout.body % 4;
  if (std::size_t at = first_invalid(in, 4 * layout.full, layout.body); at < layout.body) {
    return std::unexpected(invalid_symbol(src[at], at));
  }
  if (tail == 1) return std::unexpected(std::string("Invalid input length."));
  if (in.size() % 4 != 0 || layout.pad > 2) return std::unexpected(std::string("Invalid padding"));
  if (tail == 0) return 0;

  const unsigned char* t = src + 4 * layout.full;
  auto v0 = static_cast<std::uint32_t>(symbol_value(t[0]));
  auto v1 = static_cast<std::uint32_t>(symbol_value(t[1]));
  const std::size_t last = 4 * layout.full + tail - 1;
  auto invalid_last = [&] {
    return std::unexpected("Invalid last symbol " + std::to_string(src[last]) + ", offset " +
                           std::to_string(last) + ".");
  };
  if (tail == 2) {
    if ((v1 & 0x0F) != 0) return invalid_last();
    dst[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
    return 1;
  }
  auto v2 = static_cast<std::uint32_t>(symbol_value(t[2]));
  if ((v2 & 0x03) != 0) return invalid_last();
  dst[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
  dst[1] = static_cast<unsigned char>(((v1 & 0x0F) << 4) | (v2 >> 2));
  return 2;
}

}  // namespace

std::expected<std::size_t, std::string> decode_into(std::string_view in, char* out) {
  const Layout layout = layout_of(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  if (auto groups = decode_groups(in, 0, layout.full, dst); !groups) {
    return std::unexpected(std::move(groups.error()));
  }
  auto tail = decode_tail(in, layout, dst + 3 * layout.full);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return 3 * layout.full + *tail;
}

std::expected<std::size_t, std::string> decode_pieces(
    std::string_view in, const std::function<void(std::string_view)>& sink,
    std::size_t piece_bytes) {
  const Layout layout = layout_of(in);
  const std::size_t per_piece = std::max<std::size_t>(1, piece_bytes / 3);
  // Room for a piece, the partial group's two bytes and the vector overhang.
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(3 * per_piece + 2 + 16);
  std::size_t total = 0;
  std::size_t done = 0;
  do {
    const std::size_t count = std::min(per_piece, layout.full - done);
    if (auto groups = decode_groups(in, done, count, buffer.get()); !groups) {
      return std::unexpected(std::move(groups.error()));
    }
    std::size_t size = 3 * count;
    done += count;
    if (done == layout.full) {
      // The end of the text rides with the last piece, so a short document
      // arrives whole and nothing is handed over before the end is checked.
      auto tail = decode_tail(in, layout, buffer.get() + size);
      if (!tail) return std::unexpected(std::move(tail.error()));
      size += *tail;
    }
    sink(std::string_view(reinterpret_cast<const char*>(buffer.get()), size));
    total += size;
  } while (done < layout.full);
  return total;
}

std::expected<std::string, std::string> decode(std::string_view in) {
  std::string out;
  std::expected<std::size_t, std::string> result;
  out.resize_and_overwrite(max_decoded_size(in.size()), [&](char* buffer, std::size_t) {
    result = decode_into(in, buffer);
    return result ? *result : 0;
  });
  if (!result) return std::unexpected(std::move(result.error()));
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace hollin::base64
