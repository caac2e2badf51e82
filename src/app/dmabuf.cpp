#include "app/dmabuf.h"

#include <glib.h>

namespace hollin::app {

// The page is rendered in software (hardware acceleration NEVER), yet the
// DMA-BUF renderer still allocates GPU-style buffers for handing frames to
// the UI process: measured under Xvfb, about 60 MB more PSS over the three
// processes than the shared-memory path, with the same picture. It is also
// the path behind blank windows on some GPU drivers. Remove once WebKitGTK
// picks the shared-memory path by itself for software rendering.
// Side effect: programs started from here (xdg-open and the browser it
// starts) inherit the variable.
void prefer_shared_memory_renderer() { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }

}  // namespace hollin::app
