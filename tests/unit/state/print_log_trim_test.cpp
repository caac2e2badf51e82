// The print log's cut: connection entries (written for the broker link under
// "Cloud Server") are capped on their own and go before any job entry.
#include "core/state/print_log_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state/log_entry_kind.h"
#include "core/state/storage.h"

namespace hollin {
namespace {

// 'j' is a job entry, 'c' a connection entry; the order number is the index.
std::vector<PrintLog> logs_of(const std::string& kinds) {
  std::vector<PrintLog> logs;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    bool link = kinds[i] == 'c';
    logs.push_back(PrintLog{static_cast<std::uint64_t>(i), link ? "Cloud Connection" : "order",
                            "2026-01-01 00:00:00", link ? "Cloud Server" : "Office_Laser",
                            link ? "error" : "success", "m"});
  }
  return logs;
}

// What stays, as the `kinds` letters and indexes, e.g. "j0 c3".
std::string kept(const std::vector<PrintLog>& logs) {
  std::string out;
  for (const auto& entry : logs) {
    if (!out.empty()) out += ' ';
    out += (log_entry_kind(entry) == LogEntryKind::connection ? "c" : "j") +
           std::to_string(entry.order_id);
  }
  return out;
}

TEST(PrintLogTrim, Cases) {
  struct Case {
    const char* name;
    std::string kinds;
    std::size_t max_total, max_connection;
    std::string kept;
  };
  const Case cases[] = {
      {"under both caps: unchanged", "jcjc", 5, 2, "j0 c1 j2 c3"},
      {"connection cap drops the oldest connection entries", "cjcjc", 10, 2, "j1 c2 j3 c4"},
      {"total cap drops connection entries before jobs", "jjccj", 4, 3, "j0 j1 c3 j4"},
      {"only jobs: the oldest jobs go", "jjjjj", 3, 2, "j2 j3 j4"},
      {"jobs alone over the cap once connection entries are gone", "jcjjc", 2, 2, "j2 j3"},
      {"no connection entries allowed", "cjc", 5, 0, "j1"},
      {"empty", "", 5, 2, ""},
  };

  for (const auto& c : cases) {
    auto logs = logs_of(c.kinds);
    trim_print_logs(logs, c.max_total, c.max_connection);
    EXPECT_EQ(kept(logs), c.kept) << c.name;
  }
}

// An outage: reconnect attempts write two entries every few seconds. The 150
// orders printed before it all stay, with the newest 20 connection entries.
TEST(PrintLogTrim, AnOutageKeepsEveryOrder) {
  AppStateWrapper w(AppState{}, nullptr);
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(w.append_print_log(PrintLog{static_cast<std::uint64_t>(i + 1),
                                            "Order #" + std::to_string(i + 1), "t", "Office_Laser",
                                            "success", "Printed"}));
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(w.append_print_log(PrintLog{0, "Cloud Connection", "t", "Cloud Server", "error",
                                            "Connection closed: attempt " + std::to_string(i)}));
  }
  auto logs = *w.with_lock([](AppState& s) { return s.print_logs; });
  ASSERT_EQ(logs.size(), 170u);
  EXPECT_EQ(logs.front().order_number, "Order #1");
  EXPECT_EQ(logs[149].order_number, "Order #150");
  EXPECT_EQ(logs[150].message, "Connection closed: attempt 980");
  EXPECT_EQ(logs.back().message, "Connection closed: attempt 999");

  // More orders after the outage fill the log up to 200; then the oldest
  // connection entries make room before any order goes.
  for (int i = 150; i < 190; ++i) {
    ASSERT_TRUE(w.append_print_log(PrintLog{static_cast<std::uint64_t>(i + 1),
                                            "Order #" + std::to_string(i + 1), "t", "Office_Laser",
                                            "success", "Printed"}));
  }
  logs = *w.with_lock([](AppState& s) { return s.print_logs; });
  ASSERT_EQ(logs.size(), MAX_PRINT_LOGS);
  EXPECT_EQ(logs.front().order_number, "Order #1");
  EXPECT_EQ(logs[150].message, "Connection closed: attempt 990");
  EXPECT_EQ(logs.back().order_number, "Order #190");
}

}  // namespace
}  // namespace hollin
