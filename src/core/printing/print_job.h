#pragma once
// The execution of one print job pushed by the broker (or made here, like the
// test page): its document is decoded or downloaded once, then each target
// printer gets a submission of that one staged file and one log entry.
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

// A job as it is handed over; the views must outlive the run.
struct PrintRequest {
  std::string_view job_id;
  std::string_view title;
  std::string_view content_type;  // "pdf_base64", "image_uri", ...
  std::string_view content;       // the Base64 text or the URL
  // The printer to use; absent or empty: every selected printer.
  std::optional<std::string_view> printer_name = std::nullopt;
  DownloadLimits limits = {};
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
// ignored: the next successful one writes it).
PrintedJob run_print_job(AppStateWrapper& state, const PrintRequest& request);

}  // namespace hollin
