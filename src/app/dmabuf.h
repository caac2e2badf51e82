#pragma once
// Workaround: WebKitGTK's DMA-BUF renderer with software rendering.

namespace hollin::app {

// Turns WebKitGTK's DMA-BUF renderer off (WEBKIT_DISABLE_DMABUF_RENDERER=1)
// unless the user has set the variable. Must run before any web view exists.
void prefer_shared_memory_renderer();

}  // namespace hollin::app
