#pragma once
// libcups' functions, from libcups.so.2 opened on first use (see
// core/support/shared_library.h for why it is not linked). The printer scan,
// printing and following jobs reach them.
#include <cups/cups.h>

#include <expected>
#include <string>

#include "core/support/shared_library.h"

namespace hollin {

// Named as in libcups, so a call reads as the direct call it replaces.
struct CupsFunctions {
  HOLLIN_DLSYM_SLOT(cupsGetDests);
  HOLLIN_DLSYM_SLOT(cupsFreeDests);
  HOLLIN_DLSYM_SLOT(cupsGetOption);
  HOLLIN_DLSYM_SLOT(cupsAddOption);
  HOLLIN_DLSYM_SLOT(cupsFreeOptions);
  HOLLIN_DLSYM_SLOT(cupsPrintFile);
  HOLLIN_DLSYM_SLOT(cupsDoRequest);
  HOLLIN_DLSYM_SLOT(cupsLastError);
  HOLLIN_DLSYM_SLOT(cupsLastErrorString);
  HOLLIN_DLSYM_SLOT(cupsUser);
  HOLLIN_DLSYM_SLOT(cupsServer);
  HOLLIN_DLSYM_SLOT(httpAssembleURIf);
  HOLLIN_DLSYM_SLOT(ippNewRequest);
  HOLLIN_DLSYM_SLOT(ippDelete);
  HOLLIN_DLSYM_SLOT(ippAddString);
  HOLLIN_DLSYM_SLOT(ippAddStrings);
  HOLLIN_DLSYM_SLOT(ippAddInteger);
  HOLLIN_DLSYM_SLOT(ippAddBoolean);
  HOLLIN_DLSYM_SLOT(ippFindAttribute);
  HOLLIN_DLSYM_SLOT(ippFirstAttribute);
  HOLLIN_DLSYM_SLOT(ippNextAttribute);
  HOLLIN_DLSYM_SLOT(ippGetName);
  HOLLIN_DLSYM_SLOT(ippGetGroupTag);
  HOLLIN_DLSYM_SLOT(ippGetCount);
  HOLLIN_DLSYM_SLOT(ippGetInteger);
  HOLLIN_DLSYM_SLOT(ippGetString);
  HOLLIN_DLSYM_SLOT(ippOpString);
};

// Opens libcups once per process, whichever thread asks first; later calls
// give the same answer. The error says why it cannot be used ("Cannot load
// libcups.so.2: ...").
std::expected<const CupsFunctions*, std::string> load_cups();

// The functions of a libcups that load_cups() has opened: for code that holds
// something libcups made, which only exists once it has. Throws
// std::bad_expected_access when called before.
const CupsFunctions& cups();

}  // namespace hollin
