// The causes of printer trouble in plain words (see printer_trouble.h).
#include "core/printing/printer_trouble.h"

#include <array>
#include <cctype>

#include "core/support/utf8.h"

namespace hollin {
namespace {

struct Cause {
  std::string_view keyword;
  std::string_view job_words;      // in a job's log entry ("Job 'x' stopped on y: <words>")
  std::string_view printer_words;  // beside a printer's status word
  std::string_view advice;
  bool resumes;  // the scheduler resumes the queue once the cause is gone
};

// The causes a person can do something about, worded for a shop's counter.
constexpr std::array CAUSES{
    Cause{"media-empty", "out of paper", "out of paper", "Add paper", true},
    Cause{"media-needed", "out of paper", "out of paper", "Add paper", true},
    Cause{"media-jam", "paper jam", "paper jam", "Clear the jammed paper", true},
    Cause{"cover-open", "cover open", "cover open", "Close the printer's cover", true},
    Cause{"door-open", "door open", "door open", "Close the printer's door", true},
    Cause{"interlock-open", "cover open", "cover open", "Close the printer's cover", true},
    Cause{"toner-empty", "out of toner", "out of toner", "Replace the toner cartridge", true},
    Cause{"marker-supply-empty", "out of ink or toner", "out of ink or toner",
          "Replace the ink or toner cartridge", true},
    Cause{"offline", "printer offline", "the printer is not responding",
          "Check that the printer is switched on and connected", false},
    Cause{"shutdown", "printer switched off", "the printer is switched off",
          "Switch the printer on", false},
    Cause{"output-area-full", "output tray full", "output tray full", "Empty the output tray",
          true},
};

// Said after the fix of a cause that stopped the queue.
constexpr std::string_view RESUMES =
    "; the queue resumes when CUPS sees it, or resume it in the system's printer settings";

std::string advice_for(const Cause& cause) {
  std::string advice(cause.advice);
  if (cause.resumes) advice += RESUMES;
  return advice;
}

constexpr std::string_view STOPPED_BY_HAND = "stopped in the system's printer settings";
constexpr std::string_view RESUME_THERE = "Resume it there when the printer is ready";
constexpr std::string_view RESUME_IN_SETTINGS =
    "Resume it in the system's printer settings when the printer is ready";

const Cause* first_cause(const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) {
    std::string_view bare = without_severity(reason);
    for (const Cause& cause : CAUSES) {
      if (bare == cause.keyword) return &cause;
    }
  }
  return nullptr;
}

const Cause& offline_cause() {
  for (const Cause& cause : CAUSES) {
    if (cause.keyword == "offline") return cause;
  }
  return CAUSES.front();
}

}  // namespace

std::string_view without_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (keyword.ends_with(suffix)) return keyword.substr(0, keyword.size() - suffix.size());
  }
  return keyword;
}

std::string as_clause(std::string_view message) {
  std::string text(trim_unicode_space(message));
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x80) {
    bool acronym = text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]));
    if (!acronym) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::optional<std::string_view> job_cause_words(const std::vector<std::string>& reasons) {
  if (const Cause* cause = first_cause(reasons)) return cause->job_words;
  return std::nullopt;
}

bool names_known_cause(const std::vector<std::string>& reasons) {
  return first_cause(reasons) != nullptr;
}

std::optional<PrinterNote> printer_note(std::string_view status,
                                        const std::vector<std::string>& reasons,
                                        std::string_view message) {
  if (const Cause* cause = first_cause(reasons)) {
    return PrinterNote{std::string(cause->printer_words), advice_for(*cause)};
  }
  if (status == "Paused") {
    std::string clause = as_clause(message);
    // "Paused" is what the scheduler says of a queue stopped without a reason.
    if (clause.empty() || clause == "paused")
      return PrinterNote{std::string(STOPPED_BY_HAND), std::string(RESUME_THERE)};
    // A message in the table's own words gets that cause's advice.
    for (const Cause& cause : CAUSES) {
      if (clause == cause.printer_words) return PrinterNote{clause, advice_for(cause)};
    }
    return PrinterNote{clause, std::string(RESUME_IN_SETTINGS)};
  }
  // "Offline" also stands for a vendor's reason that only contains
  // "offline-report".
  if (status == "Offline") {
    const Cause& offline = offline_cause();
    return PrinterNote{std::string(offline.printer_words), advice_for(offline)};
  }
  return std::nullopt;
}

}  // namespace hollin
