#include "core/printing/polling.h"

#include <ctime>
#include <vector>

#include "core/printing/base64.h"
#include "core/printing/printer.h"
#include "core/printing/temp_file.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

using Outcome = PrintResult;

struct Job {
  std::string_view job_id;
  std::string_view content;
  std::string_view printer;
  const DownloadLimits& limits;
};

std::expected<void, std::string> decoded(std::string_view content, std::string_view what,
                                         std::string& out) {
  auto bytes = base64::decode(trim_unicode_space(content));
  if (!bytes)
    return std::unexpected("Failed to decode base64 " + std::string(what) + ": " + bytes.error());
  out = std::move(*bytes);
  return {};
}

// Writes decoded bytes to the job's temporary file; removed on every path
// when the returned file goes away.
std::expected<TempFile, std::string> stage(const Job& job, std::string_view ext,
                                           std::string_view bytes, std::string_view failed) {
  auto file = TempFile::create(temp_dir(), job_file_stem(job.job_id, job.printer), ext);
  if (!file) return std::unexpected(std::string(failed) + file.error());
  if (auto written = file->write(bytes); !written) {
    return std::unexpected(std::string(failed) + written.error());
  }
  if (auto closed = file->close(); !closed)
    return std::unexpected(std::string(failed) + closed.error());
  return file;
}

Outcome print_pdf_uri(const Job& job) {
  console_line("📥 WS Job: Downloading PDF from: " + std::string(job.content));
  auto file = download_document(std::string(job.content), DocumentKind::pdf, temp_dir(),
                                job_file_stem(job.job_id, job.printer), job.limits);
  if (!file) return std::unexpected(file.error());
  return print_pdf(job.printer, file->path());
}

Outcome print_image_uri(const Job& job) {
  console_line("📥 WS Job: Downloading image from: " + std::string(job.content));
  auto file = download_document(std::string(job.content), DocumentKind::image, temp_dir(),
                                job_file_stem(job.job_id, job.printer), job.limits);
  if (!file) return std::unexpected(file.error());
  return print_image(job.printer, file->path());
}

Outcome print_pdf_base64(const Job& job) {
  console_line("📥 WS Job: Decoding base64 PDF");
  std::string bytes;
  if (auto ok = decoded(job.content, "print data", bytes); !ok) return std::unexpected(ok.error());
  auto file = stage(job, "pdf", bytes, "Failed to write temp PDF file: ");
  if (!file) return std::unexpected(file.error());
  return print_pdf(job.printer, file->path());
}

Outcome print_image_base64(const Job& job) {
  console_line("📥 WS Job: Decoding base64 image");
  std::string bytes;
  if (auto ok = decoded(job.content, "image data", bytes); !ok) return std::unexpected(ok.error());
  auto file = stage(job, detect_image_ext(bytes), bytes, "Failed to write temp image file: ");
  if (!file) return std::unexpected(file.error());
  return print_image(job.printer, file->path());
}

Outcome print_raw_base64(const Job& job) {
  console_line("📥 WS Job: Decoding base64 raw payload");
  std::string bytes;
  if (auto ok = decoded(job.content, "raw data", bytes); !ok) return std::unexpected(ok.error());
  return print_raw(job.printer, bytes);
}

Outcome run(const Job& job, std::string_view content_type) {
  if (content_type == "pdf_uri") return print_pdf_uri(job);
  if (content_type == "image_uri") return print_image_uri(job);
  if (content_type == "pdf_base64") return print_pdf_base64(job);
  if (content_type == "image_base64") return print_image_base64(job);
  if (content_type == "raw_base64") return print_raw_base64(job);
  return print_html(job.printer, job.content);
}

}  // namespace

PrintAttempt attempt_raw_print(AppStateWrapper& state, std::string_view job_id,
                               std::string_view title, std::string_view content_type,
                               std::string_view content, std::string_view printer_name,
                               const DownloadLimits& limits) {
  PrintAttempt attempt;
  PrintLog& entry = attempt.entry;
  entry.printed_at = local_timestamp();
  entry.order_id = 0;
  entry.order_number = std::string(title);
  entry.printer_name = std::string(printer_name);

  Outcome outcome = run(Job{job_id, content, printer_name, limits}, content_type);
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

PrintLog execute_raw_print(AppStateWrapper& state, std::string_view job_id, std::string_view title,
                           std::string_view content_type, std::string_view content,
                           std::string_view printer_name, const DownloadLimits& limits) {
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

  PrintLog last;
  for (const std::string& target : targets) {
    PrintAttempt attempt =
        attempt_raw_print(state, job_id, title, content_type, content, target, limits);
    if (attempt.submitted) job.submitted.push_back(std::move(*attempt.submitted));
    last = std::move(attempt.entry);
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
