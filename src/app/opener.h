#pragma once
// Hands addresses and folders to the desktop's default handler (xdg-open).
#include <expected>
#include <string>
#include <string_view>

namespace hollin::app {

// True for the addresses the page may open: mailto:, tel:, http://, https://.
bool is_openable_url(std::string_view url);

// Runs xdg-open with `target` as its one argument; does not wait for it.
std::expected<void, std::string> open_with_default_handler(const std::string& target);

// Opens the folder that holds `path` (which must exist).
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace hollin::app
