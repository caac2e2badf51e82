#pragma once
// The page's own opener operations beside open_url; the hand-over to the
// desktop and the address policy are the core's (core/account/url_opener.h).
#include <expected>
#include <string>

namespace hollin::app {

// Opens the folder that holds `path` (absolute, and it must exist).
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace hollin::app
