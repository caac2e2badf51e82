#include "core/printing/cups_library.h"

#include "core/support/console.h"
#include "core/support/shared_library.h"

namespace hollin {
namespace {

std::expected<void, std::string> bind_all(const SharedLibrary& lib, CupsFunctions& f) {
#define HOLLIN_BIND(name) lib.bind(f.name, #name)
  for (auto bound : {HOLLIN_BIND(cupsGetDests),        HOLLIN_BIND(cupsFreeDests),
                     HOLLIN_BIND(cupsGetOption),       HOLLIN_BIND(cupsAddOption),
                     HOLLIN_BIND(cupsFreeOptions),     HOLLIN_BIND(cupsPrintFile),
                     HOLLIN_BIND(cupsDoRequest),       HOLLIN_BIND(cupsLastError),
                     HOLLIN_BIND(cupsLastErrorString), HOLLIN_BIND(cupsUser),
                     HOLLIN_BIND(httpAssembleURIf),    HOLLIN_BIND(ippNewRequest),
                     HOLLIN_BIND(ippDelete),           HOLLIN_BIND(ippAddString),
                     HOLLIN_BIND(ippAddStrings),       HOLLIN_BIND(ippAddInteger),
                     HOLLIN_BIND(ippAddBoolean),       HOLLIN_BIND(ippFindAttribute),
                     HOLLIN_BIND(ippFirstAttribute),   HOLLIN_BIND(ippNextAttribute),
                     HOLLIN_BIND(ippGetName),          HOLLIN_BIND(ippGetGroupTag),
                     HOLLIN_BIND(ippGetCount),         HOLLIN_BIND(ippGetInteger),
                     HOLLIN_BIND(ippGetString),        HOLLIN_BIND(ippOpString)}) {
    if (!bound) return bound;
  }
#undef HOLLIN_BIND
  return {};
}

}  // namespace

std::expected<const CupsFunctions*, std::string> load_cups() {
  static const auto loaded = [] {
    auto bound = BoundLibrary<CupsFunctions>::open("libcups.so.2", bind_all);
    // Said once: the scan then finds no printers and a print finds no queue.
    if (!bound.usable) error_line(bound.usable.error());
    return bound;
  }();
  if (!loaded.usable) return std::unexpected(loaded.usable.error());
  return &loaded.functions;
}

const CupsFunctions& cups() { return *load_cups().value(); }

}  // namespace hollin
