#pragma once
// Hands an address to the desktop's default handler without waiting for it.
#include <glib.h>

#include <expected>
#include <string>

namespace hollin {

// Starts `xdg-open` with the address as its one argument (no shell sees it)
// and reaps the child from `reaper` (null: the global default context) when
// it exits. When `xdg-open` cannot be started, GIO's default-handler launch
// is tried instead. The error is the opener's description, only when nothing
// could be started.
std::expected<void, std::string> open_url(const std::string& url, GMainContext* reaper = nullptr);

}  // namespace hollin
