#pragma once
// The execution of one print job pushed by the broker (or made here, like the
// test page): its document is decoded or downloaded once, then each target
// printer gets a submission of that one staged file and one log entry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/download.h"
#include "core/printing/job_verdict.h"
#include "core/state/models.h"

namespace hollin {

class AppStateWrapper;

// One printer's share of a job, as a journal keeps it: written before the
// printer is given the document (pending) and again once it took it.
struct PrinterShare {
  std::string job_id;      // the job's key
  std::string printer;     // the printer's name as the job names it
  std::string name;        // the CUPS job name (cups_job_name of the title)
  std::int64_t at = 0;     // when it was about to be handed over, seconds since the epoch
  std::uint64_t size = 0;  // the document's bytes
  bool taken = false;      // the printer took it
  std::string queue;       // the CUPS queue that took it ("" for a simulated printer)
  int cups_job_id = 0;
  bool operator==(const PrinterShare&) const = default;
};

// Where a job's printer shares are kept: a job that comes again prints only
// on the printers that have not taken it. Called from the worker that runs
// the job; put() returns once the share is safely kept (or it could not be,
// which the keeper reports).
class ShareBook {
 public:
  virtual ~ShareBook() = default;
  virtual std::optional<PrinterShare> find(std::string_view printer) = 0;
  virtual void put(const PrinterShare& share) = 0;
  virtual void drop(std::string_view printer) = 0;
};

// The name a CUPS job gets: the title cut to IPP's 255-octet name limit on a
// character boundary (at a NUL byte, which C cannot pass), "Untitled" when
// that leaves nothing.
std::string cups_job_name(std::string_view title);

// A job as it is handed over; the views must outlive the run.
struct PrintRequest {
  std::string_view job_id;
  std::string_view title;
  std::string_view content_type;  // "pdf_base64", "image_uri", ...
  std::string_view content;       // the Base64 text or the URL
  // The printer to use; absent or empty: every selected printer.
  std::optional<std::string_view> printer_name = std::nullopt;
  DownloadLimits limits = {};
  // The job's printer shares; null = none are kept (the test page, commands).
  ShareBook* shares = nullptr;
};

// What a job came to: the last printer's entry when it succeeded, otherwise
// its message ("No printers selected" or the lock's text before any
// attempt), and every CUPS job handed to a real queue, to be followed to its
// end (a failed printer or a simulated one adds none).
struct PrintedJob {
  std::expected<PrintLog, std::string> answer;
  std::vector<FollowedJob> submitted;
};

// The printers one after another, all from one staged copy of the document.
// Each attempt's entry is appended to the log and saved (a failed save is
// ignored: the next successful one writes it). With a share book, a printer
// whose share is taken is not given the job again (and logs nothing new); one
// whose share is still pending, from a run that ended before it could know,
// is asked first whether it took the job (printed_before), and is given it
// again only when it did not.
PrintedJob run_print_job(AppStateWrapper& state, const PrintRequest& request);

}  // namespace hollin
