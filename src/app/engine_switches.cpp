#include "app/engine_switches.h"

#include "core/support/own_env.h"

namespace hollin::app {

void set_engine_switches() {
  // The page is rendered in software (hardware acceleration NEVER) and the
  // window draws with cairo, yet three start-up paths load the Mesa GL stack
  // (its LLVM alone is about 20 MB of private memory per process). The first
  // and the last switch below, measured under Xvfb: about 18 MB less PSS
  // over the three processes and about 0.15 s sooner to the page's load
  // event, with the same picture (the render device switch that went with
  // them is gone, see below).
  // GDK probes GLX for its visuals when it opens the display; the window
  // never asks GDK for a GL context.
  set_own_env("GDK_GL", "disable");
  // The DMA-BUF renderer allocates GPU-style buffers to hand frames to this
  // process: about 60 MB more PSS than the shared-memory path, and the path
  // behind blank windows on some GPU drivers.
  set_own_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null would also spare the UI process
  // its EGL start, but with it set WebKitGTK (2.50) stops following the dark
  // GTK theme: prefers-color-scheme stays light. The dark page wins.

  // The page runs a few hundred lines of script, mostly waiting on the
  // bridge: the interpreter is fast enough, saves about 3 MB, and leaves no
  // JIT in the process that holds the bridge.
  set_own_env("JSC_useJIT", "0");
}

}  // namespace hollin::app
