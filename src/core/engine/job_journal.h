#pragma once
// The jobs this client printed successfully, by the broker's job id, kept in
// a file that is replaced atomically (like the state file): a job pushed again
// after a reconnect is answered from here instead of printing twice. It also
// keeps each printer's share of a job (written before the printer is given
// the document, and again once it took it), so a job re-sent after a crash or
// after a failure on another printer prints only where it has not, and the
// CUPS jobs still being followed, so a restart follows them again.
//
// Safe to use from several threads: the shares are written from the worker
// that prints, the rest from the main loop. A write that fails (a full disk)
// keeps everything in memory; the first failure of a run of them writes one
// line, and the next good write saves all.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/job_verdict.h"
#include "core/printing/print_job.h"

namespace hollin {

struct JournalEntry {
  std::string job_id;   // the job's key (broker::PrintJob::key)
  std::string status;   // the print_status sent: "success"
  std::string message;  // and its message
  std::int64_t at = 0;  // seconds since the epoch
  bool operator==(const JournalEntry&) const = default;
};

class JobJournal {
 public:
  static constexpr std::size_t MAX_ENTRIES = 1000;
  static constexpr std::chrono::seconds MAX_AGE = std::chrono::hours(24 * 7);
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  // Reads the journal at `path`. A missing file is an empty journal; an
  // unreadable one is set aside as "<path>.bad" (one line on stderr) so the
  // next write does not lose it.
  static JobJournal load(std::filesystem::path path, Clock clock = {});

  // "jobs.json" next to the state file.
  static std::filesystem::path default_path();

  std::optional<JournalEntry> find(std::string_view job_id) const;

  // Adds (or refreshes) one entry, drops entries older than MAX_AGE and the
  // oldest beyond MAX_ENTRIES, and replaces the file. On a failed write the
  // entry is still remembered in memory; the error is the system's text.
  // The job's printer shares go: the entry answers for it from now on.
  std::expected<void, std::string> record(JournalEntry entry);

  // What is known of one printer's share of a job (by its key).
  std::optional<PrinterShare> share(std::string_view job_id, std::string_view printer) const;
  // Adds or replaces the share of (share.job_id, share.printer) and replaces
  // the file before returning; shares older than MAX_AGE and the oldest
  // beyond MAX_ENTRIES go.
  std::expected<void, std::string> put_share(PrinterShare share);
  std::expected<void, std::string> drop_share(std::string_view job_id, std::string_view printer);

  // Replaces the followed CUPS jobs and the file; unchanged ones write nothing.
  std::expected<void, std::string> set_followed(std::vector<FollowedJob> jobs);

  // Copies, taken under the lock.
  std::vector<JournalEntry> entries() const;
  std::vector<FollowedJob> followed() const;
  std::vector<PrinterShare> shares() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  JobJournal(std::filesystem::path path, Clock clock);
  void prune();
  std::expected<void, std::string> write();

  std::filesystem::path path_;
  Clock clock_;
  std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
  std::vector<JournalEntry> entries_;  // oldest first
  std::vector<FollowedJob> followed_;
  std::vector<PrinterShare> shares_;  // oldest first
  bool failing_ = false;              // the last write failed (and said so)
};

// One job's printer shares in a journal, as run_print_job asks for them. A
// write that fails is said by the journal; the share stays in its memory.
//
// HOLLIN_TEST_KILL_BEFORE_TAKEN set in the environment makes the process kill
// itself (SIGKILL) once a printer took a job and before the journal says so:
// the end-to-end suites stop the program at the one moment a crash could
// print a job twice.
class JournalShares : public ShareBook {
 public:
  JournalShares(std::shared_ptr<JobJournal> journal, std::string job_id)
      : journal_(std::move(journal)), job_id_(std::move(job_id)) {}
  std::optional<PrinterShare> find(std::string_view printer) override;
  void put(const PrinterShare& share) override;
  void drop(std::string_view printer) override;

 private:
  std::shared_ptr<JobJournal> journal_;
  std::string job_id_;
};

}  // namespace hollin
