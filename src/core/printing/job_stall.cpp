// A job that never completes (see job_stall.h).
#include "core/printing/job_stall.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/printing/job_verdict.h"
#include "core/support/env_seconds.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// Only exactly 1 is singular, so zero reads "0 seconds".
std::string counted(std::int64_t count, std::string_view unit) {
  return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

}  // namespace

std::chrono::seconds job_stall_limit() {
  return env_seconds("HOLLIN_JOB_STALL_SECONDS").value_or(DEFAULT_JOB_STALL_LIMIT);
}

int pages_done(const CupsJobStatus& status) {
  return std::max(status.sheets_completed, status.impressions_completed);
}

bool printing_without_trouble(const CupsQueueStatus& printer) {
  if (printer.state != CupsPrinterState::processing) return false;
  // An empty list passes. "media-low-report" passes too, while "media-low-warning" or a bare
  // "media-low" fails.
  return std::ranges::all_of(printer.reasons, [](std::string_view reason) {
    return reason == "none" || (reason.ends_with("-report") && reason != "offline-report");
  });
}

bool printing_slowly(CupsJobState state, const CupsQueueStatus& printer, bool progressing) {
  if (!printing_without_trouble(printer)) return false;
  // A pending job's pages cannot rise while it waits its turn, so it needs no progress; a
  // processing job does.
  return state == CupsJobState::pending || progressing;
}

std::string stall_reason(const CupsQueueStatus& printer, const CupsJobStatus& job) {
  // The printer's message wins over the job's, and one of only white space counts as empty.
  for (std::string_view message :
       {std::string_view(printer.message), std::string_view(job.printer_message)}) {
    if (std::string_view text = trim_unicode_space(message); !text.empty())
      return std::string(text);
  }
  // The printer's reasons go first because trouble_reason takes the first match. With the message
  // and fallback both empty, an empty result means no reason was recognised.
  std::vector<std::string> reasons = printer.reasons;
  reasons.insert(reasons.end(), job.reasons.begin(), job.reasons.end());
  if (std::string cause = trouble_reason(JobTrouble::stalled, reasons, "", ""); !cause.empty()) {
    return cause;
  }
  if (std::ranges::find(printer.reasons, "connecting-to-device") != printer.reasons.end()) {
    return "the printer cannot be reached";
  }
  return job.state == CupsJobState::pending ? "still waiting to print" : "still printing";
}

std::string duration_words(std::int64_t seconds) {
  // An elapsed time can be negative if the clock was set back.
  seconds = std::max<std::int64_t>(seconds, 0);
  if (seconds < 60) return counted(seconds, "second");
  // Minutes run up to two hours: 119 seconds gives "1 minute", 5400 "90 minutes" and 7200 "2
  // hours", so "1 hour" never appears.
  if (seconds < 2 * 3600) return counted(seconds / 60, "minute");
  return counted(seconds / 3600, "hour");
}

// The time named is the limit, not the job's real age, which may be greater when a poll notices
// it.
std::string stall_message(std::string_view title, std::string_view printer,
                          std::chrono::seconds limit, std::string_view reason) {
  return "Job '" + std::string(title) + "' has not printed on " + std::string(printer) + " after " +
         duration_words(limit.count()) + ": " + std::string(reason);
}

std::string printed_late_message(std::string_view title, std::string_view printer,
                                 std::int64_t seconds) {
  return "Job '" + std::string(title) + "' printed on " + std::string(printer) + " after " +
         duration_words(seconds);
}

}  // namespace hollin
