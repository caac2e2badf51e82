// The log's CSV export: RFC 4180 quoting, formula texts kept as text, and a
// file written whole.
#include "core/state/log_csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/state/storage.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

// Pins down the CSV text at three levels: a single cell, the header with its rows, and the file an
// export from shared state writes. Expected values are complete strings, so a lost quote or a bare
// line feed at a row's end fails. By the cell table, even empty text is quoted, inner quotes are
// doubled, and a leading =, +, -, @, tab or carriage return gets an apostrophe inside the quotes.
// Only the first character counts, so a=b stays as it is.
TEST(LogCsv, Cells) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"c("")c"},
      {"Order #7", R"c("Order #7")c"},
      {"a,b", R"c("a,b")c"},
      {R"c(say "hi")c", R"c("say ""hi""")c"},
      {"two\nlines", "\"two\nlines\""},
      {"crlf\r\ninside", "\"crlf\r\ninside\""},
      {"=HYPERLINK(\"http://x\")", R"c("'=HYPERLINK(""http://x"")")c"},
      {"+1", R"c("'+1")c"},
      {"-2+3", R"c("'-2+3")c"},
      {"@SUM(A1)", R"c("'@SUM(A1)")c"},
      {"\tcmd", "\"'\tcmd\""},
      {"\rcmd", "\"'\rcmd\""},
      {"a=b", R"c("a=b")c"},
      {"Ünïcode ✓", R"c("Ünïcode ✓")c"},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(csv_cell(text), cell) << text;
}

TEST(LogCsv, HeaderAndRowsOldestFirst) {
  std::vector<PrintLog> logs{
      {1, "Order #1", "2026-12-16 09:00:00", "Office_Laser", "success", "Printed on Office_Laser"},
      {0, "Cloud Connection", "2026-12-16 09:01:00", "Cloud Server", "error",
       "Connection closed: a, b"},
  };
  EXPECT_EQ(print_logs_csv(logs),
            "\"Time\",\"Order\",\"Printer\",\"Status\",\"Message\"\r\n"
            "\"2026-12-16 09:00:00\",\"Order #1\",\"Office_Laser\",\"success\","
            "\"Printed on Office_Laser\"\r\n"
            "\"2026-12-16 09:01:00\",\"Cloud Connection\",\"Cloud Server\",\"error\","
            "\"Connection closed: a, b\"\r\n");
  // An empty log still gives the header row with its CRLF.
  EXPECT_EQ(print_logs_csv({}), "\"Time\",\"Order\",\"Printer\",\"Status\",\"Message\"\r\n");
}

TEST(LogCsv, ExportWritesTheFileOrNothing) {
  test::TempDataHome home;
  AppState initial;
  // The order number -1 starts like a formula, so '-1 in the file shows that the export escapes
  // its cells too.
  initial.print_logs.push_back({1, "-1", "t", "P", "success", "ok"});
  AppStateWrapper state(initial, nullptr);

  auto path = home.app_dir() / "logs.csv";
  std::filesystem::create_directories(home.app_dir());
  ASSERT_TRUE(export_print_logs_csv(state, path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "\"Time\",\"Order\",\"Printer\",\"Status\",\"Message\"\r\n"
            "\"t\",\"'-1\",\"P\",\"success\",\"ok\"\r\n");

  // The parent directory is absent and the export must not create it: the error gives the full
  // path and the system's reason.
  auto missing = home.app_dir() / "no such dir" / "logs.csv";
  auto failed = export_print_logs_csv(state, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot write " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace hollin
