#include "app/font_config.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/support/own_env.h"

namespace hollin::app {
namespace {

// The page's body font stack names families that exist only on Apple
// systems before the ones that do here. For a family it cannot find, WebKit
// asks whether fontconfig's answer is a strong alias of the name, one
// fontconfig match per family of the substituted pattern: the system rules
// append some 90 fallback families to any unknown name, so each of these
// names cost about 1,250 matches at the first layout. Replacing the pattern
// by the name alone leaves one: an installed font of that name is still
// found, and a missing one is still refused, so the page picks the same
// font. (A launch under Xvfb: 11,157 FcFontSetMatch calls down to 4,917,
// the same pixels, about 70 ms less CPU in the web process before the load
// event.) Stock fontconfig (2.14) has no rule for any of these names;
// "fonts.conf" is found in the system's configuration directory.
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
