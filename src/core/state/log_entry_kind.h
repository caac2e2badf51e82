#pragma once
// Which print log entries are about the service link rather than a job: the
// one rule the log's trim, the page's filter (through get_print_logs) and
// hollin-agent's status share.
#include <string_view>

#include "core/state/models.h"

namespace hollin {

// Entries written on behalf of the broker link name CLOUD_SERVER in place of
// a printer and one of these order numbers. Both are checked, so a job on a
// printer that a user happened to call "Cloud Server" is still a job.
inline constexpr std::string_view CLOUD_SERVER = "Cloud Server";
inline constexpr std::string_view CLOUD_CONNECTION = "Cloud Connection";  // the link's changes
inline constexpr std::string_view CLOUD_SYNC = "Cloud Sync";              // a registration
inline constexpr std::string_view PRINTER_SCAN_ERROR = "Printer Scan Error";

enum class LogEntryKind { job, connection };

LogEntryKind log_entry_kind(const PrintLog& entry);

// "job", "connection".
std::string_view to_string(LogEntryKind kind);

}  // namespace hollin
