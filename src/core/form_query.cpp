/*
 * Splits a form-encoded query into pairs of names and values in valid UTF-8.
 * parse_form_urlencoded() cuts the text at "&" and "=" first and decodes each part afterwards, so
 * an escaped "%26" or "%3D" stays data. Bad input is not refused: broken escapes stay as written,
 * and broken UTF-8 becomes replacement characters.
 */
#include "core/form_query.h"

#include <algorithm>

namespace hollin {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Plus signs go first so that an escaped one survives: "a+b%2Bc" gives "a b+c". UTF-8 is checked
// last because one character may span several escapes, as in "%C3%A9".
std::string decode_form_part(std::string_view part) {
  std::string spaced(part);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return utf8_lossy(percent_decode(spaced));
}

}  // namespace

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
      // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence.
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
      // from 0x80 to 0xBF.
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
    // j is at least one past the lead byte, so the loop always moves on: E2 82 41 gives one
    // replacement, then "A".
    i = j;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits: "%41" gives 4 * 16 + 1 = 65, an "A", while "100%" and "%zz"
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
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
    // Empty parts are skipped, so "a=1&&b" gives ("a", "1") and ("b", "").
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      // Cut at the first "=", so "k=a=b" has the value "a=b"; without one, eq is npos and the
      // whole part is the name.
      std::string_view name = sequence.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    // After the last part this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

}  // namespace hollin
