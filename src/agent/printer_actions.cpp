// printers, select and test-page: the local printers as the broker sees them,
// the selection that jobs without a printer name go to, and a test print.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/shared_state.h"
#include "core/printing/cups_library.h"
#include "core/printing/printer.h"
#include "core/printing/test_page.h"
#include "core/support/console.h"

namespace hollin::agent {
namespace {

struct Row {
  std::string name, status, is_default, selected, reasons, problem;
};

std::string padded(const std::string& text, std::size_t width) {
  std::string out = text;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Columns two blanks apart, without trailing blanks; the scheduler's reasons
// and the problem in plain words only when a printer has them.
void print_table(const std::vector<Row>& rows) {
  std::size_t name_w = 0, status_w = 0, default_w = 0, selected_w = 0, reasons_w = 0;
  bool any_reasons = false;
  for (const auto& r : rows) {
    name_w = std::max(name_w, r.name.size());
    status_w = std::max(status_w, r.status.size());
    default_w = std::max(default_w, r.is_default.size());
    selected_w = std::max(selected_w, r.selected.size());
    reasons_w = std::max(reasons_w, r.reasons.size());
    if (&r != &rows.front() && (!r.reasons.empty() || !r.problem.empty())) any_reasons = true;
  }
  for (const auto& r : rows) {
    std::string line = padded(r.name, name_w) + "  " + padded(r.status, status_w) + "  " +
                       padded(r.is_default, default_w) + "  ";
    line += any_reasons ? padded(r.selected, selected_w) + "  " + padded(r.reasons, reasons_w) +
                              "  " + r.problem
                        : r.selected;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    console_line(line);
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// The printers, or nothing after one line on stderr: a scheduler that cannot
// be reached must not read as "no printers".
std::optional<std::vector<PrinterDetails>> printers_or_report() {
  // A libcups that cannot be loaded has said so itself.
  if (!load_cups()) return std::nullopt;
  auto found = query_printers();
  if (!found) {
    error_line("Cannot reach the print scheduler (CUPS): " + found.error());
    return std::nullopt;
  }
  return std::move(*found);
}

const PrinterInfo* named(const std::vector<PrinterDetails>& printers, std::string_view name) {
  for (const auto& p : printers) {
    if (p.info.name == name || p.info.id == name) return &p.info;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

int printers(bool json) {
  auto found = printers_or_report();
  if (!found) return EXIT_FAILED;
  auto state = load_shared_state();
  auto selected = state->with_lock([](AppState& s) { return s.settings.selected_printers; });
  if (!selected) {
    error_line(selected.error());
    return EXIT_FAILED;
  }
  if (json) {
    Json out = Json::array();
    for (const auto& p : *found) {
      Json printer = {
          {"name", p.info.name},          {"queue", p.info.id},
          {"status", p.info.status},      {"reasons", p.reasons},
          {"default", p.info.is_default}, {"selected", contains(*selected, p.info.name)}};
      // In plain words beside the scheduler's own, only for a printer in trouble.
      if (p.note) {
        printer["reason"] = p.note->reason;
        printer["advice"] = p.note->advice;
      }
      out.push_back(std::move(printer));
    }
    for (const auto& name : *selected) {
      if (named(*found, name) == nullptr) {
        out.push_back({{"name", name},
                       {"queue", nullptr},
                       {"status", "Missing"},
                       {"reasons", Json::array()},
                       {"default", false},
                       {"selected", true}});
      }
    }
    console_line(out.dump(-1, ' ', true, Json::error_handler_t::replace));
    return EXIT_OK;
  }
  std::vector<Row> rows{{"NAME", "STATUS", "DEFAULT", "SELECTED", "REASONS", "PROBLEM"}};
  for (const auto& p : *found) {
    rows.push_back({p.info.name, p.info.status, p.info.is_default ? "yes" : "no",
                    contains(*selected, p.info.name) ? "yes" : "no", joined(p.reasons),
                    p.note ? p.note->reason : ""});
  }
  // A selected printer that CUPS no longer knows still receives jobs (and
  // fails them), so it is shown.
  for (const auto& name : *selected) {
    bool listed =
        std::any_of(rows.begin() + 1, rows.end(), [&](const Row& r) { return r.name == name; });
    if (!listed) rows.push_back({name, "Missing", "no", "yes", "", ""});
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
  auto found = printers_or_report();
  if (!found) return EXIT_FAILED;
  std::vector<std::string> chosen;
  for (const auto& name : names) {
    const PrinterInfo* printer = named(*found, name);
    if (printer == nullptr) {
      error_line("No printer named " + quote_for_console(name));
      return EXIT_FAILED;
    }
    if (!contains(chosen, printer->name)) chosen.push_back(printer->name);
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

int test_page(const std::vector<std::string>& names) {
  // The page is logged like a job, so it changes the state file: the lock
  // first, as every change takes it.
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  auto found = printers_or_report();
  if (!found) return EXIT_FAILED;
  auto state = load_shared_state();
  std::vector<std::string> targets = names;
  if (targets.empty()) {
    auto selected = state->with_lock([](AppState& s) { return s.settings.selected_printers; });
    if (!selected) {
      error_line(selected.error());
      return EXIT_FAILED;
    }
    targets = *selected;
  }
  if (targets.empty()) {
    error_line("No printer selected: name one, or choose one with hollin-agent select NAME");
    return EXIT_FAILED;
  }
  int outcome = EXIT_OK;
  for (const auto& name : targets) {
    const PrinterInfo* printer = named(*found, name);
    if (printer == nullptr && !is_simulated_printer(name)) {
      error_line("No printer named " + quote_for_console(name));
      outcome = EXIT_FAILED;
      continue;
    }
    auto printed = print_test_page(*state, printer != nullptr ? printer->name : name);
    if (printed && printed->status == "success") {
      console_line(printed->message);
    } else {
      error_line(printed ? printed->message : printed.error());
      outcome = EXIT_FAILED;
    }
  }
  return outcome;
}

}  // namespace hollin::agent
