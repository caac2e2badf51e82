// printers and select: the local printers as the broker sees them, and the
// selection that jobs without a printer name go to.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/shared_state.h"
#include "core/printing/cups_library.h"
#include "core/printing/printer.h"
#include "core/support/console.h"

namespace hollin::agent {
namespace {

struct Row {
  std::string name, status, is_default, selected;
};

std::string padded(const std::string& text, std::size_t width) {
  std::string out = text;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Columns two blanks apart, without trailing blanks.
void print_table(const std::vector<Row>& rows) {
  std::size_t name_w = 0, status_w = 0, default_w = 0;
  for (const auto& r : rows) {
    name_w = std::max(name_w, r.name.size());
    status_w = std::max(status_w, r.status.size());
    default_w = std::max(default_w, r.is_default.size());
  }
  for (const auto& r : rows) {
    console_line(padded(r.name, name_w) + "  " + padded(r.status, status_w) + "  " +
                 padded(r.is_default, default_w) + "  " + r.selected);
  }
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

int printers() {
  // An empty list would hide the reason; loading has written it.
  if (!load_cups()) return EXIT_FAILED;
  auto state = load_shared_state();
  auto selected = state->with_lock([](AppState& s) { return s.settings.selected_printers; });
  if (!selected) {
    error_line(selected.error());
    return EXIT_FAILED;
  }
  std::vector<Row> rows{{"NAME", "STATUS", "DEFAULT", "SELECTED"}};
  for (const auto& p : enumerate_printers()) {
    rows.push_back({p.name, p.status, p.is_default ? "yes" : "no",
                    contains(*selected, p.name) ? "yes" : "no"});
  }
  // A selected printer that CUPS no longer knows still receives jobs (and
  // fails them), so it is shown.
  for (const auto& name : *selected) {
    bool listed =
        std::any_of(rows.begin() + 1, rows.end(), [&](const Row& r) { return r.name == name; });
    if (!listed) rows.push_back({name, "Missing", "no", "yes"});
  }
  if (rows.size() == 1) {
    console_line("No printers found");
    return EXIT_OK;
  }
  print_table(rows);
  return EXIT_OK;
}

int select(const std::vector<std::string>& names) {
  // Each name as the printer list spells it, so the selection matches what
  // the broker is told; nothing is saved when one is unknown.
  std::vector<std::string> chosen;
  for (const auto& name : names) {
    auto found = find_printer(name);
    if (!found) {
      error_line("No printer named " + quote_for_console(name));
      return EXIT_FAILED;
    }
    if (!contains(chosen, found->name)) chosen.push_back(found->name);
  }
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  auto state = load_shared_state();
  auto changed = state->with_lock([&](AppState& s) { s.settings.selected_printers = chosen; });
  if (changed) changed = state->save();
  if (!changed) {
    error_line(changed.error());
    return EXIT_FAILED;
  }
  std::string line = "Selected:";
  for (std::size_t i = 0; i < chosen.size(); ++i) line += (i == 0 ? " " : ", ") + chosen[i];
  console_line(line);
  return EXIT_OK;
}

}  // namespace hollin::agent
