/*
 * Opens libcups at run time and hands out its functions as a table of pointers. load_cups() makes
 * the one attempt, binding the symbols through bind_cups, and reports failure as an error; cups()
 * is the short form for callers that know the attempt succeeded. Both share a single static result
 * that lasts as long as the process.
 */
#include "core/printing/cups_library.h"

#include "core/support/console.h"
#include "core/support/dlopen_note.h"
#include "core/support/shared_library.h"

namespace hollin {
namespace {

HOLLIN_ELF_NOTE_DLOPEN("cups", "Printing through CUPS", "required", "libcups.so.2");

// This list must match the slots of CupsFunctions: a slot added there but not here is not bound.
std::expected<void, std::string> bind_cups(const SharedLibrary& lib, CupsFunctions& f) {
  return bind_all(lib, f, HOLLIN_DLSYM_ARG(cupsGetDests), HOLLIN_DLSYM_ARG(cupsFreeDests),
                  HOLLIN_DLSYM_ARG(cupsGetOption), HOLLIN_DLSYM_ARG(cupsAddOption),
                  HOLLIN_DLSYM_ARG(cupsFreeOptions), HOLLIN_DLSYM_ARG(cupsPrintFile),
                  HOLLIN_DLSYM_ARG(cupsDoRequest), HOLLIN_DLSYM_ARG(cupsLastError),
                  HOLLIN_DLSYM_ARG(cupsLastErrorString), HOLLIN_DLSYM_ARG(cupsUser),
                  HOLLIN_DLSYM_ARG(cupsServer), HOLLIN_DLSYM_ARG(httpAssembleURIf),
                  HOLLIN_DLSYM_ARG(ippNewRequest), HOLLIN_DLSYM_ARG(ippDelete),
                  HOLLIN_DLSYM_ARG(ippAddString), HOLLIN_DLSYM_ARG(ippAddStrings),
                  HOLLIN_DLSYM_ARG(ippAddInteger), HOLLIN_DLSYM_ARG(ippAddBoolean),
                  HOLLIN_DLSYM_ARG(ippFindAttribute), HOLLIN_DLSYM_ARG(ippFirstAttribute),
                  HOLLIN_DLSYM_ARG(ippNextAttribute), HOLLIN_DLSYM_ARG(ippGetName),
                  HOLLIN_DLSYM_ARG(ippGetGroupTag), HOLLIN_DLSYM_ARG(ippGetCount),
                  HOLLIN_DLSYM_ARG(ippGetInteger), HOLLIN_DLSYM_ARG(ippGetString),
                  HOLLIN_DLSYM_ARG(ippOpString));
}

}  // namespace

std::expected<const CupsFunctions*, std::string> load_cups() {
  // Initialisation of a local static runs once even when threads race for it. A failure is kept
  // too, so libcups is not tried again until the process restarts.
  static const auto loaded = [] {
    auto bound = BoundLibrary<CupsFunctions>::open("libcups.so.2", bind_cups);
    // Said once: the scan then finds no printers and a print finds no queue.
    if (!bound.usable) error_line(bound.usable.error());
    return bound;
  }();
  if (!loaded.usable) return std::unexpected(loaded.usable.error());
  return &loaded.functions;
}

const CupsFunctions& cups() { return *load_cups().value(); }

}  // namespace hollin
