#pragma once
// One print job pushed by the broker: its document is decoded or downloaded
// once, then each target printer gets a submission of that one staged file
// and one log entry.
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

// The attempt on one printer. Never fails as such: the outcome is the entry,
// which has been appended to the log and saved (a failed save is ignored).
PrintLog execute_raw_print(AppStateWrapper& state, std::string_view job_id, std::string_view title,
                           std::string_view content_type, std::string_view content,
                           std::string_view printer_name, const DownloadLimits& limits = {});

// The same attempt with the CUPS job a real queue accepted (a simulated
// printer's file has none).
struct PrintAttempt {
  PrintLog entry;
  std::optional<FollowedJob> submitted;
};
PrintAttempt attempt_raw_print(AppStateWrapper& state, std::string_view job_id,
                               std::string_view title, std::string_view content_type,
                               std::string_view content, std::string_view printer_name,
                               const DownloadLimits& limits = {});

// A whole job: print_raw_job's answer, and every CUPS job it handed to a real
// queue, to be followed to its end (failed printers add none).
struct PrintedJob {
  std::expected<PrintLog, std::string> answer;
  std::vector<FollowedJob> submitted;
};
PrintedJob run_raw_job(AppStateWrapper& state, std::string_view job_id, std::string_view title,
                       std::string_view content_type, std::string_view content,
                       std::optional<std::string_view> printer_name,
                       const DownloadLimits& limits = {});

// The named printer, or every selected printer when the name is absent or
// empty, one after another, all from one staged copy of the document. The last entry when it
// succeeded, otherwise its message; "No printers selected" or the lock text before any attempt.
std::expected<PrintLog, std::string> print_raw_job(AppStateWrapper& state, std::string_view job_id,
                                                   std::string_view title,
                                                   std::string_view content_type,
                                                   std::string_view content,
                                                   std::optional<std::string_view> printer_name,
                                                   const DownloadLimits& limits = {});

}  // namespace hollin
