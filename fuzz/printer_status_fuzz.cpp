// The printer status rule on arbitrary option values: never crashes and
// always answers one of the five status words; "offline-report" anywhere in
// the reasons wins over the state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/printing/printer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // "<printer-state-reasons>\0<printer-state>"; no separator: reasons only.
  const std::size_t cut = bytes.find('\0');
  const std::string_view reasons = bytes.substr(0, cut);
  const std::string_view state =
      cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);

  const std::string status = hollin::printer_status(reasons, state);
  if (status != "Idle" && status != "Printing" && status != "Paused" && status != "Offline" &&
      status != "Unknown") {
    std::abort();
  }
  if (reasons.find("offline-report") != std::string_view::npos && status != "Offline") std::abort();
  return 0;
}
