#include "app/memory_trim.h"

#include <malloc.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hollin::app {
namespace {

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older kernels answer EINVAL, which is ignored
#endif

// Libraries only the web view uses (WebKit, its script engine and their
// dependencies: ICU, speech synthesis, media, and the software GL that
// draws pages): nothing of the tray, the engine or GTK touches them while no
// page exists.
constexpr std::array<std::string_view, 11> WEB_ENGINE_LIBRARIES = {
    "libwebkit2gtk-", "libjavascriptcoregtk-", "libicu",     "libLLVM", "libflite", "libgst",
    "libwpe",         "libWPEBackend",         "libgallium", "libxslt", "libwoff2"};

bool is_web_engine_library(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with("_dri.so")) return true;
  for (std::string_view library : WEB_ENGINE_LIBRARIES) {
    if (name.starts_with(library)) return true;
  }
  return false;
}

// One mapping of /proc/self/smaps: its range, whether it can be written,
// and whether any of its pages are private copies (relocated data).
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool writable = false;
  bool copied = false;
  bool web_engine = false;
};

std::vector<Mapping> web_engine_mappings() {
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    if (first.back() == ':') {
      std::size_t kb = 0;
      if (first == "Anonymous:" && (fields >> kb) && kb > 0 && !mappings.empty()) {
        mappings.back().copied = true;
      }
      continue;
    }
    // A mapping's header: range, permissions, offset, device, inode, path.
    std::string perms, offset, device, inode, path;
    fields >> perms >> offset >> device >> inode >> path;
    const auto dash = first.find('-');
    Mapping mapping;
    if (dash != std::string::npos && perms.size() >= 2) {
      mapping.start = std::stoull(first.substr(0, dash), nullptr, 16);
      mapping.end = std::stoull(first.substr(dash + 1), nullptr, 16);
      mapping.writable = perms[1] == 'w';
      mapping.web_engine = is_web_engine_library(path);
    }
    mappings.push_back(mapping);
  }
  std::erase_if(mappings, [](const Mapping& m) { return !m.web_engine || m.writable; });
  return mappings;
}

}  // namespace

void trim_released_web_engine() {
  malloc_trim(0);
  for (const Mapping& m : web_engine_mappings()) {
    void* start = reinterpret_cast<void*>(m.start);
    // A read-only mapping without private copies holds only the file's own
    // pages: unmapping them loses nothing, and they stay in the page cache
    // for the next page (MADV_PAGEOUT would skip those the X server's GL
    // driver maps too). Relocated data must stay; it can only go to swap.
    // These libraries stay loaded for the life of the process, so no other
    // mapping can take a range between the read above and this call.
    (void)madvise(start, m.end - m.start, m.copied ? MADV_PAGEOUT : MADV_DONTNEED);
  }
}

}  // namespace hollin::app
