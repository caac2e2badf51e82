/*
 * The program's entry point: main_entry's result becomes the exit status.
 */
#include "agent/agent.h"

int main(int argc, char** argv) { return hollin::agent::main_entry(argc, argv); }
