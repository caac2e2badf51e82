/*
 * Converts the log's local time text for JSON output and for the --since filter. iso_local_time
 * and since_bound both rely on parse_log_time, which accepts one fixed form; what it refuses comes
 * back unchanged from the first and as nothing from the second. entry_json uses iso_local_time to
 * replace printed_at.
 */
#include "agent/log_times.h"

#include <cstdio>
#include <ctime>

namespace hollin::agent {
namespace {

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS" exactly, in range; the log never writes another form.
std::optional<std::tm> parse_log_time(std::string_view text) {
  // The length is tested first, so the fixed positions after it exist.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  for (auto [at, len] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
    if (!digits(text.substr(at, len))) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t len) {
    int n = 0;
    for (char c : text.substr(at, len)) n = n * 10 + (c - '0');
    return n;
  };
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  return tm;
}

}  // namespace

std::string iso_local_time(std::string_view printed_at) {
  auto parsed = parse_log_time(printed_at);
  if (!parsed) return std::string(printed_at);
  std::tm tm = *parsed;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return std::string(printed_at);
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[40];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  // 19 characters of date and time plus 5 of offset; the insert below relies on the text ending in
  // that offset.
  if (n != 24) return std::string(printed_at);
  // strftime's "+0100" as ISO 8601's extended "+01:00".
  std::string out(buffer, n);
  out.insert(out.size() - 2, ":");
  return out;
}

std::optional<std::string> since_bound(std::string_view text) {
  std::string full(text);
  // These steps bring the text to 19 characters: "2026-12-16T10:12" gains ":00", then its T
  // becomes a blank. The fixed width lets show_log compare bound and entry as plain text.
  if (full.size() == 10) full += " 00:00:00";
  if (full.size() == 16) full += ":00";
  if (full.size() == 19 && full[10] == 'T') full[10] = ' ';
  if (!parse_log_time(full)) return std::nullopt;
  return full;
}

Json entry_json(const PrintLog& entry) {
  Json out = to_json(entry);
  out["printed_at"] = iso_local_time(entry.printed_at);
  return out;
}

}  // namespace hollin::agent
