#pragma once
// Progress lines on standard output and problem lines on standard error,
// each written whole and flushed at once (stdout may be a pipe or the journal).
#include <string_view>

namespace hollin {

void console_line(std::string_view line);
void error_line(std::string_view line);

}  // namespace hollin
