// Printer discovery: one PrinterInfo per CUPS destination, read afresh on
// every call.
#include "core/printing/printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/printing/cups_dest.h"
#include "core/printing/cups_job_queries.h"
#include "core/printing/cups_states.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

std::string_view option(const cups_dest_t& dest, const char* name) {
  const char* value = cups().cupsGetOption(name, dest.num_options, dest.options);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The "printer-state" option: unsigned decimal with an optional "+". Empty
// text, a sign alone, "-", other characters, overflow and numbers that name
// no printer state give none.
std::optional<CupsPrinterState> parse_state(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return cups_printer_state(value);
}

std::string description(const cups_dest_t& dest) {
  std::string info = utf8_lossy(option(dest, "printer-info"));
  return std::string(trim_unicode_space(info));
}

// The keywords of a "printer-state-reasons" option, without empty pieces and
// without "none".
std::vector<std::string_view> reason_keywords(std::string_view reasons) {
  std::vector<std::string_view> keywords;
  while (!reasons.empty()) {
    std::size_t comma = reasons.find(',');
    std::string_view piece = reasons.substr(0, comma);
    if (!piece.empty() && piece != "none") keywords.push_back(piece);
    reasons.remove_prefix(comma == std::string_view::npos ? reasons.size() : comma + 1);
  }
  return keywords;
}

PrinterInfo to_info(const cups_dest_t& dest) {
  PrinterInfo info;
  info.name = description(dest);
  info.is_default = dest.is_default == 1;
  info.id = utf8_lossy(dest.name == nullptr ? "" : dest.name);
  info.status =
      printer_status(option(dest, "printer-state-reasons"), option(dest, "printer-state"));
  return info;
}

}  // namespace

std::string printer_status(std::string_view state_reasons, std::string_view printer_state) {
  const auto reasons = reason_keywords(state_reasons);
  if (std::any_of(reasons.begin(), reasons.end(), [](std::string_view reason) {
        return reason.find("offline-report") != std::string_view::npos;
      }))
    return "Offline";
  std::optional<CupsPrinterState> state = parse_state(printer_state);
  if (!state) return "Unknown";
  switch (*state) {
    case CupsPrinterState::idle:
      return "Idle";
    case CupsPrinterState::processing:
      return "Printing";
    case CupsPrinterState::stopped:
      return "Paused";
  }
  return "Unknown";
}

std::vector<PrinterInfo> enumerate_printers() {
  CupsDests dests = CupsDests::get();
  std::vector<PrinterInfo> printers;
  for (const cups_dest_t& dest : dests.view()) printers.push_back(to_info(dest));
  return printers;
}

std::expected<std::vector<PrinterDetails>, std::string> query_printers() {
  auto lib = load_cups();
  if (!lib) return std::unexpected(lib.error());
  CupsDests dests = CupsDests::get();
  // No destinations with a failed connection is an unreachable scheduler;
  // a running one without printers answers "not found", which is no error.
  // libcups' own text then is the errno of a closed socket ("Bad file
  // descriptor"), so the address it tried says more.
  if (dests.view().empty() && (*lib)->cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
    const char* server = (*lib)->cupsServer();
    return std::unexpected("no scheduler is running at " +
                           utf8_lossy(server != nullptr ? server : "the default address"));
  }
  std::vector<PrinterDetails> printers;
  for (const cups_dest_t& dest : dests.view()) {
    PrinterDetails details{to_info(dest), {}, {}, {}};
    for (std::string_view reason : reason_keywords(option(dest, "printer-state-reasons")))
      details.reasons.push_back(utf8_lossy(reason));
    if (details.info.status == "Paused" && !names_known_cause(details.reasons)) {
      if (auto queue = query_queue_status(details.info.id)) details.message = queue->message;
    }
    details.note = printer_note(details.info.status, details.reasons, details.message);
    printers.push_back(std::move(details));
  }
  return printers;
}

std::optional<PrinterInfo> find_printer(std::string_view name) {
  CupsDests dests = CupsDests::get();
  for (const cups_dest_t& dest : dests.view()) {
    if (description(dest) == name || (dest.name != nullptr && name == dest.name)) {
      return to_info(dest);
    }
  }
  return std::nullopt;
}

}  // namespace hollin
