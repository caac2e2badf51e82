// status: what a user or a script needs to know about the agent without
// talking to a running one: the account, who holds the service link, how the
// link last changed (from the print log, which every holder writes through
// to the state file) and the newest log entries.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/log_times.h"
#include "agent/shared_state.h"
#include "core/state/log_entry_kind.h"
#include "core/support/console.h"

namespace hollin::agent {
namespace {

constexpr std::size_t RECENT_ENTRIES = 10;

// The connection entries a broker link writes when it opens or closes (not
// its registrations nor its printer scans).
bool is_link_event(const PrintLog& e) {
  return log_entry_kind(e) == LogEntryKind::connection && e.order_number == CLOUD_CONNECTION;
}

// "online" while a holder runs with its link connected; "offline" while it
// runs otherwise; "stopped" without a holder. A holder that publishes its
// link's state is taken at its word; an older one by its last connection
// entry.
std::string link_state(const std::optional<LockHolder>& holder, const PrintLog* last_event) {
  if (!holder) return "stopped";
  if (!holder->link.empty()) return holder->link == "connected" ? "online" : "offline";
  return last_event != nullptr && last_event->status == "success" ? "online" : "offline";
}

// The cause the holder gave for a link that is not up ("Timed out"), or "".
std::string link_reason(const std::optional<LockHolder>& holder) {
  if (!holder) return "";
  auto colon = holder->link.find(": ");
  return colon == std::string::npos ? "" : holder->link.substr(colon + 2);
}

}  // namespace

std::string log_line(const PrintLog& e) {
  return e.printed_at + "  " + e.status + "  " + e.order_number + " (" + e.printer_name +
         "): " + e.message;
}

int status(bool json) {
  auto state = load_shared_state();
  auto copy = state->with_lock([](AppState& s) { return s; });
  if (!copy) {
    error_line(copy.error());
    return EXIT_FAILED;
  }
  const auto& settings = copy->settings;
  const auto& logs = copy->print_logs;
  auto holder = current_holder(instance_lock_path());
  auto event = std::find_if(logs.rbegin(), logs.rend(), is_link_event);
  const PrintLog* last_event = event == logs.rend() ? nullptr : &*event;
  std::vector<PrintLog> recent(logs.end() - std::min(logs.size(), RECENT_ENTRIES), logs.end());
  const bool signed_in = settings.signed_in();
  const std::string link = link_state(holder, last_event);
  const std::string reason = link == "offline" ? link_reason(holder) : "";
  // As `systemctl is-active` answers: 0 only when printing can happen.
  const int outcome = link == "online" ? EXIT_OK : EXIT_NOT_RUNNING;

  if (json) {
    Json out = Json::object();
    out["signed_in"] = signed_in;
    out["client_id"] = settings.broker_client_id;
    out["selected_printers"] = settings.selected_printers;
    out["holder"] = holder ? Json{{"program", holder->program}, {"pid", holder->pid}} : Json();
    out["link"] = link;
    out["link_reason"] = reason.empty() ? Json() : Json(reason);
    out["last_connection_event"] = last_event ? entry_json(*last_event) : Json();
    Json entries = Json::array();
    for (const auto& e : recent) entries.push_back(entry_json(e));
    out["recent_logs"] = std::move(entries);
    // All ASCII, so the line's escaping of terminal controls leaves it as it is.
    console_line(out.dump(-1, ' ', true, Json::error_handler_t::replace));
    return outcome;
  }

  console_line("Signed in as:     " +
               (signed_in ? settings.broker_client_id : std::string("(signed out)")));
  std::string selection;
  for (const auto& name : settings.selected_printers) {
    selection += (selection.empty() ? "" : ", ") + name;
  }
  console_line("Printers:         " +
               (selection.empty() ? std::string("(none selected)") : selection));
  console_line("Link:             " + link + (reason.empty() ? "" : " (" + reason + ")") +
               (holder ? ", held by " + describe(*holder) : ""));
  console_line("Last connection:  " + (last_event ? log_line(*last_event) : std::string("(none)")));
  console_line("Recent log:" + std::string(recent.empty() ? " (empty)" : ""));
  for (const auto& e : recent) console_line("  " + log_line(e));
  return outcome;
}

}  // namespace hollin::agent
