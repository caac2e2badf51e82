#pragma once
// How the log is cut back so that an outage's reconnect entries (connection
// entries, log_entry_kind) never push out the order history.
#include <cstddef>
#include <vector>

#include "core/state/models.h"

namespace hollin {

inline constexpr std::size_t MAX_CONNECTION_LOGS = 20;

// Keeps at most `max_connection` connection entries (the newest) and then at
// most `max_total` entries, dropping connection entries before job entries
// and the oldest of each first. The order of what stays is unchanged.
void trim_print_logs(std::vector<PrintLog>& logs, std::size_t max_total,
                     std::size_t max_connection);

}  // namespace hollin
