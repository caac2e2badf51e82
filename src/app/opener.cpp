#include "app/opener.h"

#include <filesystem>
#include <system_error>

#include "core/account/url_opener.h"

namespace hollin::app {

std::expected<void, std::string> reveal_item_in_dir(const std::string& path) {
  std::filesystem::path item(path);
  // Absolute paths only: the folder goes to xdg-open as its argument, and a
  // relative one could start with '-' or depend on the working directory.
  if (!item.is_absolute()) {
    return std::unexpected("Failed to reveal " + path + ": not an absolute path");
  }
  std::error_code ec;
  if (!std::filesystem::exists(item, ec)) {
    return std::unexpected("Failed to reveal " + path + ": " +
                           (ec ? ec.message() : std::string("No such file or directory")));
  }
  return launch_default_handler(item.parent_path().string());
}

}  // namespace hollin::app
