#pragma once
// Reading the user name and password for `login`: from the terminal (the
// password without echo), or from standard input when it is a pipe.
#include <expected>
#include <string>
#include <string_view>

namespace hollin::agent {

bool input_is_terminal();

// Shows `prompt` on stderr and reads one line from the terminal; with
// `hide` the typed characters are not echoed (the terminal's settings are
// put back afterwards, also after Ctrl+C). Without a line (end of input) the
// error says so.
std::expected<std::string, std::string> ask_line(std::string_view prompt, bool hide);

// The first line of standard input (without its line break), for scripts.
std::expected<std::string, std::string> first_input_line();

}  // namespace hollin::agent
