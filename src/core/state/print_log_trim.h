#pragma once
// Which log entries are about the service link, and how the log is cut back
// so that an outage's reconnect entries never push out the order history.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/state/models.h"

namespace hollin {

// Entries written on behalf of the broker link name "Cloud Server" in place
// of a printer and one of three order numbers. Both are checked, so a job on
// a printer that a user happened to call "Cloud Server" is still a job.
inline constexpr std::string_view CONNECTION_LOG_PRINTER = "Cloud Server";
inline constexpr std::size_t MAX_CONNECTION_LOGS = 20;

bool is_connection_entry(const PrintLog& entry);

// Keeps at most `max_connection` connection entries (the newest) and then at
// most `max_total` entries, dropping connection entries before job entries
// and the oldest of each first. The order of what stays is unchanged.
void trim_print_logs(std::vector<PrintLog>& logs, std::size_t max_total,
                     std::size_t max_connection);

}  // namespace hollin
