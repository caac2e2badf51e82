#pragma once
// The URL opener's checks for the page's own opener operations; the hand-over
// to the desktop is core/url_opener's open_url.
#include <expected>
#include <string>
#include <string_view>

namespace hollin::app {

// True for the addresses the page may open: mailto:, tel:, http://, https://.
bool is_openable_url(std::string_view url);

// Opens the folder that holds `path` (absolute, and it must exist).
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace hollin::app
