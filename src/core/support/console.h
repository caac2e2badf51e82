#pragma once
// Progress lines on standard output and problem lines on standard error,
// each written whole and flushed at once (stdout may be a pipe or the journal).
#include <string>
#include <string_view>

namespace hollin {

void console_line(std::string_view line);
void error_line(std::string_view line);

// `text` in double quotes with quotes, backslashes and control characters
// escaped ("\n", "\u{1b}"), so a name from the network stays on one line.
std::string quote_for_console(std::string_view text);

// Every control character (newlines included) as "\u{a}", "\u{1b}", the
// rest unchanged: one line of text, whatever the network sent.
std::string escape_controls(std::string_view text);

}  // namespace hollin
