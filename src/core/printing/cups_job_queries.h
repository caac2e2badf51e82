#pragma once
// What the CUPS scheduler says of the jobs on a queue and of the queue
// itself: one IPP request each, answered in plain records.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/cups_states.h"

namespace hollin {

// What the scheduler says of one job.
struct CupsJobStatus {
  int id = 0;
  CupsJobState state = CupsJobState::pending;
  std::vector<std::string> reasons;  // job-state-reasons keywords
  std::string printer_message;       // job-printer-state-message, may be empty
  int sheets_completed = 0;          // job-media-sheets-completed
  int impressions_completed = 0;     // job-impressions-completed
  std::string name;                  // job-name
  std::int64_t created_at = 0;       // time-at-creation, seconds since the epoch
  int k_octets = 0;                  // job-k-octets: the document's size in KiB, rounded up
};

// One Get-Jobs request for `queue`, asking for the jobs from `first_id` on
// (CUPS's first-job-id), every user's, completed or not. The error is CUPS's
// own text.
std::expected<std::vector<CupsJobStatus>, std::string> query_queue_jobs(std::string_view queue,
                                                                        int first_id);

// What the scheduler says of a queue.
struct CupsQueueStatus {
  CupsPrinterState state = CupsPrinterState::idle;
  std::vector<std::string> reasons;  // printer-state-reasons keywords
  std::string message;               // printer-state-message, may be empty
};

// One Get-Printer-Attributes request for `queue`.
std::expected<CupsQueueStatus, std::string> query_queue_status(std::string_view queue);

}  // namespace hollin
