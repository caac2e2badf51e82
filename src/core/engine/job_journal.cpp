#include "core/engine/job_journal.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/state/atomic_file.h"
#include "core/state/models.h"
#include "core/state/storage.h"
#include "core/support/console.h"

namespace hollin {
namespace {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Contents {
  std::vector<JournalEntry> entries;
  std::vector<FollowedJob> followed;
};

// Journals written before jobs were followed have no "followed" list; a
// followed job that cannot be read is dropped alone, with a line, rather
// than setting the whole journal aside.
std::vector<FollowedJob> parse_followed(const Json& doc) {
  std::vector<FollowedJob> followed;
  auto it = doc.find("followed");
  if (it == doc.end()) return followed;
  if (!it->is_array()) {
    error_line("Ignoring the job journal's followed jobs: not a list");
    return followed;
  }
  for (const Json& item : *it) {
    if (auto job = followed_job_from_json(item)) {
      followed.push_back(std::move(*job));
    } else {
      error_line("Ignoring a followed job in the job journal: " + item.dump());
    }
  }
  return followed;
}

std::expected<Contents, std::string> parse_entries(const std::string& text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object() || !doc->contains("jobs") || !(*doc)["jobs"].is_array()) {
    return std::unexpected(std::string("missing field `jobs`"));
  }
  std::vector<JournalEntry> entries;
  for (const Json& item : (*doc)["jobs"]) {
    if (!item.is_object() || !item.contains("job_id") || !item["job_id"].is_string() ||
        !item.contains("status") || !item["status"].is_string() || !item.contains("message") ||
        !item["message"].is_string() || !item.contains("at") || !item["at"].is_number_integer()) {
      return std::unexpected(std::string("invalid journal entry: ") + item.dump());
    }
    entries.push_back({item["job_id"].get<std::string>(), item["status"].get<std::string>(),
                       item["message"].get<std::string>(), item["at"].get<std::int64_t>()});
  }
  return Contents{std::move(entries), parse_followed(*doc)};
}

}  // namespace

JobJournal::JobJournal(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : Clock(system_now)) {}

std::filesystem::path JobJournal::default_path() {
  return get_settings_path().parent_path() / "jobs.json";
}

JobJournal JobJournal::load(std::filesystem::path path, Clock clock) {
  JobJournal journal(std::move(path), std::move(clock));
  std::ifstream in(journal.path_, std::ios::binary);
  if (!in) return journal;  // no journal yet
  std::ostringstream text;
  text << in.rdbuf();
  auto entries = parse_entries(text.str());
  if (!entries) {
    error_line("Error reading the job journal " + journal.path_.string() + ": " + entries.error());
    std::error_code ec;
    std::filesystem::rename(journal.path_, journal.path_.string() + ".bad", ec);
    return journal;
  }
  journal.entries_ = std::move(entries->entries);
  journal.followed_ = std::move(entries->followed);
  journal.prune();
  return journal;
}

std::optional<JournalEntry> JobJournal::find(std::string_view job_id) const {
  const std::int64_t oldest = clock_() - MAX_AGE.count();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->job_id == job_id && it->at >= oldest) return *it;
  }
  return std::nullopt;
}

void JobJournal::prune() {
  const std::int64_t oldest = clock_() - MAX_AGE.count();
  std::erase_if(entries_, [&](const JournalEntry& e) { return e.at < oldest; });
  if (entries_.size() > MAX_ENTRIES) {
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - MAX_ENTRIES));
  }
}

std::expected<void, std::string> JobJournal::record(JournalEntry entry) {
  if (entry.at == 0) entry.at = clock_();
  std::erase_if(entries_, [&](const JournalEntry& e) { return e.job_id == entry.job_id; });
  entries_.push_back(std::move(entry));
  prune();
  return write();
}

std::expected<void, std::string> JobJournal::set_followed(std::vector<FollowedJob> jobs) {
  if (jobs == followed_) return {};
  followed_ = std::move(jobs);
  return write();
}

std::expected<void, std::string> JobJournal::write() const {
  Json jobs = Json::array();
  for (const JournalEntry& e : entries_) {
    jobs.push_back(
        {{"job_id", e.job_id}, {"status", e.status}, {"message", e.message}, {"at", e.at}});
  }
  Json followed = Json::array();
  for (const FollowedJob& job : followed_) followed.push_back(to_json(job));
  Json doc = {{"jobs", std::move(jobs)}, {"followed", std::move(followed)}};
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  return replace_file(path_, to_pretty(doc));
}

}  // namespace hollin
