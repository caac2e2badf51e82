#pragma once
// Start-up: assembles the shell and runs its event loop until the program ends.

namespace hollin::app {

// Returns the process's exit status: 0 after "Exit Application" or a hand-over
// to the running instance, 101 after a fatal start-up failure.
int run(int argc, char** argv);

}  // namespace hollin::app
