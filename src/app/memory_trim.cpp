#include "app/memory_trim.h"

#include <malloc.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace hollin::app {
namespace {

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older kernels answer EINVAL, which is ignored
#endif

// Libraries only the web view uses (WebKit, its script engine and their
// dependencies: ICU, speech synthesis, media, and the software GL that
// draws pages): nothing of the tray, the engine or GTK touches them while no
// page exists.
constexpr std::array<std::string_view, 11> kWebEngineLibraries = {
    "libwebkit2gtk-", "libjavascriptcoregtk-", "libicu",     "libLLVM", "libflite", "libgst",
    "libwpe",         "libWPEBackend",         "libgallium", "libxslt", "libwoff2"};

bool is_web_engine_library(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with("_dri.so")) return true;
  for (std::string_view library : kWebEngineLibraries) {
    if (name.starts_with(library)) return true;
  }
  return false;
}

}  // namespace

void trim_released_web_engine() {
  malloc_trim(0);
  // Read-only mappings only: their pages are clean copies of the files, so
  // dropping them loses nothing. Writable ones (relocated data) stay.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    if (!(fields >> range >> perms >> offset >> device >> inode >> path)) continue;
    if (perms.size() < 2 || perms[1] == 'w' || !is_web_engine_library(path)) continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

}  // namespace hollin::app
