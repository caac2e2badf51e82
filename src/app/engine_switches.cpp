#include "app/engine_switches.h"

#include <EGL/egl.h>

#include <cstring>

#include "core/support/own_env.h"

namespace hollin::app {
namespace {

// glibc's starting mmap threshold (128 KiB), fixed: a threshold set by hand
// also stops glibc from raising the trim threshold with it.
constexpr char WEB_HELPER_MALLOC_TUNABLES[] = "glibc.malloc.mmap_threshold=131072";

// At the first load WebKit starts EGL in this process only to name a render
// device for the web process, which renders in software here: Mesa with its
// LLVM, about 16 MB of PSS. WEBKIT_WEB_RENDER_DEVICE_FILE would skip that,
// but WebKitGTK (2.50) builds the object that follows the GTK theme only on
// that same path, and with the switch the page stays light under a dark
// theme. So EGL here finds no driver instead: libglvnd reads its vendor list
// once, at the first EGL call, which is made under an empty list that is
// removed again at once. WebKit's lookup then fails fast, the theme is
// followed as before, and the web process (which needs EGL) inherits the
// environment unchanged. Without libglvnd the variable means nothing and EGL
// starts as before.
void keep_gl_drivers_out() {
  // The user's own vendor list wins, and the DMA-BUF renderer, when the user
  // turns it back on, needs EGL in this process.
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr) return;
  const char* dmabuf_off = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (dmabuf_off == nullptr || std::strcmp(dmabuf_off, "0") == 0) return;
  // Set and unset before GTK and WebKit start their threads, at the same
  // point as set_own_env above: the one thread already running then,
  // JavaScriptCore's allocator scavenger started while the libraries load,
  // is not known to read the environment.
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace

void set_engine_switches() {
  // The page is rendered in software (hardware acceleration NEVER) and the
  // window draws with cairo, yet three start-up paths load the Mesa GL stack
  // (its LLVM alone is about 20 MB of private memory per process). The
  // switches below and keep_gl_drivers_out() keep it out of this process;
  // the web process still loads it for its own EGL display.
  // GDK probes GLX for its visuals when it opens the display; the window
  // never asks GDK for a GL context.
  set_own_env("GDK_GL", "disable");
  // The DMA-BUF renderer allocates GPU-style buffers to hand frames to this
  // process: about 60 MB more PSS than the shared-memory path, and the path
  // behind blank windows on some GPU drivers.
  set_own_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");

  // The page runs a few hundred lines of script, mostly waiting on the
  // bridge: the interpreter is fast enough, saves about 3 MB, and leaves no
  // JIT in the web process.
  set_own_env("JSC_useJIT", "0");
  // Nor does it use WebAssembly: without it JavaScriptCore sets up less in
  // each process (about 0.6 MB in all), and the page has one engine less to
  // expose.
  set_own_env("JSC_useWasm", "0");

  // For WebKit's web and network processes, which read it when they start
  // (this process keeps glibc's defaults). glibc raises its mmap threshold
  // when a large block is freed, so later large blocks come from the heap,
  // and the web process then kept about 4 MB of freed heap after the page's
  // load in half of the launches ([heap] 6.7 MB instead of 2.4-2.8 MB).
  set_own_env("GLIBC_TUNABLES", WEB_HELPER_MALLOC_TUNABLES);

  keep_gl_drivers_out();
}

}  // namespace hollin::app
