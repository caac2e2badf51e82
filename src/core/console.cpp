#include "core/console.h"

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

void console_line(std::string_view line) { write_line(stdout, line); }
void error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace hollin
