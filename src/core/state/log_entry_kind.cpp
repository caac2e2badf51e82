/*
 * Sorts log entries by exact, case-sensitive comparison: the printer name is tested first, then
 * the order number, and whatever fails either test is a job.
 */
#include "core/state/log_entry_kind.h"

namespace hollin {

LogEntryKind log_entry_kind(const PrintLog& entry) {
  if (entry.printer_name != CLOUD_SERVER) return LogEntryKind::job;
  const std::string_view order = entry.order_number;
  return order == CLOUD_CONNECTION || order == CLOUD_SYNC || order == PRINTER_SCAN_ERROR
             ? LogEntryKind::connection
             : LogEntryKind::job;
}

std::string_view to_string(LogEntryKind kind) {
  return kind == LogEntryKind::connection ? "connection" : "job";
}

}  // namespace hollin
