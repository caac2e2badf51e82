// log: the print log as the state file holds it, for a shell or a script;
// read without the lock, like status, since it changes nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/arguments.h"
#include "agent/log_times.h"
#include "agent/shared_state.h"
#include "core/support/console.h"

namespace hollin::agent {

int show_log(const Invocation& inv) {
  std::optional<std::string> since;
  if (inv.since) {
    since = since_bound(*inv.since);
    if (!since) {
      error_line("hollin-agent: log: --since needs YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\", not " +
                 quote_for_console(*inv.since));
      error_line(USAGE);
      return EXIT_USAGE;
    }
  }
  auto state = load_shared_state();
  auto logs = state->with_lock([](AppState& s) { return s.print_logs; });
  if (!logs) {
    error_line(logs.error());
    return EXIT_FAILED;
  }
  std::vector<PrintLog> shown;
  for (auto& entry : *logs) {
    if (inv.failed && entry.status != "error") continue;
    // The log's own time form sorts as it reads.
    if (since && entry.printed_at < *since) continue;
    shown.push_back(std::move(entry));
  }
  if (inv.count && shown.size() > *inv.count) shown.erase(shown.begin(), shown.end() - *inv.count);

  if (inv.json) {
    Json out = Json::array();
    for (const auto& entry : shown) out.push_back(entry_json(entry));
    // All ASCII, so the line's escaping of terminal controls leaves it as it is.
    console_line(out.dump(-1, ' ', true, Json::error_handler_t::replace));
    return EXIT_OK;
  }
  for (const auto& e : shown) console_line(log_line(e));
  return EXIT_OK;
}

}  // namespace hollin::agent
