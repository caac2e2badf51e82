/*
 * Copies the print log out of the shared state, turns it into CSV text in memory and replaces the
 * target file with it.
 */
#include "core/state/log_csv.h"

#include "core/state/atomic_file.h"
#include "core/state/storage.h"

namespace hollin {

std::string csv_cell(std::string_view text) {
  std::string cell = "\"";
  // Only the first character decides: =1+2 becomes "'=1+2", while 1+2 is just quoted. Empty text
  // gives "".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    cell += '\'';
  }
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string print_logs_csv(const std::vector<PrintLog>& logs) {
  std::string csv = "\"Time\",\"Order\",\"Printer\",\"Status\",\"Message\"\r\n";
  for (const auto& entry : logs) {
    csv += csv_cell(entry.printed_at) + ',' + csv_cell(entry.order_number) + ',' +
           csv_cell(entry.printer_name) + ',' + csv_cell(entry.status) + ',' +
           csv_cell(entry.message) + "\r\n";
  }
  return csv;
}

std::expected<void, std::string> export_print_logs_csv(AppStateWrapper& state,
                                                       const std::filesystem::path& path) {
  // The lambda returns a copy, so building the text and writing to disk need no lock.
  auto logs = state.with_lock([](AppState& s) { return s.print_logs; });
  if (!logs) return std::unexpected(logs.error());
  // No mode is passed, so the file gets replace_file()'s default of 0600.
  if (auto written = replace_file(path, print_logs_csv(*logs)); !written) {
    return std::unexpected("Cannot write " + path.string() + ": " + written.error());
  }
  return {};
}

}  // namespace hollin
