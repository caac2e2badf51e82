#pragma once
// What a printer's state reasons mean in plain words: one table of the causes
// a person can do something about ("media-empty" is "out of paper"), read
// both for a job that did not end well (job_verdict.h) and for a printer's
// card and listing, where it comes with advice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollin {

// "media-empty-error" -> "media-empty": printer and job state reasons carry
// a severity suffix (RFC 8011 5.4.12).
std::string_view without_severity(std::string_view keyword);

// "Filter failed." -> "filter failed": a message to go after a colon.
std::string as_clause(std::string_view message);

// The words a job's log entry gives the first known cause among `reasons`
// ("out of paper", "paper jam", "printer offline"), with or without a
// severity suffix; none when no reason is a known cause.
std::optional<std::string_view> job_cause_words(const std::vector<std::string>& reasons);

// Why a printer does not print, for the person at the counter, and what to do.
struct PrinterNote {
  std::string reason;  // "out of paper", "the printer is not responding"
  std::string advice;  // "Add paper; ...", or empty
  bool operator==(const PrinterNote&) const = default;
};

// The note for a printer with status word `status` (printer.h), its state
// reasons and its printer-state-message: the first known cause among the
// reasons; else, for a paused queue, its message as a clause (`cupsdisable
// -r "out of paper"` leaves only the reason "paused" and that message), or
// that it was stopped in the system's printer settings (no message, or the
// scheduler's own "Paused"); else, for an offline
// one, that it is not responding. None for a printer without trouble.
std::optional<PrinterNote> printer_note(std::string_view status,
                                        const std::vector<std::string>& reasons,
                                        std::string_view message);

// Whether the note comes from the reasons alone; otherwise a paused queue's
// message is needed, which the printer scan does not carry.
bool names_known_cause(const std::vector<std::string>& reasons);

}  // namespace hollin
