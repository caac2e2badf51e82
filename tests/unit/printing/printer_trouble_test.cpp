// A printer's state reasons in plain words: the one table read for a job's
// log entry and for a printer's card.
#include "core/printing/printer_trouble.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hollin {
namespace {

// Checks how a printer's status, reason keywords and message turn into a short cause with advice,
// and how the same keywords turn into a job's log words. Both tests walk a table: the first
// compares the whole note from printer_note, the second asks job_cause_words and names_known_cause
// about one list of reasons. Advice for causes at the printer itself, such as paper or an open
// door, is built by resumes with one shared tail, while the offline and switched-off rows carry
// advice without it.
constexpr std::string_view RESUMES =
    "; the queue resumes when CUPS sees it, or resume it in the system's printer settings";

// No operator+ joins two string_views, so both are copied into strings first. The result owns its
// text and does not depend on the arguments afterwards.
std::string resumes(std::string_view fix) { return std::string(fix) + std::string(RESUMES); }

// A known reason beats the message: "media-needed" with "Load A4" still reads "out of paper". With
// only "paused", or no reason at all, a paused printer's message supplies the cause. An idle or
// printing printer without a known reason gets no note, even when it has a message.
TEST(PrinterNote, ReasonsStatusAndMessageInPlainWords) {
  struct Case {
    std::string_view status;
    std::vector<std::string> reasons;
    std::string_view message;
    // Empty means that no note may come back at all, which is not the same as a note with empty
    // texts.
    std::optional<PrinterNote> expected;
  };
  const std::string stopped_here = "stopped in the system's printer settings";
  // "there" points back to the settings named in stopped_here, so these two go together. Rows
  // whose cause comes from the message need resume_in_settings, which names the place itself.
  const std::string resume_there = "Resume it there when the printer is ready";
  const std::string resume_in_settings =
      "Resume it in the system's printer settings when the printer is ready";
  const std::string check_cable = "Check that the printer is switched on and connected";
  // A free message is tidied before use: "Waiting for the technician." loses its capital and full
  // stop, "USB cable unplugged" keeps its capitals, and two spaces count as no message.
  const Case cases[] = {
      // Known causes, with or without a severity suffix, whatever the message.
      {"Paused", {"media-empty-error"}, "", PrinterNote{"out of paper", resumes("Add paper")}},
      {"Idle", {"media-empty-warning"}, "", PrinterNote{"out of paper", resumes("Add paper")}},
      {"Paused", {"media-needed"}, "Load A4", PrinterNote{"out of paper", resumes("Add paper")}},
      {"Paused",
       {"paused", "media-jam-error"},
       "Jam!",
       PrinterNote{"paper jam", resumes("Clear the jammed paper")}},
      {"Paused",
       {"door-open-report"},
       "",
       PrinterNote{"door open", resumes("Close the printer's door")}},
      {"Paused",
       {"cover-open"},
       "",
       PrinterNote{"cover open", resumes("Close the printer's cover")}},
      {"Paused",
       {"interlock-open-error"},
       "",
       PrinterNote{"cover open", resumes("Close the printer's cover")}},
      {"Paused",
       {"toner-empty-error"},
       "",
       PrinterNote{"out of toner", resumes("Replace the toner cartridge")}},
      {"Paused",
       {"marker-supply-empty-error"},
       "",
       PrinterNote{"out of ink or toner", resumes("Replace the ink or toner cartridge")}},
      {"Paused",
       {"output-area-full-warning"},
       "",
       PrinterNote{"output tray full", resumes("Empty the output tray")}},
      {"Offline",
       {"media-low-warning", "offline-report"},
       "",
       PrinterNote{"the printer is not responding", check_cable}},
      {"Paused",
       {"shutdown-report"},
       "",
       PrinterNote{"the printer is switched off", "Switch the printer on"}},
      // The first known cause wins.
      {"Paused",
       {"toner-low-warning", "media-jam-error", "media-empty-error"},
       "",
       PrinterNote{"paper jam", resumes("Clear the jammed paper")}},
      // A queue stopped by hand: its message, in the table's advice when it
      // says a known cause.
      {"Paused", {"paused"}, "out of paper", PrinterNote{"out of paper", resumes("Add paper")}},
      {"Paused", {"paused"}, "Out of paper.", PrinterNote{"out of paper", resumes("Add paper")}},
      {"Paused",
       {"paused"},
       "Waiting for the technician.",
       PrinterNote{"waiting for the technician", resume_in_settings}},
      {"Paused",
       {"paused"},
       "USB cable unplugged",
       PrinterNote{"USB cable unplugged", resume_in_settings}},
      {"Paused", {"paused"}, "Paused", PrinterNote{stopped_here, resume_there}},
      {"Paused", {"paused"}, "  ", PrinterNote{stopped_here, resume_there}},
      {"Paused", {}, "", PrinterNote{stopped_here, resume_there}},
      // A vendor's reason that only contains "offline-report".
      {"Offline",
       {"com.vendor-offline-report"},
       "",
       PrinterNote{"the printer is not responding", check_cable}},
      // No trouble.
      {"Idle", {}, "", std::nullopt},
      {"Idle", {"media-low-warning"}, "Toner low", std::nullopt},
      {"Printing", {}, "Printing page 2", std::nullopt},
      {"Unknown", {}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PrinterNote> note = printer_note(c.status, c.reasons, c.message);
    // The conditional needs its parentheses because << binds tighter than ?:.
    EXPECT_EQ(note, c.expected) << c.status << " / " << c.message << " -> "
                                << (note ? note->reason + " | " + note->advice : "none");
  }
}

// A job's log entry keeps its words where the card says more.
TEST(PrinterNote, JobWordsAndCardWordsFromTheSameRow) {
  struct Case {
    std::vector<std::string> reasons;
    std::optional<std::string_view> job_words;
    // True in exactly the rows where job_words has a value, so the two functions must agree on
    // what counts as a cause.
    bool known;
  };
  // "printer-stopped" is passed over and the door reason after it supplies the words. "paused" and
  // a low supply are not causes.
  const Case cases[] = {
      {{"media-empty-error"}, "out of paper", true},
      {{"offline-report"}, "printer offline", true},
      {{"shutdown"}, "printer switched off", true},
      {{"printer-stopped", "door-open-warning"}, "door open", true},
      {{"paused"}, std::nullopt, false},
      {{"media-low-warning"}, std::nullopt, false},
      {{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job_cause_words(c.reasons), c.job_words) << c.reasons.size();
    EXPECT_EQ(names_known_cause(c.reasons), c.known) << c.reasons.size();
  }
}

}  // namespace
}  // namespace hollin
