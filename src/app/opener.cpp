#include "app/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

namespace hollin::app {

bool is_openable_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

std::expected<void, std::string> open_with_default_handler(const std::string& target) {
  // One argv element, never a shell line; "--" is not used because xdg-open
  // does not take it. A target starting with '-' cannot reach here: callers
  // pass URLs with a scheme or absolute paths.
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    return std::unexpected("Failed to open " + target + ": " + error->message);
  }
  return {};
}

std::expected<void, std::string> reveal_item_in_dir(const std::string& path) {
  std::filesystem::path item(path);
  if (!item.is_absolute())
    return std::unexpected("Failed to reveal " + path + ": not an absolute path");
  std::error_code ec;
  if (!std::filesystem::exists(item, ec)) {
    return std::unexpected("Failed to reveal " + path + ": " +
                           (ec ? ec.message() : std::string("No such file or directory")));
  }
  return open_with_default_handler(item.parent_path().string());
}

}  // namespace hollin::app
