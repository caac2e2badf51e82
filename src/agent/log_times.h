#pragma once
// The print log's times ("2026-12-16 10:12:00", local time, no zone) as an
// administrator's tools want them: ISO 8601 with the zone for JSON, and the
// --since bound of `log`.
#include <optional>
#include <string>
#include <string_view>

#include "core/state/models.h"

namespace hollin::agent {

// "2026-12-16T10:12:00+01:00" for a time the log wrote; any other text as it
// is, since an old or hand-edited entry may hold anything.
std::string iso_local_time(std::string_view printed_at);

// The log's own form of a bound given as "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank): a text that sorts
// against printed_at. Nothing for any other text.
std::optional<std::string> since_bound(std::string_view text);

// A log entry as JSON, its time in ISO 8601.
Json entry_json(const PrintLog& entry);

}  // namespace hollin::agent
