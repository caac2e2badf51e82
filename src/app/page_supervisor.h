#pragma once
// Keeps the page alive: when its web process ends (a renderer crash, the OOM
// killer), pending bridge calls are answered and the page is loaded again,
// 1 s after the end, doubling up to 60 s while it keeps ending. Printing never
// waits for this: the engine runs without a page.
#include <webkit2/webkit2.h>

#include "app/shell.h"

namespace hollin::app {

void supervise_page(Shell& shell);

// Cancels a pending reload (the view is going away).
void cancel_page_reload(Shell& shell);

}  // namespace hollin::app
