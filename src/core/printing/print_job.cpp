// One print job from request to log entries (see print_job.h).
#include "core/printing/print_job.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "core/printing/job_document.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

struct PrintAttempt {
  PrintLog entry;
  std::optional<FollowedJob> submitted;  // none for a failure or a simulated printer
};

// One printer's attempt with the job's document: the entry, appended to the
// log and saved, and the CUPS job a real queue accepted. `printed_at` is when
// the attempt began.
PrintAttempt attempt(AppStateWrapper& state, std::string printed_at, std::string_view title,
                     const JobDocument& document, std::string_view printer_name) {
  PrintAttempt attempt;
  PrintLog& entry = attempt.entry;
  entry.printed_at = std::move(printed_at);
  entry.order_id = 0;
  entry.order_number = std::string(title);
  entry.printer_name = std::string(printer_name);

  PrintResult outcome = print_document(document, printer_name);
  if (outcome) {
    entry.status = "success";
    entry.message =
        "Job '" + std::string(title) + "' printed successfully on " + std::string(printer_name);
    if (*outcome) {
      attempt.submitted = FollowedJob{(*outcome)->queue,
                                      std::string(printer_name),
                                      (*outcome)->job_id,
                                      std::string(title),
                                      static_cast<std::int64_t>(std::time(nullptr)),
                                      0};
    }
  } else {
    entry.status = "error";
    entry.message = "Job '" + std::string(title) + "' failed on " + std::string(printer_name) +
                    ": " + utf8_lossy(outcome.error());
  }

  // The printer has already done its part: a log that cannot take the entry
  // must not turn a printed job into an error (that would invite a reprint).
  if (auto appended = state.append_print_log(entry); !appended) {
    error_line("Error adding print log entry for job '" + std::string(title) + "' on " +
               std::string(printer_name) + " (" + entry.status + "): " + appended.error());
    return attempt;
  }
  (void)state.save();  // a failed save is written by the next successful one
  return attempt;
}

}  // namespace

PrintedJob run_print_job(AppStateWrapper& state, const PrintRequest& request) {
  PrintedJob job;
  std::vector<std::string> targets;
  if (request.printer_name && !request.printer_name->empty()) {
    targets.emplace_back(*request.printer_name);
  } else {
    auto selected = state.with_lock([](AppState& s) { return s.settings.selected_printers; });
    if (!selected) {
      job.answer = std::unexpected(selected.error());
      return job;
    }
    targets = std::move(*selected);
  }
  if (targets.empty()) {
    job.answer = std::unexpected(std::string("No printers selected"));
    return job;
  }

  // The first printer's attempt begins before the document is obtained; the
  // others each get their own time as their turn comes.
  std::string first_at = local_timestamp();
  const JobDocument document = obtain_document(
      request.job_id, targets.front(), request.content_type, request.content, request.limits);
  PrintLog last;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::string printed_at = i == 0 ? std::move(first_at) : local_timestamp();
    PrintAttempt done = attempt(state, std::move(printed_at), request.title, document, targets[i]);
    if (done.submitted) job.submitted.push_back(std::move(*done.submitted));
    last = std::move(done.entry);
  }
  if (last.status == "success") {
    job.answer = std::move(last);
  } else {
    job.answer = std::unexpected(std::move(last.message));
  }
  return job;
}

}  // namespace hollin
