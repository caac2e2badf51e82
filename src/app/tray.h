#pragma once
// The tray icon (libayatana-appindicator) and its menu: a line that says how
// the link is, then "Open Window" and "Exit Application".
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace hollin::app {

struct TrayActions {
  std::function<void()> open_window;
  std::function<void()> exit_application;
};

class Tray {
 public:
  // Writes the icon into a private directory and shows the indicator.
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayActions actions);
  ~Tray();  // removes the indicator and the icon file
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::filesystem::path& icon_path() const { return icon_path_; }
  // The menu's first line (not a command: it cannot be chosen).
  void set_status(const std::string& text);

 private:
  Tray() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path icon_dir_;
  std::filesystem::path icon_path_;
  TrayActions actions_;
};

// A new 0700 directory under $XDG_RUNTIME_DIR, else under the cache directory.
std::expected<std::filesystem::path, std::string> make_private_dir(const std::string& prefix);

}  // namespace hollin::app
