#pragma once
// A job CUPS took that never completes. A network printer switched off keeps
// its backend retrying: the job stays "processing" for hours, the queue
// "processing" with only a message ("The printer may not exist or is
// unavailable at this time."), and no error on either. The rule that tells
// such a job from one printing slowly, and its words.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/printing/cups_job_queries.h"

namespace hollin {

inline constexpr std::chrono::seconds DEFAULT_JOB_STALL_LIMIT{120};

// DEFAULT_JOB_STALL_LIMIT, or HOLLIN_JOB_STALL_SECONDS when it holds a whole
// number from 1 to 86400 (tests shorten the wait with it).
std::chrono::seconds job_stall_limit();

// The pages a job shows done: the larger of its sheets and impressions
// completed (a backend may count either, or neither).
int pages_done(const CupsJobStatus& status);

// Whether the printer is printing without trouble: "processing", and no
// printer-state-reasons but "none" and -report ones (a reason without a
// severity suffix is an error, and "offline-report" is no good news).
bool printing_without_trouble(const CupsQueueStatus& printer);

// Whether a job that has not completed by the limit is printing slowly rather
// than not at all: its printer prints without trouble, and the job either
// waits its turn there (pending) or finished a page within the limit
// (`progressing`). Anything else, a processing job whose pages do not rise
// included, is not completing.
bool printing_slowly(CupsJobState state, const CupsQueueStatus& printer, bool progressing);

// Why, in plain words: the printer's message as it stands, else the first
// known cause among the printer's and the job's reasons ("printer offline"),
// else what the job is doing.
std::string stall_reason(const CupsQueueStatus& printer, const CupsJobStatus& job);

// "2 minutes", "1 minute", "45 seconds", "3 hours": whole units, rounded down.
std::string duration_words(std::int64_t seconds);

// "Job 'Order #1' has not printed on Shop after 2 minutes: <reason>"
std::string stall_message(std::string_view title, std::string_view printer,
                          std::chrono::seconds limit, std::string_view reason);
// "Job 'Order #1' printed on Shop after 7 minutes"
std::string printed_late_message(std::string_view title, std::string_view printer,
                                 std::int64_t seconds);

}  // namespace hollin
