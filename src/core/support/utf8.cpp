/*
 * Checks, repairs, trims and shortens UTF-8 text. utf8_lossy() accepts any bytes and checks each
 * sequence itself. Trimming relies on decode_utf8_at(), which does not check what it decodes, and
 * cutting looks only for continuation bytes, so both expect valid text.
 */
#include "core/support/utf8.h"

#include <glib.h>

#include <cstdint>

namespace hollin {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs pos < s.size(). The lead byte gives the length and the top bits, and each further byte
// adds six: E2 80 A8 starts as 2, becomes 0x80, then 0x2028, with length 3.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as one byte, so the loop never reads past it.
  if (pos + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  out = c;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr) != 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the first continuation byte, which
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    int continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead == 0xE0) {
      continuation = 2;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      continuation = 2;
    } else if (lead == 0xED) {
      continuation = 2;
      high = 0x9F;
    } else if (lead == 0xF0) {
      continuation = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      continuation = 3;
    } else if (lead == 0xF4) {
      continuation = 3;
      high = 0x8F;
    } else {
      // 80 to C1 and F5 to FF cannot start a sequence; each such byte gets its own replacement.
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < continuation; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(bytes[j]);
      if (byte < low || byte > high) {
        complete = false;
        break;
      }
      // The narrowed range holds for the first continuation byte alone; later ones may be anything
      // from 80 to BF.
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      // One replacement for the valid start; the offending byte is looked at
      // again as the possible start of the next sequence.
      out += REPLACEMENT;
    }
    // j is past a complete sequence or at the byte that broke it. For E2 82 41, i goes from 0 to
    // 2, giving one U+FFFD and then "A". As j is at least i + 1, the loop advances on every round.
    i = j;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, begin, c);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back from the last byte to its lead byte: for "a" followed by C2 A0, start goes from 2
    // to 1, U+00A0 is decoded and end becomes 1. Text of nothing but white space was used up by
    // the first loop, so this one does not run.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decode_utf8_at(text, start, c);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  constexpr std::string_view MARKER = "\xE2\x80\xA6";  // "…"
  if (text.size() <= max_bytes) return std::string(text);
  // The marker takes 3 bytes, so a limit of 10 leaves 7 for text. With a limit of 3 or less no
  // text is kept and the marker stands alone. text[end] is the first byte dropped; if it is a
  // continuation byte, the cut falls inside a character.
  std::size_t end = max_bytes > MARKER.size() ? max_bytes - MARKER.size() : 0;
  // Back off continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += MARKER;
  return out;
}

}  // namespace hollin
