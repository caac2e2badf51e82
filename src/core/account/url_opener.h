#pragma once
// Hands an address to the desktop's default handler without waiting for it.
#include <glib.h>

#include <expected>
#include <string>

namespace hollin {

// Opens an address that passes is_openable_url (core/account/url_policy.h)
// with launch_default_handler; any other is refused with
// "Not allowed: open_url " and the address, and nothing is started.
std::expected<void, std::string> open_url(const std::string& url, GMainContext* reaper = nullptr);

// Starts `xdg-open` with `target` as its one argument (no shell sees it) and
// reaps the child from `reaper` (null: the global default context) when it
// exits. When `xdg-open` cannot be started, GIO's default-handler launch is
// tried instead. The error is the opener's description, only when nothing
// could be started. Does not judge `target`: callers pass a checked address
// or a folder of their own.
std::expected<void, std::string> launch_default_handler(const std::string& target,
                                                        GMainContext* reaper = nullptr);

}  // namespace hollin
