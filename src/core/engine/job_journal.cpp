#include "core/engine/job_journal.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "core/state/atomic_file.h"
#include "core/state/models.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/fd.h"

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
  std::vector<PrinterShare> shares;
};

Json share_json(const PrinterShare& s) {
  return {{"job_id", s.job_id}, {"printer", s.printer},
          {"name", s.name},     {"at", s.at},
          {"size", s.size},     {"taken", s.taken},
          {"queue", s.queue},   {"cups_job_id", s.cups_job_id}};
}

std::optional<PrinterShare> share_from_json(const Json& item) {
  auto text = [&](const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto whole = [&](const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_number_integer() ? &*it : nullptr;
  };
  if (!item.is_object() || !text("job_id") || !text("printer") || !text("name") || !text("queue") ||
      !whole("at") || !whole("size") || !whole("cups_job_id") || !item.contains("taken") ||
      !item["taken"].is_boolean()) {
    return std::nullopt;
  }
  return PrinterShare{*text("job_id"),
                      *text("printer"),
                      *text("name"),
                      whole("at")->get<std::int64_t>(),
                      whole("size")->get<std::uint64_t>(),
                      item["taken"].get<bool>(),
                      *text("queue"),
                      whole("cups_job_id")->get<int>()};
}

// The list under `key`, each item read by `read`. Journals written before
// the list existed have none; an item that cannot be read is dropped alone,
// with a line, rather than setting the whole journal aside.
template <typename Item, typename Read>
std::vector<Item> parse_list(const Json& doc, const char* key, std::string_view what, Read read) {
  std::vector<Item> items;
  auto it = doc.find(key);
  if (it == doc.end()) return items;
  if (!it->is_array()) {
    error_line("Ignoring the job journal's " + std::string(what) + "s: not a list");
    return items;
  }
  for (const Json& item : *it) {
    if (auto parsed = read(item)) {
      items.push_back(std::move(*parsed));
    } else {
      error_line("Ignoring a " + std::string(what) + " in the job journal: " + item.dump());
    }
  }
  return items;
}

std::vector<PrinterShare> parse_shares(const Json& doc) {
  return parse_list<PrinterShare>(doc, "printers", "printer share", share_from_json);
}

std::vector<FollowedJob> parse_followed(const Json& doc) {
  return parse_list<FollowedJob>(doc, "followed", "followed job", followed_job_from_json);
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
  return Contents{std::move(entries), parse_followed(*doc), parse_shares(*doc)};
}

}  // namespace

JobJournal::JobJournal(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : Clock(system_now)) {}

std::filesystem::path JobJournal::default_path() {
  return get_settings_path().parent_path() / "jobs.json";
}

JobJournal JobJournal::load(std::filesystem::path path, Clock clock) {
  JobJournal journal(std::move(path), std::move(clock));
  // A FIFO or device there is refused without a read that could block.
  auto text = read_regular_file(journal.path_);
  if (!text && text.error() == errno_text(ENOENT)) return journal;  // no journal yet
  std::expected<Contents, std::string> entries = std::unexpected(text ? "" : text.error());
  if (text) entries = parse_entries(*text);
  if (!entries) {
    error_line("Error reading the job journal " + journal.path_.string() + ": " + entries.error());
    // Set aside, so the next write neither loses it nor opens what is there.
    std::error_code ec;
    if (!std::filesystem::is_directory(journal.path_, ec))
      std::filesystem::rename(journal.path_, journal.path_.string() + ".bad", ec);
    return journal;
  }
  journal.entries_ = std::move(entries->entries);
  journal.followed_ = std::move(entries->followed);
  journal.shares_ = std::move(entries->shares);
  journal.prune();
  return journal;
}

std::optional<JournalEntry> JobJournal::find(std::string_view job_id) const {
  std::lock_guard hold(*lock_);
  const std::int64_t oldest = clock_() - MAX_AGE.count();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->job_id == job_id && it->at >= oldest) return *it;
  }
  return std::nullopt;
}

void JobJournal::prune() {
  const std::int64_t oldest = clock_() - MAX_AGE.count();
  auto keep_newest = [](auto& list) {
    if (list.size() <= MAX_ENTRIES) return;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - MAX_ENTRIES));
  };
  std::erase_if(entries_, [&](const JournalEntry& e) { return e.at < oldest; });
  keep_newest(entries_);
  std::erase_if(shares_, [&](const PrinterShare& s) { return s.at < oldest; });
  keep_newest(shares_);
}

std::expected<void, std::string> JobJournal::record(JournalEntry entry) {
  std::lock_guard hold(*lock_);
  if (entry.at == 0) entry.at = clock_();
  std::erase_if(entries_, [&](const JournalEntry& e) { return e.job_id == entry.job_id; });
  std::erase_if(shares_, [&](const PrinterShare& s) { return s.job_id == entry.job_id; });
  entries_.push_back(std::move(entry));
  prune();
  return write();
}

std::optional<PrinterShare> JobJournal::share(std::string_view job_id,
                                              std::string_view printer) const {
  std::lock_guard hold(*lock_);
  for (const PrinterShare& s : shares_) {
    if (s.job_id == job_id && s.printer == printer) return s;
  }
  return std::nullopt;
}

std::expected<void, std::string> JobJournal::put_share(PrinterShare share) {
  std::lock_guard hold(*lock_);
  if (share.at == 0) share.at = clock_();
  std::erase_if(shares_, [&](const PrinterShare& s) {
    return s.job_id == share.job_id && s.printer == share.printer;
  });
  shares_.push_back(std::move(share));
  prune();
  return write();
}

std::expected<void, std::string> JobJournal::drop_share(std::string_view job_id,
                                                        std::string_view printer) {
  std::lock_guard hold(*lock_);
  if (std::erase_if(shares_, [&](const PrinterShare& s) {
        return s.job_id == job_id && s.printer == printer;
      }) == 0) {
    return {};
  }
  return write();
}

std::expected<void, std::string> JobJournal::set_followed(std::vector<FollowedJob> jobs) {
  std::lock_guard hold(*lock_);
  if (jobs == followed_) return {};
  followed_ = std::move(jobs);
  return write();
}

std::vector<JournalEntry> JobJournal::entries() const {
  std::lock_guard hold(*lock_);
  return entries_;
}

std::vector<FollowedJob> JobJournal::followed() const {
  std::lock_guard hold(*lock_);
  return followed_;
}

std::vector<PrinterShare> JobJournal::shares() const {
  std::lock_guard hold(*lock_);
  return shares_;
}

// Called with the lock held.
std::expected<void, std::string> JobJournal::write() {
  Json jobs = Json::array();
  for (const JournalEntry& e : entries_) {
    jobs.push_back(
        {{"job_id", e.job_id}, {"status", e.status}, {"message", e.message}, {"at", e.at}});
  }
  Json followed = Json::array();
  for (const FollowedJob& job : followed_) followed.push_back(to_json(job));
  Json shares = Json::array();
  for (const PrinterShare& share : shares_) shares.push_back(share_json(share));
  Json doc = {{"jobs", std::move(jobs)},
              {"followed", std::move(followed)},
              {"printers", std::move(shares)}};
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto written = replace_file(path_, to_pretty(doc));
  if (!written && !failing_) {
    error_line("Failed to write the job journal: " + written.error() +
               "; its records are kept in memory until a write succeeds");
  }
  failing_ = !written;
  return written;
}

std::optional<PrinterShare> JournalShares::find(std::string_view printer) {
  return journal_->share(job_id_, printer);
}

void JournalShares::put(const PrinterShare& share) {
  static const bool kill_before_taken = std::getenv("HOLLIN_TEST_KILL_BEFORE_TAKEN") != nullptr;
  if (share.taken && kill_before_taken) std::raise(SIGKILL);
  PrinterShare keyed = share;
  keyed.job_id = job_id_;
  (void)journal_->put_share(std::move(keyed));
}

void JournalShares::drop(std::string_view printer) { (void)journal_->drop_share(job_id_, printer); }

}  // namespace hollin
