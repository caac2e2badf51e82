#pragma once
// Environment switches that fit GTK, WebKitGTK and JavaScriptCore to this
// app: a small software-rendered page that never uses the GPU stack or needs
// a JavaScript JIT.

namespace hollin::app {

// Sets the switches below unless the user has set them; programs started
// from the app do not inherit them (core/own_env). Must run before GTK is
// initialised and before any web view exists.
void set_engine_switches();

}  // namespace hollin::app
