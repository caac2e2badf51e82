#pragma once
// Worker threads for asynchronous commands. The pool grows whenever every
// worker is busy, so a download that blocks its thread for minutes never
// starves a sign-in or another job; idle workers are reused.
#include <functional>

namespace hollin {

void run_in_background(std::function<void()> task);

}  // namespace hollin
