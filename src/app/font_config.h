#pragma once
// The fontconfig configuration the app's processes (and WebKit's, which
// inherit it) run with: the system's, plus rules that spare the page's first
// layout most of its font matching.
#include <filesystem>

namespace hollin::app {

// Writes this process's configuration file to the user's runtime directory
// and points FONTCONFIG_FILE at it, unless the user has set FONTCONFIG_FILE;
// programs started from the app do not inherit it (core/own_env). A failed
// write leaves the system's configuration in use. The file is removed when
// the object goes, after the last web view. Must be made before GTK is
// initialised and before any web view exists.
class FontConfig {
 public:
  FontConfig();
  ~FontConfig();
  FontConfig(const FontConfig&) = delete;
  FontConfig& operator=(const FontConfig&) = delete;

 private:
  std::filesystem::path path_;  // empty when none was written
};

}  // namespace hollin::app
