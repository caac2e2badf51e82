#include "core/state/print_log_trim.h"

#include <algorithm>
#include <utility>

#include "core/state/log_entry_kind.h"

namespace hollin {
namespace {

bool is_connection_entry(const PrintLog& entry) {
  return log_entry_kind(entry) == LogEntryKind::connection;
}

}  // namespace

void trim_print_logs(std::vector<PrintLog>& logs, std::size_t max_total,
                     std::size_t max_connection) {
  std::size_t connection =
      static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), is_connection_entry));
  // How many of each go: connection entries beyond their own cap, then as
  // many more connection entries as the total cap needs, then job entries.
  std::size_t drop_connection = connection > max_connection ? connection - max_connection : 0;
  std::size_t kept = logs.size() - drop_connection;
  if (kept > max_total) {
    std::size_t more = std::min(kept - max_total, connection - drop_connection);
    drop_connection += more;
    kept -= more;
  }
  std::size_t drop_jobs = kept > max_total ? kept - max_total : 0;
  if (drop_connection == 0 && drop_jobs == 0) return;

  // Oldest first: walk from the front and skip the first ones of each kind.
  std::vector<PrintLog> kept_logs;
  kept_logs.reserve(kept - drop_jobs);
  for (auto& entry : logs) {
    std::size_t& left = is_connection_entry(entry) ? drop_connection : drop_jobs;
    if (left > 0) {
      --left;
      continue;
    }
    kept_logs.push_back(std::move(entry));
  }
  logs = std::move(kept_logs);
}

}  // namespace hollin
