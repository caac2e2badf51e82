/*
 * Passes the arguments on; what run() returns becomes the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return hollin::app::run(argc, argv); }
