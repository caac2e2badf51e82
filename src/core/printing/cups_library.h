#pragma once
// libcups' functions, from libcups.so.2 opened on first use (see
// core/support/shared_library.h for why it is not linked). The printer scan,
// printing and following jobs reach them.
#include <cups/cups.h>

#include <expected>
#include <string>

namespace hollin {

// Named as in libcups, so a call reads as the direct call it replaces.
struct CupsFunctions {
  decltype(&::cupsGetDests) cupsGetDests;
  decltype(&::cupsFreeDests) cupsFreeDests;
  decltype(&::cupsGetOption) cupsGetOption;
  decltype(&::cupsAddOption) cupsAddOption;
  decltype(&::cupsFreeOptions) cupsFreeOptions;
  decltype(&::cupsPrintFile) cupsPrintFile;
  decltype(&::cupsDoRequest) cupsDoRequest;
  decltype(&::cupsLastError) cupsLastError;
  decltype(&::cupsLastErrorString) cupsLastErrorString;
  decltype(&::cupsUser) cupsUser;
  decltype(&::httpAssembleURIf) httpAssembleURIf;
  decltype(&::ippNewRequest) ippNewRequest;
  decltype(&::ippDelete) ippDelete;
  decltype(&::ippAddString) ippAddString;
  decltype(&::ippAddStrings) ippAddStrings;
  decltype(&::ippAddInteger) ippAddInteger;
  decltype(&::ippAddBoolean) ippAddBoolean;
  decltype(&::ippFindAttribute) ippFindAttribute;
  decltype(&::ippFirstAttribute) ippFirstAttribute;
  decltype(&::ippNextAttribute) ippNextAttribute;
  decltype(&::ippGetName) ippGetName;
  decltype(&::ippGetGroupTag) ippGetGroupTag;
  decltype(&::ippGetCount) ippGetCount;
  decltype(&::ippGetInteger) ippGetInteger;
  decltype(&::ippGetString) ippGetString;
  decltype(&::ippOpString) ippOpString;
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
