/*
 * Builds print log entries stamped with the current time and appends them to the app state, saving
 * at once or leaving that to the caller.
 */
#include "core/engine/engine_log.h"

#include <utility>

#include "core/state/storage.h"
#include "core/support/console.h"

namespace hollin {

PrintLog log_entry(std::string_view order_number, std::string_view status, std::string message,
                   std::string_view printer) {
  return PrintLog{.order_id = 0,
                  .order_number = std::string(order_number),
                  .printed_at = local_timestamp(),
                  .printer_name = std::string(printer),
                  .status = std::string(status),
                  .message = std::move(message)};
}

bool write_log_entry(AppStateWrapper& state, PrintLog entry, LogSave save) {
  if (auto added = state.append_print_log(std::move(entry)); !added) {
    error_line("Failed to write a log entry: " + added.error());
    return false;
  }
  if (save == LogSave::now) {
    // A failed save is reported but the result stays true, because it tells only whether the entry
    // was accepted.
    if (auto saved = state.save(); !saved)
      error_line("Failed to write a log entry: " + saved.error());
  }
  return true;
}

}  // namespace hollin
