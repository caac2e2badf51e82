#include "app/font_config.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/support/own_env.h"

namespace hollin::app {
namespace {

// The page's body font stack starts with system-ui, then names families
// that exist only on Apple systems, then Arial. For a family it cannot find,
// WebKit asks whether fontconfig's answer is a strong alias of the name: one
// fontconfig match per family of the substituted pattern, and the system
// rules append some 90 fallback families to any unknown name. So:
// - The Apple names are replaced by the name alone: one match each, and an
//   installed font of that name is still found, a missing one still refused.
// - system-ui ends with itself, bound strongly, after the system rules have
//   expanded it: every family before it counts as its alias, so system-ui is
//   the desktop's UI font when one is installed and otherwise the default
//   sans-serif font, as in other browsers, instead of a miss. The names after
//   it in the stack are then only asked for characters its font lacks.
// (A launch under Xvfb with DejaVu only, the font the page ends with in
// either case: the Apple rules took 11,157 FcFontSetMatch calls down to
// 4,917 and about 70 ms of the web process's CPU before the load event; the
// system-ui rule takes 2,736 down to 957 and the full matches from 57 to 9,
// and the page's load from navigation to load event from 166 to 106 ms.)
// Stock fontconfig (2.14) has no rule for any of the Apple names; its
// system-ui rules list the UI fonts of the common desktops. "fonts.conf" is
// found in the system's configuration directory.
constexpr char CONFIG[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>-apple-system</string></test>
    <edit name="family" mode="assign_replace"><string>-apple-system</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>BlinkMacSystemFont</string></test>
    <edit name="family" mode="assign_replace"><string>BlinkMacSystemFont</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>SF Pro Text</string></test>
    <edit name="family" mode="assign_replace"><string>SF Pro Text</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>SF Pro Display</string></test>
    <edit name="family" mode="assign_replace"><string>SF Pro Display</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>Helvetica Neue</string></test>
    <edit name="family" mode="assign_replace"><string>Helvetica Neue</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>system-ui</string></test>
    <edit name="family" mode="append_last" binding="strong"><string>system-ui</string></edit>
  </match>
</fontconfig>
)";

}  // namespace

FontConfig::FontConfig() {
  if (g_getenv("FONTCONFIG_FILE") != nullptr) return;
  // One file per process: a second launch, which hands over to the running
  // app and ends, must not take the running app's file with it (a web
  // process started later, for a page shown again, reads it).
  auto path = std::filesystem::path(g_get_user_runtime_dir()) /
              ("corvanta-fonts-" + std::to_string(getpid()) + ".conf");
  if (!g_file_set_contents(path.c_str(), CONFIG, sizeof CONFIG - 1, nullptr)) return;
  path_ = std::move(path);
  set_own_env("FONTCONFIG_FILE", path_.c_str());
}

FontConfig::~FontConfig() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove(path_, ec);
}

}  // namespace hollin::app
