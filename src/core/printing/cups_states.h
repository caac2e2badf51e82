#pragma once
// The states the CUPS scheduler reports for jobs and printers, as IPP numbers
// them. A value the scheduler sends outside these is kept as it came (both
// enums take any int), so it never reads as one of the named states.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace hollin {

// IPP job-state values (RFC 8011 5.3.7).
enum class CupsJobState {
  pending = 3,
  held = 4,
  processing = 5,
  stopped = 6,
  canceled = 7,
  aborted = 8,
  completed = 9,
};

// IPP printer-state values (RFC 8011 5.4.11).
enum class CupsPrinterState {
  idle = 3,
  processing = 4,
  stopped = 5,
};

// The printer state a number names; none for any other number.
constexpr std::optional<CupsPrinterState> cups_printer_state(std::uint64_t value) {
  for (CupsPrinterState state :
       {CupsPrinterState::idle, CupsPrinterState::processing, CupsPrinterState::stopped}) {
    if (value == static_cast<std::uint64_t>(std::to_underlying(state))) return state;
  }
  return std::nullopt;
}

}  // namespace hollin
