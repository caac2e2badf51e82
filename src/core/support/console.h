#pragma once
// Progress lines on standard output and problem lines on standard error,
// each written whole and flushed at once (stdout may be a pipe or the journal).
// Both escape what a terminal would act on (see escape_controls): a text from
// the network can neither add lines of its own nor drive the terminal.
#include <string>
#include <string_view>

namespace hollin {

void console_line(std::string_view line);
void error_line(std::string_view line);

// `text` in double quotes with quotes, backslashes and control characters
// escaped ("\n", "\u{1b}"), so a name from the network stays on one line.
std::string quote_for_console(std::string_view text);

// Every control character (C0 with newlines, DEL, C1), line separator and
// bidirectional formatting character as "\u{a}", "\u{1b}", "\u{202e}";
// invalid UTF-8 as U+FFFD; the rest unchanged: one line of text that shows as
// it reads, whatever the network sent.
std::string escape_controls(std::string_view text);

}  // namespace hollin
