#pragma once
// Workarounds that keep GTK and WebKitGTK off the GPU stack, which the
// software-rendered page never uses.

namespace hollin::app {

// Sets the environment switches below unless the user has set them; programs
// started from the app do not inherit them (core/own_env). Must run before
// GTK is initialised and before any web view exists.
void prefer_software_rendering();

}  // namespace hollin::app
