// One print job from request to log entries (see print_job.h).
#include "core/printing/print_job.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "core/printing/cups_job_queries.h"
#include "core/printing/job_document.h"
#include "core/printing/printer.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

struct PrintAttempt {
  PrintLog entry;
  std::optional<FollowedJob> submitted;  // none for a failure or a simulated printer
};

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Whether the printer of `share` took the job in a run that ended before it
// could say so. A simulated printer: its file, written since, of the
// document's size. A real queue: a job of the same name, created since, of
// the document's size in KiB (job-k-octets), completed or not. When the
// scheduler cannot be asked, the job is given again: a scheduler that does
// not answer will not print it either.
std::optional<PrintResult> printed_before(const JobDocument& document, const PrinterShare& share) {
  if (is_simulated_printer(share.printer)) {
    std::filesystem::path file = debug_print_file(share.printer, document_ext(document));
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) != share.size || info.st_mtime < share.at) {
      return std::nullopt;
    }
    return PrintResult(std::nullopt);
  }
  std::optional<PrinterInfo> printer = find_printer(share.printer);
  if (!printer) return std::nullopt;
  auto jobs = query_queue_jobs(printer->id, 1);
  if (!jobs) {
    error_line("Could not ask " + share.printer + " whether it took job '" + share.name +
               "' before: " + jobs.error());
    return std::nullopt;
  }
  const auto k_octets = static_cast<int>((share.size + 1023) / 1024);
  for (const CupsJobStatus& job : *jobs) {
    if (job.name == share.name && job.created_at >= share.at && job.k_octets == k_octets) {
      return PrintResult(CupsSubmission{printer->id, job.id});
    }
  }
  return std::nullopt;
}

// Gives the document to one printer, its share journalled before and after;
// a share the printer already took is not given again.
PrintResult hand_over(const JobDocument& document, std::string_view printer_name,
                      const std::string& job_name, ShareBook* shares, bool& already) {
  already = false;
  if (shares == nullptr) return print_document(document, printer_name, job_name);
  std::optional<PrinterShare> known = shares->find(printer_name);
  if (known && known->taken) {
    already = true;
    return PrintResult(std::nullopt);
  }
  // Without a document there is nothing to compare or to give.
  if (!document.error.empty()) return print_document(document, printer_name, job_name);
  if (known) {
    if (auto before = printed_before(document, *known)) {
      console_line("Job '" + known->name + "' was already taken by " + known->printer +
                   "; not giving it again");
      PrinterShare taken = *known;
      taken.taken = true;
      if (**before) {
        taken.queue = (**before)->queue;
        taken.cups_job_id = (**before)->job_id;
      }
      shares->put(taken);
      return *before;
    }
  }
  PrinterShare share{.job_id = {},
                     .printer = std::string(printer_name),
                     .name = job_name,
                     .at = now_seconds(),
                     .size = document_size(document),
                     .taken = false,
                     .queue = {},
                     .cups_job_id = 0};
  shares->put(share);
  PrintResult outcome = print_document(document, printer_name, job_name);
  if (!outcome) {
    shares->drop(printer_name);
    return outcome;
  }
  share.taken = true;
  if (*outcome) {
    share.queue = (*outcome)->queue;
    share.cups_job_id = (*outcome)->job_id;
  }
  shares->put(share);
  return outcome;
}

// One printer's attempt with the job's document: the entry, appended to the
// log and saved, and the CUPS job a real queue accepted. `printed_at` is when
// the attempt began. A printer that had already taken the job gets its
// success entry as the answer, but no second log entry.
PrintAttempt attempt(AppStateWrapper& state, std::string printed_at, std::string_view title,
                     const JobDocument& document, std::string_view printer_name,
                     ShareBook* shares) {
  PrintAttempt attempt;
  PrintLog& entry = attempt.entry;
  entry.printed_at = std::move(printed_at);
  entry.order_id = 0;
  entry.order_number = std::string(title);
  entry.printer_name = std::string(printer_name);

  bool already = false;
  PrintResult outcome = hand_over(document, printer_name, cups_job_name(title), shares, already);
  if (outcome) {
    entry.status = "success";
    entry.message =
        "Job '" + std::string(title) + "' printed successfully on " + std::string(printer_name);
    if (already) return attempt;
    if (*outcome) {
      attempt.submitted = FollowedJob{(*outcome)->queue,  std::string(printer_name),
                                      (*outcome)->job_id, std::string(title),
                                      now_seconds(),      0};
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

std::string cups_job_name(std::string_view title) {
  constexpr std::size_t IPP_NAME_OCTETS = 255;
  title = title.substr(0, title.find('\0'));
  std::string name = cut_utf8(title, IPP_NAME_OCTETS);
  return name.empty() ? std::string("Untitled") : name;
}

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
    PrintAttempt done =
        attempt(state, std::move(printed_at), request.title, document, targets[i], request.shares);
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
