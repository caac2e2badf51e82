#include "core/support/console.h"

#include <cstdio>
#include <string>

#include "core/support/utf8.h"

namespace hollin {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string text = escape_controls(line);
  text += '\n';
  // One fwrite under stdio's own lock keeps lines of concurrent jobs whole.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// "\u{1b}": a character a terminal would act on, as visible text.
void append_control_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// What a terminal acts on instead of showing: C0, DEL and C1 controls (C1's
// CSI starts escape sequences on some terminals), the line and paragraph
// separators, and the bidirectional formatting characters that reorder what
// is shown after them.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return false;
  }
  return true;
}

// Calls `each(code point)` over `text`, invalid UTF-8 read as U+FFFD.
template <typename Each>
void for_each_code_point(std::string_view text, Each each) {
  const std::string valid = utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(valid, i, c);
    each(c, std::string_view(valid).substr(i, len));
    i += len;
  }
}

}  // namespace

std::string escape_controls(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    if (is_control(c)) {
      append_control_escape(out, c);
    } else {
      out += bytes;
    }
  });
  return out;
}

std::string quote_for_console(std::string_view text) {
  std::string out = "\"";
  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (is_control(c)) {
          append_control_escape(out, c);
        } else {
          out += bytes;
        }
    }
  });
  return out + "\"";
}

void console_line(std::string_view line) { write_line(stdout, line); }
void error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace hollin
