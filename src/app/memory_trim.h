#pragma once
// Gives back what the web engine leaves resident in this process once its
// page is gone (the window hidden for a while): freed heap pages, and the
// pages of the engine's own libraries, which fault back in from the files
// when a page is built again.
namespace hollin::app {

void trim_released_web_engine();

}  // namespace hollin::app
