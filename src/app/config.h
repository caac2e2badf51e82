#pragma once
// The program's identity and its one window, fixed at build time.
#include <string_view>

#include "hollin/version.h"

namespace hollin::app {

inline constexpr const char* PRODUCT_NAME = "Corvanta";
inline constexpr std::string_view VERSION = HOLLIN_VERSION;
inline constexpr const char* APP_ID = "com.corvanta.hollin";
inline constexpr const char* PACKAGE_NAME = "hollin-app";

// The page is served under this scheme and host; nothing else is ever shown.
inline constexpr const char* PAGE_SCHEME = "hollin";
inline constexpr std::string_view PAGE_ORIGIN = "hollin://app";
inline constexpr const char* PAGE_START = "hollin://app/index.html";

// GResource prefixes: the page's files, and the shell's own (bridge script, icon).
inline constexpr std::string_view PAGE_RESOURCES = "/com/corvanta/hollin/ui";
inline constexpr const char* BRIDGE_SCRIPT_RESOURCE = "/com/corvanta/hollin/shell/bridge.js";
inline constexpr const char* ICON_RESOURCE = "/com/corvanta/hollin/shell/icon.png";
// The application action that brings the window forward; the default action
// of the app's notifications (a click on one).
inline constexpr const char* SHOW_WINDOW_ACTION = "show-window";
inline constexpr const char* SHOW_WINDOW_DETAILED_ACTION = "app.show-window";
// Hide the window (Ctrl+W) and end the app (Ctrl+Q).
inline constexpr const char* HIDE_WINDOW_ACTION = "hide-window";
inline constexpr const char* QUIT_ACTION = "quit";

inline constexpr const char* WINDOW_TITLE = PRODUCT_NAME;
inline constexpr int WINDOW_WIDTH = 1100;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr int WINDOW_MIN_WIDTH = 600;
inline constexpr int WINDOW_MIN_HEIGHT = 300;

// Exit status when another instance holds the broker link and no hand-over
// over D-Bus was possible.
inline constexpr int EXIT_ALREADY_RUNNING = 1;
// Exit status of a fatal start-up failure.
inline constexpr int EXIT_STARTUP_FAILURE = 101;

}  // namespace hollin::app
