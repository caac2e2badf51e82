#include "core/support/console.h"

#include <cstdio>
#include <string>

namespace hollin {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string text(line);
  text += '\n';
  // One fwrite under stdio's own lock keeps lines of concurrent jobs whole.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// "\u{1b}": a control character (C0 or DEL) as visible text.
void append_control_escape(std::string& out, unsigned char u) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
  out += buffer;
}

bool is_control(unsigned char u) { return u < 0x20 || u == 0x7F; }

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (is_control(u)) {
      append_control_escape(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

std::string quote_for_console(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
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
        if (is_control(u)) {
          append_control_escape(out, u);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void console_line(std::string_view line) { write_line(stdout, line); }
void error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace hollin
