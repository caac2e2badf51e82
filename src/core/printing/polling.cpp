/*
 * Runs a print job in two stages: the document is obtained once, then the internal helper submits
 * it to a printer, turns the result into a log entry and saves that entry. The single-printer
 * functions do this for one name, while the whole-job functions first settle the list of targets
 * and loop over it with the same document. Print failures travel as data in the entry's status and
 * message, and only the whole-job path turns them into an error answer. Accepted CUPS jobs are
 * collected beside the entries, so they survive even when the final answer is an error.
 */
#include "core/printing/polling.h"

#include <ctime>
#include <vector>

#include "core/printing/job_document.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// One printer's attempt with the job's document: the entry, appended to the
// log and saved, and the CUPS job a real queue accepted. `printed_at` is when
// the attempt began.
PrintAttempt attempt(AppStateWrapper& state, std::string printed_at, std::string_view title,
                     const JobDocument& document, std::string_view printer_name) {
  PrintAttempt attempt;
  // A reference into the returned struct, so filling `entry` fills the result that every return
  // below hands back.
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
    // Two layers: `outcome` says whether printing succeeded, `*outcome` whether there is a CUPS
    // job to follow. A simulated printer succeeds with an empty inner value, so `submitted` stays
    // unset.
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
    // The entry keeps the status of the print itself, so the caller still sees "success" when only
    // the logging failed.
    return attempt;
  }
  (void)state.save();  // a failed save is written by the next successful one
  return attempt;
}

}  // namespace

// Obtains a document of its own on each call, so calling this once per printer would decode or
// download the content again each time; run_raw_job shares one.
PrintAttempt attempt_raw_print(AppStateWrapper& state, std::string_view job_id,
                               std::string_view title, std::string_view content_type,
                               std::string_view content, std::string_view printer_name,
                               const DownloadLimits& limits) {
  // Taken before the document is obtained, so the time spent on a download falls after
  // `printed_at`.
  std::string printed_at = local_timestamp();
  JobDocument document = obtain_document(job_id, printer_name, content_type, content, limits);
  return attempt(state, std::move(printed_at), title, document, printer_name);
}

PrintLog execute_raw_print(AppStateWrapper& state, std::string_view job_id, std::string_view title,
                           std::string_view content_type, std::string_view content,
                           std::string_view printer_name, const DownloadLimits& limits) {
  // Drops `submitted`: a caller that must follow the CUPS job needs attempt_raw_print.
  return attempt_raw_print(state, job_id, title, content_type, content, printer_name, limits).entry;
}

PrintedJob run_raw_job(AppStateWrapper& state, std::string_view job_id, std::string_view title,
                       std::string_view content_type, std::string_view content,
                       std::optional<std::string_view> printer_name, const DownloadLimits& limits) {
  PrintedJob job;
  std::vector<std::string> targets;
  if (printer_name && !printer_name->empty()) {
    targets.emplace_back(*printer_name);
  } else {
    // The lambda returns a copy of the list, so the download and printing below run outside this
    // lock, and a later change of selection does not affect this job.
    auto selected = state.with_lock([](AppState& s) { return s.settings.selected_printers; });
    if (!selected) {
      job.answer = std::unexpected(selected.error());
      return job;
    }
    targets = std::move(*selected);
  }
  // Must come before the document is obtained, because `targets.front()` is undefined on an empty
  // vector.
  if (targets.empty()) {
    job.answer = std::unexpected(std::string("No printers selected"));
    return job;
  }

  // The first printer's attempt begins before the document is obtained; the
  // others each get their own time as their turn comes.
  std::string first_at = local_timestamp();
  // No failure is checked here: the loop still runs for every target, and each gets its own entry
  // from what print_document returns.
  const JobDocument document =
      obtain_document(job_id, targets.front(), content_type, content, limits);
  PrintLog last;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::string printed_at = i == 0 ? std::move(first_at) : local_timestamp();
    PrintAttempt done = attempt(state, std::move(printed_at), title, document, targets[i]);
    if (done.submitted) job.submitted.push_back(std::move(*done.submitted));
    // Overwritten on each pass, so the last target alone decides the answer. With A printing and B
    // failing, the answer is B's message, yet A's CUPS job, if it has one, is still in
    // `job.submitted`.
    last = std::move(done.entry);
  }
  if (last.status == "success") {
    job.answer = std::move(last);
  } else {
    job.answer = std::unexpected(std::move(last.message));
  }
  return job;
}

std::expected<PrintLog, std::string> print_raw_job(AppStateWrapper& state, std::string_view job_id,
                                                   std::string_view title,
                                                   std::string_view content_type,
                                                   std::string_view content,
                                                   std::optional<std::string_view> printer_name,
                                                   const DownloadLimits& limits) {
  return run_raw_job(state, job_id, title, content_type, content, printer_name, limits).answer;
}

}  // namespace hollin
