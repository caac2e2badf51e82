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

}  // namespace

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
        if (u < 0x20 || u == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
          out += buffer;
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
