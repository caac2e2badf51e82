#pragma once
// Which addresses the program hands to the desktop: one rule for the page's
// open_url, the shell's opener and the links clicked in the webview.
#include <string_view>

namespace hollin {

// True for an absolute http or https address with a host, and for mailto:
// and tel: addresses. Everything else (file:, javascript:, a .desktop file, a
// bare path or program, an address with white space or control characters)
// could start a local program or show a local file, and is refused.
bool is_openable_url(std::string_view url);

}  // namespace hollin
