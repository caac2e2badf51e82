// The dispatcher: table lookup, argument decoding and its error texts, the
// synchronous and asynchronous paths, and handlers that throw.
#include "core/commands/commands.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/commands/printer_commands.h"
#include "core/commands/state_commands.h"
#include "core/state/storage.h"
#include "core/support/worker_pool.h"

namespace hollin {
namespace {

// Checks the dispatcher at three levels: the static command table, the argument decoding driven by
// each entry's keys, and full dispatch through a context built around a default state. Synchronous
// tests catch the reply in a local, because it arrives before dispatch returns, while asynchronous
// ones collect replies in Replies and wait for a count. Specs built here with command<...> go
// straight to dispatch_spec and skip the lookup by name. The closing tests drive the process-wide
// worker pool directly and compare against a measured baseline, not a fixed number of threads.
const CommandSpec& spec(std::string_view name) {
  const CommandSpec* s = find_command(name);
  EXPECT_NE(s, nullptr) << name;
  return *s;
}

TEST(CommandTable, NamesModesAndKeys) {
  std::vector<std::string> names;
  for (const auto& s : command_table()) {
    names.emplace_back(s.name);
    // The expected mode hangs on the name alone: these five must be async and every other entry
    // sync, so a new async command has to be added here as well as to the list below.
    const bool async = s.name == "print_raw_job" || s.name == "print_test_page" ||
                       s.name == "login_user" || s.name == "start_sso_server" ||
                       s.name == "reload_socket_token";
    EXPECT_EQ(s.mode, async ? Mode::async : Mode::sync) << s.name;
  }
  // Comparing whole vectors makes a missing, extra, duplicated or reordered entry fail.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "get_settings", "save_settings", "add_log_entry", "get_print_logs",
                "clear_print_logs", "list_printers", "get_computer_name", "print_raw_job",
                "print_test_page", "login_user", "start_sso_server", "open_url", "fetch_broker_url",
                "reload_socket_token", "get_engine_snapshot", "reconnect_now"}));
  std::vector<std::string> keys;
  // printerName is listed among the keys although it may be left out, so this list alone does not
  // tell which keys are required.
  for (const auto& key : spec("print_raw_job").keys) keys.emplace_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"jobId", "title", "contentType", "content", "printerName"}));
}

struct DecodeCase {
  const char* name;
  const char* command;
  const char* args;
  const char* error;  // nullptr: decodes
};

class DecodeArgs : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgs, FirstFailingKeyInTableOrder) {
  const auto& c = GetParam();
  // Only decoding runs here, without context or handler, so commands such as print_raw_job and
  // open_url can be tried without side effects.
  auto args = decode_args(spec(c.command), Json::parse(c.args));
  if (c.error) {
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), c.error);
  } else {
    EXPECT_TRUE(args) << args.error();
  }
}

// When several keys are missing, the earliest in the table is reported: with status and message
// both absent, the error names status. An optional string accepts null or absence but still
// refuses another type, whereas a required string refuses null as a wrong type. A missing
// top-level key gives "missing required key"; one inside a nested record gives "missing field",
// unless the record has defaults, as settings does. Arguments that are not an object count as
// having no keys, so [] fails only where a key is required.
const DecodeCase DECODE_CASES[] = {
    {"AddLogEntryWithoutPrinterName", "add_log_entry",
     R"({"orderNumber":"1","status":"s","message":"m"})",
     "command add_log_entry missing required key printerName"},
    {"AddLogEntryFirstMissingKey", "add_log_entry", R"({"orderNumber":"1","printerName":"p"})",
     "command add_log_entry missing required key status"},
    {"AddLogEntryNullIsAWrongType", "add_log_entry",
     R"({"orderNumber":null,"status":"s","message":"m","printerName":"p"})",
     "invalid args `orderNumber` for command `add_log_entry`: invalid type: null, expected a "
     "string"},
    {"JobIdNumber", "print_raw_job", R"({"jobId":5,"title":"t","contentType":"pdf","content":"x"})",
     "invalid args `jobId` for command `print_raw_job`: invalid type: integer `5`, expected a "
     "string"},
    {"PrinterNameNull", "print_raw_job",
     R"({"jobId":"5","title":"t","contentType":"pdf","content":"x","printerName":null})", nullptr},
    {"PrinterNameAbsent", "print_raw_job",
     R"({"jobId":"5","title":"t","contentType":"pdf","content":"x"})", nullptr},
    {"PrinterNameObject", "print_raw_job",
     R"({"jobId":"5","title":"t","contentType":"pdf","content":"x","printerName":{}})",
     "invalid args `printerName` for command `print_raw_job`: invalid type: map, expected a "
     "string"},
    {"SettingsMissing", "save_settings", R"({})",
     "command save_settings missing required key settings"},
    {"SettingsEmptyObject", "save_settings", R"({"settings":{}})", nullptr},
    {"SettingsFieldWrongType", "save_settings", R"({"settings":{"selected_printers":[1]}})",
     "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a "
     "string"},
    {"SettingsNotAnObject", "save_settings", R"({"settings":"x"})",
     "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected "
     "struct HollinSettings"},
    {"PayloadMissingPassword", "login_user", R"({"payload":{"username":"u"}})",
     "invalid args `payload` for command `login_user`: missing field `password`"},
    {"OpenUrlBoolean", "open_url", R"({"url":true})",
     "invalid args `url` for command `open_url`: invalid type: boolean `true`, expected a "
     "string"},
    {"NoArgsIgnoresEverything", "get_settings", R"({"anything":[1,2]})", nullptr},
    {"NotAnObjectMeansMissingKeys", "open_url", R"([])",
     "command open_url missing required key url"},
};
// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DecodeArgs, testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeArgs, ExtraKeysIgnoredAndValuesGoToTheirFields) {
  // The keys come in the reverse of the order in which the fields are compared below, with an
  // unknown one in between, so matching by position instead of by name would swap values.
  auto args =
      read_args<AddLogEntryArgs>(Json::parse(R"({"printerName":"p","extra":1,)"
                                             R"("message":"m","status":"s","orderNumber":"o"})"));
  ASSERT_TRUE(args) << args.error().key;
  EXPECT_EQ(std::tie(args->order_number, args->status, args->message, args->printer_name),
            std::tie("o", "s", "m", "p"));

  auto settings = read_args<SaveSettingsArgs>(Json::parse(R"({"settings":{}})"));
  ASSERT_TRUE(settings);
  // Comparing the dumped text pins the key order along with the default of every field.
  EXPECT_EQ(to_json(settings->settings).dump(),
            R"({"selected_printers":[],"broker_url":"","broker_client_id":"",)"
            R"("socket_token":"","enable_notifications":false})");

  auto job = read_args<PrintRawJobArgs>(Json::parse(
      R"({"jobId":"j","title":"t","contentType":"pdf","content":"x","printerName":null})"));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->printer_name, std::nullopt);
}

// state is declared before ctx because ctx is initialised from it. The event callback does
// nothing, so handlers may emit freely.
struct Fixture : testing::Test {
  AppStateWrapper state{AppState{}, nullptr};
  CommandContext ctx{state, [](std::string_view, Json) {}, nullptr};
};

using Dispatch = Fixture;

TEST_F(Dispatch, UnknownNamesAreNotClaimed) {
  // Matching is exact: a change of case, a trailing space or an empty name is unknown. The false
  // return comes without a reply, which leaves the caller to answer, with not_found_error for the
  // text.
  for (const char* name : {"Get_Settings", "get_settings ", "", "nope"}) {
    bool called = false;
    EXPECT_FALSE(dispatch(ctx, name, Json::object(), [&](CommandResult) { called = true; }));
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(not_found_error("Get_Settings"), "command Get_Settings not found");
}

TEST_F(Dispatch, SyncCommandRepliesOnTheCallerThreadBeforeReturning) {
  std::optional<CommandResult> got;
  std::thread::id where;
  ASSERT_TRUE(dispatch(ctx, "get_print_logs", Json::object(), [&](CommandResult r) {
    got = std::move(r);
    where = std::this_thread::get_id();
  }));
  // Nothing waits between dispatch and this check, so a reply that came later would leave got
  // empty and fail here.
  ASSERT_TRUE(got);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(got->value().dump(), "[]");
}

TEST_F(Dispatch, DecodeErrorRepliesAndHandlerDoesNotRun) {
  std::optional<CommandResult> got;
  ASSERT_TRUE(dispatch(ctx, "add_log_entry", Json::parse(R"({"orderNumber":"1"})"),
                       [&](CommandResult r) { got = std::move(r); }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error(), "command add_log_entry missing required key status");
  // The handler would have added an entry, so an empty log shows that decoding stopped the call
  // first.
  EXPECT_TRUE(state.with_lock([](AppState& s) { return s.print_logs.empty(); }).value());
}

// Waits (bounded) for async replies.
struct Replies {
  std::mutex m;
  std::condition_variable cv;
  // Each reply is stored with the thread that delivered it. Tests read this without the lock after
  // wait_for, which holds only while no further reply can arrive.
  std::vector<std::pair<CommandResult, std::thread::id>> got;

  Reply reply() {
    // The callback keeps a pointer to this object, so a Replies must outlive every job it was
    // handed to.
    return [this](CommandResult r) {
      std::lock_guard lock(m);
      got.emplace_back(std::move(r), std::this_thread::get_id());
      // Notifying under the lock keeps a waiter from seeing the count, returning and destroying cv
      // before notify_all is done.
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

TEST_F(Dispatch, AsyncCommandDecodesAndRepliesOnAWorker) {
  Replies replies;
  // The numeric jobId fails decoding, so the worker answers without the handler ever reaching a
  // printer.
  ASSERT_TRUE(dispatch(ctx, "print_raw_job", Json::parse(R"({"jobId":5})"), replies.reply()));
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_NE(replies.got[0].second, std::this_thread::get_id());
  EXPECT_EQ(replies.got[0].first.error(),
            "invalid args `jobId` for command `print_raw_job`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(Dispatch, AsyncReplyDoesNotDependOnTheCallersObjects) {
  Replies replies;
  {
    // Both the context and the arguments are destroyed at the end of this block, possibly before
    // the worker starts, so dispatch must have kept what it needs. state and replies live on
    // outside.
    CommandContext short_lived{state, nullptr, nullptr};
    Json args = Json::parse(R"({"payload":{"username":"u"}})");
    ASSERT_TRUE(dispatch(short_lived, "login_user", args, replies.reply()));
  }
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.got[0].first.error(),
            "invalid args `payload` for command `login_user`: missing field `password`");
}

// Handlers for specs built here: a job that holds its worker until released,
// and handlers that throw.
std::promise<void>* g_started = nullptr;
// These are globals because a handler given as a template argument cannot capture a test's locals.
// The test sets both before it dispatches the job.
std::shared_future<void> g_release;

struct JobArgs {
  std::string job_id;
};

}  // namespace

// A specialisation must be declared in a namespace enclosing its template, so the unnamed
// namespace is closed before it and reopened after.
template <>
struct Fields<JobArgs> {
  static constexpr std::string_view name = "JobArgs";
  static constexpr std::tuple table{field("jobId", &JobArgs::job_id)};
};

namespace {

CommandResult blocking_job(CommandContext&, JobArgs args) {
  // Signals that a worker now holds the job. A promise can be set once only, so each run of this
  // handler needs a fresh one.
  g_started->set_value();
  if (g_release.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return std::unexpected(std::string("never released"));
  }
  return Json("done " + args.job_id);
}
CommandResult quick_job(CommandContext&, JobArgs args) { return Json("done " + args.job_id); }
CommandResult throws_std(CommandContext&, NoArgs) { throw std::runtime_error("bad thing"); }
// An int has no what() text, so the expected error ends after "failed" with no detail.
CommandResult throws_int(CommandContext&, NoArgs) { throw 42; }

TEST_F(Dispatch, SecondAsyncJobCompletesWhileTheFirstStillBlocks) {
  const CommandSpec slow = command<blocking_job>("slow", Mode::async);
  const CommandSpec quick = command<quick_job>("quick", Mode::async);
  std::promise<void> started, release;
  g_started = &started;
  g_release = release.get_future().share();
  Replies replies;
  dispatch_spec(ctx, slow, Json::parse(R"({"jobId":"a"})"), replies.reply());
  // Without this wait the quick job might run before the slow one had taken a worker, and the test
  // would prove nothing.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  dispatch_spec(ctx, quick, Json::parse(R"({"jobId":"b"})"), replies.reply());
  ASSERT_TRUE(replies.wait_for(1));
  // The slow job cannot answer before release is set, so the first reply has to be "done b".
  EXPECT_EQ(replies.got[0].first.value(), "done b");
  release.set_value();
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.got[1].first.value(), "done a");
}

TEST_F(Dispatch, HandlerThatThrowsIsAnsweredWithAnErrorText) {
  // The error names the command from its spec, not the function: throws_std registered as
  // "throws_async" is reported under that name.
  const struct {
    CommandSpec spec;
    const char* error;
  } cases[] = {
      {command<throws_std>("throws_std", Mode::sync), "command throws_std failed: bad thing"},
      {command<throws_int>("throws_int", Mode::sync), "command throws_int failed"},
      {command<throws_std>("throws_async", Mode::async), "command throws_async failed: bad thing"},
  };
  for (const auto& c : cases) {
    Replies replies;
    EXPECT_NO_THROW(dispatch_spec(ctx, c.spec, Json::object(), replies.reply()));
    ASSERT_TRUE(replies.wait_for(1));
    EXPECT_EQ(replies.got[0].first.error(), c.error);
  }
}

// Waits (bounded) until every worker is back in the idle wait: a task's
// promise is fulfilled a moment before its worker returns to the queue.
void wait_until_all_idle() {
  // Gives up silently after 500 rounds of 10 ms, about 5 seconds, so a caller that depends on
  // idleness must check it.
  for (int i = 0; i < 500; ++i) {
    auto s = worker_pool().stats();
    // An empty pool has 0 idle of 0 workers; requiring at least one keeps that from passing as
    // idle.
    if (s.workers > 0 && s.idle == s.workers) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(WorkerPool, ReusesIdleWorkers) {
  // One finished task ensures the pool has a worker before the baseline is taken.
  std::promise<void> warm;
  ASSERT_TRUE(run_in_background([&] { warm.set_value(); }));
  warm.get_future().wait();
  wait_until_all_idle();
  auto before = worker_pool().stats();
  ASSERT_EQ(before.idle, before.workers);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(run_in_background([&] { done.set_value(); }));
    done.get_future().wait();
    // Without this, the next task could arrive before the worker is back in the queue, and the
    // pool might start another thread.
    wait_until_all_idle();
  }
  EXPECT_EQ(worker_pool().stats().workers, before.workers);
}

TEST(WorkerPool, TaskThatThrowsDoesNotKillTheWorker) {
  // An exception that leaves a thread's function ends the whole process, so merely reaching the
  // next line already tells something.
  ASSERT_TRUE(run_in_background([] { throw std::runtime_error("x"); }));
  std::promise<void> done;
  ASSERT_TRUE(run_in_background([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace hollin
