/*
 * Decodes URL text in a single pass and splits form queries into pairs. Malformed input is kept or
 * repaired, never reported as an error.
 */
#include "core/account/form_query.h"

#include <algorithm>

#include "core/support/utf8.h"

namespace hollin {
namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string decode_form_part(std::string_view part) {
  std::string spaced(part);
  // Plus signs go first: "a+b%2B" becomes "a b+", while the other order would turn the escaped
  // plus into a space. UTF-8 is repaired last, when the escaped bytes of a character stand
  // together.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skipping both digits keeps decoded text from being read again: "%2541" gives "%41", not
      // "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view sequence = query.substr(start, end - start);
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    // Once the last sequence is done this passes query.size(), which ends the loop.
    start = end + 1;
  }
  return pairs;
}

}  // namespace hollin
