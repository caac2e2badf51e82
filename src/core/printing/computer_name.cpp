// The computer's name as the broker and the page show it.
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/printing/printer.h"
#include "core/support/utf8.h"

namespace hollin {

std::string get_computer_name() {
  if (const char* value = std::getenv("COMPUTERNAME"); value != nullptr && is_valid_utf8(value)) {
    return value;
  }
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size()) == 0) {
    std::string_view raw(buffer.data(), buffer.size());
    // gethostname may leave a truncated name unterminated; find then gives npos and substr keeps
    // all 256 bytes, so the view stays inside the buffer. A name of nothing but white space falls
    // through to HOSTNAME.
    raw = raw.substr(0, raw.find('\0'));
    if (is_valid_utf8(raw)) {
      std::string_view trimmed = trim_unicode_space(raw);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  if (const char* value = std::getenv("HOSTNAME"); value != nullptr && is_valid_utf8(value)) {
    return value;
  }
  return "Unknown Computer";
}

}  // namespace hollin
