#pragma once
// hollin-agent's entry: reads the command line and runs one action.

namespace hollin::agent {

// Exit statuses, as --help documents them.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the action failed; stderr says why
inline constexpr int EXIT_USAGE = 2;   // bad arguments; a usage line on stderr
// status: no agent runs, or its link is offline (LSB's "program is not running").
inline constexpr int EXIT_NOT_RUNNING = 3;

int main_entry(int argc, char** argv);

}  // namespace hollin::agent
