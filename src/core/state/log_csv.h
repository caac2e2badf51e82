#pragma once
// The print log as a CSV file for spreadsheets.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/models.h"

namespace hollin {

class AppStateWrapper;

// One cell: always quoted, quotes doubled (RFC 4180). A text that a
// spreadsheet would run as a formula (it starts with = + - @, a tab or a
// carriage return) gets a leading apostrophe, so it stays text.
std::string csv_cell(std::string_view text);

// A header row and one row per entry, oldest first, lines ending in CRLF.
std::string print_logs_csv(const std::vector<PrintLog>& logs);

// Writes the current log to `path` whole or not at all (a crash or a full
// disk leaves any earlier file as it was). Errors carry the reason.
std::expected<void, std::string> export_print_logs_csv(AppStateWrapper& state,
                                                       const std::filesystem::path& path);

}  // namespace hollin
