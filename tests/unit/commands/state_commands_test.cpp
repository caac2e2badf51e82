// The state commands through the dispatcher, against a real state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/commands/commands.h"
#include "core/state/storage.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

// Calls the settings and print log commands by name through the dispatcher and compares up to
// three views of the outcome: the answer, the state in memory and the file in a temporary home.
// call captures the synchronous reply, ok also demands success and returns compact text, and
// on_disk parses the file afresh. The members depend on their order: the home must exist before
// the state is loaded, and the state before the context made from it. A successful change is
// already in the file when its command answers, so tests read the disk straight away.
struct StateCommands : testing::Test {
  test::TempDataHome home;
  std::unique_ptr<AppStateWrapper> state = AppStateWrapper::load(nullptr);
  CommandContext ctx{*state, nullptr, nullptr};

  CommandResult call(std::string_view name, const char* args = "{}") {
    std::optional<CommandResult> got;
    // The callback writes to a local by reference, which works only for commands that reply before
    // dispatch returns.
    EXPECT_TRUE(dispatch(ctx, name, Json::parse(args), [&](CommandResult r) { got = r; }));
    EXPECT_TRUE(got) << name << " did not reply synchronously";
    return got ? *got : std::unexpected(std::string("no reply"));
  }
  std::string ok(std::string_view name, const char* args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    // A failed command yields an empty string, so the caller's comparison fails too instead of
    // reading a value that is not there.
    return r ? to_compact(*r) : "";
  }
  // Needs an existing, parsable state file; tests that expect none ask home.read_settings()
  // instead.
  AppState on_disk() { return *parse_app_state(*home.read_settings()); }
};

// Every field differs from its default, so one that is not stored, or not reset later, shows up in
// a comparison.
constexpr const char* ALL_SETTINGS =
    R"({"settings":{"selected_printers":["A","B"],"broker_url":"wss://b","broker_client_id":"c",)"
    R"("socket_token":"t","enable_notifications":true}})";

TEST_F(StateCommands, SaveSettingsReplacesTheWholeRecord) {
  EXPECT_EQ(ok("get_settings", R"({"ignored":1})"),
            R"({"selected_printers":[],"broker_url":"","broker_client_id":"",)"
            R"("socket_token":"","enable_notifications":false})");
  // The answer is a JSON string, so its quotes are part of the compact text.
  EXPECT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  EXPECT_EQ(ok("get_settings"),
            R"({"selected_printers":["A","B"],"broker_url":"wss://b","broker_client_id":"c",)"
            R"("socket_token":"t","enable_notifications":true})");
  EXPECT_EQ(on_disk().settings.selected_printers, (std::vector<std::string>{"A", "B"}));

  // No merge: keys left out go back to their defaults (this signs out).
  EXPECT_EQ(ok("save_settings", R"({"settings":{"broker_url":"wss://x"}})"), R"("Settings saved")");
  EXPECT_EQ(ok("get_settings"),
            R"({"selected_printers":[],"broker_url":"wss://x","broker_client_id":"",)"
            R"("socket_token":"","enable_notifications":false})");
  EXPECT_EQ(ok("save_settings", R"({"settings":{}})"), R"("Settings saved")");
  // Equality with a default AppState covers the whole file, the empty log included.
  EXPECT_EQ(on_disk(), AppState{});
}

// The page may save settings it read before the keyring gave up the token:
// an empty token for the same client keeps the token held. A sign-out
// empties the client id too, and another client starts without a token.
TEST_F(StateCommands, EmptyTokenForTheSameClientKeepsTheTokenHeld) {
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  // The id "c" matches the one held, so the empty token is replaced by "t", while the other
  // omitted fields still fall back to their defaults.
  ASSERT_EQ(ok("save_settings", R"({"settings":{"broker_client_id":"c","socket_token":""}})"),
            R"("Settings saved")");
  EXPECT_EQ(ok("get_settings"), R"({"selected_printers":[],"broker_url":"","broker_client_id":"c",)"
                                R"("socket_token":"t","enable_notifications":false})");
  EXPECT_EQ(on_disk().settings.socket_token, "t");

  // Going from "c" to "d" drops the token, although the request does not mention one.
  ASSERT_EQ(ok("save_settings", R"({"settings":{"broker_client_id":"d"}})"), R"("Settings saved")");
  EXPECT_EQ(on_disk().settings.socket_token, "");

  // Puts client "c" and token "t" back, so that the sign-out below has a token to lose.
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  ASSERT_EQ(ok("save_settings", R"({"settings":{"broker_client_id":"","socket_token":""}})"),
            R"("Settings saved")");
  EXPECT_EQ(on_disk().settings, HollinSettings{});
}

TEST_F(StateCommands, SaveSettingsTwiceWritesTwice) {
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  // The second save carries the same settings as the first. With the file removed in between,
  // skipping an unchanged save would leave no file.
  std::filesystem::remove(home.settings_path());
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  EXPECT_TRUE(std::filesystem::exists(home.settings_path()));
}

TEST_F(StateCommands, AddLogEntryStoresFieldsAsReceived) {
  EXPECT_EQ(ok("add_log_entry",
               R"({"orderNumber":" #1 ","status":"weird","message":"","printerName":"P\u00e9"})"),
            "null");
  // Empty strings count as values, not as missing keys, and still make an entry.
  EXPECT_EQ(ok("add_log_entry", R"({"orderNumber":"","status":"","message":"","printerName":""})"),
            "null");
  auto logs = *state->with_lock([](AppState& s) { return s.print_logs; });
  ASSERT_EQ(logs.size(), 2u);
  // The command takes no order id, so its entries carry 0.
  EXPECT_EQ(logs[0].order_id, 0u);
  EXPECT_EQ(logs[0].order_number, " #1 ");
  EXPECT_EQ(logs[0].status, "weird");
  EXPECT_EQ(logs[0].message, "");
  EXPECT_EQ(logs[0].printer_name, "Pé");
  EXPECT_EQ(logs[0].printed_at.size(), 19u);
  // The time is set by the command and cannot be predicted, so the expected entry borrows it from
  // the actual one.
  EXPECT_EQ(logs[1], (PrintLog{0, "", logs[1].printed_at, "", "", ""}));
  EXPECT_EQ(on_disk().print_logs, logs);
  // The expected answer is the stored form of the log with a kind added to each entry. Both are
  // "job", since neither names the link's printer.
  Json answer = to_json(AppState{{}, logs})["print_logs"];
  for (Json& entry : answer) entry["kind"] = "job";
  EXPECT_EQ(ok("get_print_logs"), to_compact(answer));
}

// Each entry's kind, by the one rule: the link's entries name "Cloud
// Server" as their printer and one of three order numbers. The kind is part
// of the answer only, never of the state file.
TEST_F(StateCommands, GetPrintLogsGivesEachEntrysKind) {
  struct Case {
    PrintLog entry;
    const char* kind;
  };
  // The first four rows match on both printer and order number, and the two "Cloud Connection"
  // ones show that status plays no part. The later rows break the match: another printer, another
  // order number, an underscore for the space, or different case in either name.
  const Case cases[] = {
      {{0, "Cloud Connection", "t", "Cloud Server", "success", "Connected successfully to x"},
       "connection"},
      {{0, "Cloud Connection", "t", "Cloud Server", "error", "Connection closed: x"}, "connection"},
      {{0, "Cloud Sync", "t", "Cloud Server", "success", "Registering device with 2 printers."},
       "connection"},
      {{0, "Printer Scan Error", "t", "Cloud Server", "error", "list_printers failed: x"},
       "connection"},
      {{7, "Order #7", "t", "Office_Laser", "success", "Printed"}, "job"},
      {{0, "Cloud Connection", "t", "Office_Laser", "error", "a job titled like the link"}, "job"},
      {{0, "Order #9", "t", "Cloud Server", "success", "a printer named like the link"}, "job"},
      {{0, "Test page", "t", "Cloud_Server", "success", "Printed"}, "job"},
      {{0, "x", "t", "cloud server", "success", "Printed"}, "job"},
      {{0, "cloud sync", "t", "Cloud Server", "success", "Printed"}, "job"},
  };
  // Appending directly to the state lets a row choose its own order id and time, which
  // add_log_entry does not accept. This changes memory only, hence the save that follows.
  for (const auto& c : cases) ASSERT_TRUE(state->append_print_log(c.entry));
  ASSERT_TRUE(state->save());

  Json answer = Json::parse(ok("get_print_logs"));
  ASSERT_EQ(answer.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Json expected = to_json(cases[i].entry);
    expected["kind"] = cases[i].kind;
    EXPECT_EQ(answer[i], expected)
        << cases[i].entry.order_number << " / " << cases[i].entry.printer_name;
  }
  // Searching the raw text works because no entry above contains the word "kind" in its own
  // fields.
  EXPECT_EQ(home.read_settings()->find("kind"), std::string::npos);
  EXPECT_EQ(on_disk().print_logs.size(), std::size(cases));
}

TEST_F(StateCommands, AddLogEntry201TimesKeepsTheNewest200InOrder) {
  // 201 is one more than the log holds, so exactly the first entry falls out: the list then runs
  // from "2" to "201", in memory and on disk.
  for (int i = 1; i <= 201; ++i) {
    std::string args = R"({"orderNumber":")" + std::to_string(i) +
                       R"(","status":"s","message":"m","printerName":"p"})";
    ASSERT_TRUE(call("add_log_entry", args.c_str()));
  }
  auto logs = Json::parse(ok("get_print_logs"));
  ASSERT_EQ(logs.size(), 200u);
  EXPECT_EQ(logs.front()["order_number"], "2");
  EXPECT_EQ(logs.back()["order_number"], "201");
  EXPECT_EQ(on_disk().print_logs.size(), 200u);
}

TEST_F(StateCommands, MissingKeyAddsNothing) {
  auto r = call("add_log_entry", R"({"orderNumber":"1","status":"s","message":"m"})");
  EXPECT_EQ(r.error(), "command add_log_entry missing required key printerName");
  EXPECT_EQ(ok("get_print_logs"), "[]");
  // Decoding failed before the handler could save, so the fresh home still has no state file.
  EXPECT_FALSE(home.read_settings());
}

TEST_F(StateCommands, ClearSavesEvenWhenEmptyAndKeepsSettings) {
  EXPECT_EQ(ok("clear_print_logs"), "null");
  // There was nothing to clear, yet the file now exists.
  EXPECT_EQ(home.read_settings().has_value(), true);
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  ASSERT_TRUE(
      call("add_log_entry", R"({"orderNumber":"1","status":"s","message":"m","printerName":"p"})"));
  EXPECT_EQ(ok("clear_print_logs"), "null");
  EXPECT_EQ(ok("get_print_logs"), "[]");
  EXPECT_EQ(on_disk().print_logs.size(), 0u);
  EXPECT_EQ(on_disk().settings.broker_client_id, "c");
}

// A save that fails still leaves the change in memory, and the next
// successful save writes it.
TEST_F(StateCommands, FailedSaveKeepsTheChangeInMemory) {
  std::filesystem::create_directories(home.settings_path());  // the write will fail
  const char* ENTRY = R"({"orderNumber":"1","status":"s","message":"m","printerName":"p"})";
  // The order matters: the settings saved first are looked for in memory afterwards, and the clear
  // at the end empties the log, so the entry added after the loop is the only one.
  const std::pair<const char*, const char*> calls[] = {
      {"save_settings", ALL_SETTINGS},
      {"add_log_entry", ENTRY},
      {"clear_print_logs", "{}"},
  };
  for (const auto& [name, args] : calls) {
    // The text after the colon is the system's message for writing to a path that is a directory.
    EXPECT_EQ(call(name, args).error(), "Failed to write settings: Is a directory") << name;
  }
  EXPECT_EQ(Json::parse(ok("get_settings"))["broker_client_id"], "c");
  ASSERT_TRUE(call("add_log_entry", ENTRY).error().starts_with("Failed to write settings: "));
  EXPECT_EQ(Json::parse(ok("get_print_logs")).size(), 1u);

  // remove deletes a directory only when it is empty, which also requires that the failed saves
  // left nothing inside.
  std::filesystem::remove(home.settings_path());
  EXPECT_EQ(ok("clear_print_logs"), "null");
  // The clear writes the whole state, so the client id from the earlier failed save reaches the
  // disk with it.
  EXPECT_EQ(on_disk().settings.broker_client_id, "c");
}

// Commands from several threads at once (a print job on a worker while the
// page writes its log): every entry reaches memory and the last file.
TEST_F(StateCommands, ConcurrentAppendsAndSavesLoseNothing) {
  // 4 threads with 25 entries each make 100, below the limit of 200, so no entry may be missing
  // because of trimming.
  constexpr int THREADS = 4, EACH = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < EACH; ++i) {
        std::string args = R"({"orderNumber":")" + std::to_string(t) + "-" + std::to_string(i) +
                           R"(","status":"s","message":"m","printerName":"p"})";
        // Each thread has a context of its own; only the state behind them is shared.
        CommandContext own{*state, nullptr, nullptr};
        dispatch(own, "add_log_entry", Json::parse(args),
                 [](CommandResult r) { EXPECT_TRUE(r) << r.error(); });
      }
    });
  }
  for (auto& t : threads) t.join();
  // If a save holding an older copy of the log could finish last, the file would lack entries here
  // even with memory complete.
  auto logs = on_disk().print_logs;
  ASSERT_EQ(logs.size(), std::size_t{THREADS * EACH});
  // Each thread's entries keep their own order.
  for (int t = 0; t < THREADS; ++t) {
    // The number expected next from this thread: for thread 2 the entries must read "2-0", "2-1"
    // and so on, however the other threads' entries fall between them.
    int next = 0;
    for (const auto& e : logs) {
      if (e.order_number.starts_with(std::to_string(t) + "-")) {
        EXPECT_EQ(e.order_number, std::to_string(t) + "-" + std::to_string(next++));
      }
    }
    // The loop alone would accept a sequence cut short at its end; this count does not.
    EXPECT_EQ(next, EACH);
  }
}

TEST_F(StateCommands, PoisonedLockAnswersEveryCommandAndChangesNothing) {
  ASSERT_EQ(ok("save_settings", ALL_SETTINGS), R"("Settings saved")");
  auto before = home.read_settings();
  // An exception leaving the callback reaches the caller and also poisons the lock, and each
  // command below then finds it still poisoned.
  EXPECT_THROW(state->with_lock([](AppState&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  const std::pair<const char*, const char*> calls[] = {
      {"get_settings", "{}"},
      {"save_settings", R"({"settings":{}})"},
      {"add_log_entry", R"({"orderNumber":"1","status":"s","message":"m","printerName":"p"})"},
      {"get_print_logs", "{}"},
      {"clear_print_logs", "{}"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(name, args).error(), POISONED_LOCK) << name;
  }
  // Identical text shows that neither the save nor the clear wrote anything after the poisoning.
  EXPECT_EQ(home.read_settings(), before);
}

}  // namespace
}  // namespace hollin
