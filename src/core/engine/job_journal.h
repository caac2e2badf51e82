#pragma once
// The jobs this client printed successfully, by the broker's job id, kept in
// a file that is replaced atomically (like the state file): a job pushed again
// after a reconnect is answered from here instead of printing twice. It also
// keeps the CUPS jobs still being followed, so a restart follows them again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/job_verdict.h"

namespace hollin {

struct JournalEntry {
  std::string job_id;   // JSON text of the id exactly as received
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
  std::expected<void, std::string> record(JournalEntry entry);

  // Replaces the followed CUPS jobs and the file; unchanged ones write nothing.
  std::expected<void, std::string> set_followed(std::vector<FollowedJob> jobs);

  const std::vector<JournalEntry>& entries() const { return entries_; }
  const std::vector<FollowedJob>& followed() const { return followed_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  JobJournal(std::filesystem::path path, Clock clock);
  void prune();
  std::expected<void, std::string> write() const;

  std::filesystem::path path_;
  Clock clock_;
  std::vector<JournalEntry> entries_;  // oldest first
  std::vector<FollowedJob> followed_;
};

}  // namespace hollin
