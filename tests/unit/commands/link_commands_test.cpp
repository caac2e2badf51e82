// The commands that reach the print engine a host runs, against a real
// engine and a broker on 127.0.0.1: the engine's own commands
// (get_engine_snapshot, reconnect_now) and the ones that tell it of a change
// (save_settings, list_printers).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/commands/commands.h"
#include "core/engine/engine.h"
#include "core/state/storage.h"
#include "core/support/worker_pool.h"
#include "support/fake_broker.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

using testing::FakeBroker;
using testing::run_until;

struct EngineCommands : ::testing::Test {
  test::TempDataHome home;
  test::ScopedEnv service{"HOLLIN_SERVICE_URL", std::nullopt};
  test::ScopedEnv computer{"COMPUTERNAME", "shop-pc.local"};
  std::unique_ptr<AppStateWrapper> state = AppStateWrapper::load(nullptr);
  CommandContext ctx{*state, nullptr, nullptr};
  FakeBroker broker;
  // The engine's own pool: its shutdown closes the pool it runs on.
  WorkerPool workers{4};

  std::unique_ptr<Engine> make_engine() {
    EngineOptions o;
    o.workers = &workers;
    o.broker_url = broker.url();
    o.journal_path = home.root() / "jobs.json";
    o.list_printers = [] {
      return ScanResult(std::vector<PrinterInfo>{
          {"Simulated_A", true, "Simulated_A", "Idle", "A4", std::nullopt}});
    };
    return std::make_unique<Engine>(*state, std::move(o));
  }

  // A synchronous command's answer: a value's compact text, or the error.
  std::string call(std::string_view name, const char* args = "{}") {
    std::optional<CommandResult> got;
    EXPECT_TRUE(dispatch(ctx, name, Json::parse(args), [&](CommandResult r) { got = r; }));
    if (!got) return "(no reply)";
    return *got ? got->value().dump() : "error: " + got->error();
  }

  std::vector<nlohmann::json> registered() {
    std::vector<nlohmann::json> out;
    for (const auto& frame : broker.frames_of("register"))
      out.push_back(nlohmann::json::parse(frame));
    return out;
  }
};

TEST_F(EngineCommands, WithoutAnEngineTheEngineCommandsSaySo) {
  for (const char* name : {"get_engine_snapshot", "reconnect_now"}) {
    EXPECT_EQ(call(name), "error: The print engine is not running") << name;
  }
}

// The page's whole road to the engine: the dashboard reads it, a sign-in
// saved opens the link, a scan registers the fresh list, "Reconnect now"
// skips the wait, and a sign-out closes the link.
TEST_F(EngineCommands, TheEngineAnswersAndHearsOfSavesAndScans) {
  auto engine = make_engine();
  ctx.engine = engine.get();
  engine->start();
  EXPECT_EQ(call("get_engine_snapshot"),
            R"({"status":"disconnected","client_id":"","printers":[],"activity":[],)"
            R"("printed_today":0,"printer_alerts":{},"max_activity_items":20,)"
            R"("printer_notes":{}})");
  EXPECT_EQ(call("reconnect_now"), "error: Cannot reconnect: not signed in");

  EXPECT_EQ(call("save_settings", R"({"settings":{"broker_client_id":"client 1",)"
                                  R"("socket_token":"tok","selected_printers":["Simulated_A"]}})"),
            R"("Settings saved")");
  ASSERT_TRUE(run_until([&] { return registered().size() == 1; }));
  EXPECT_EQ(registered().at(0)["printers"].at(0)["name"], "Simulated_A");
  EXPECT_EQ(Json::parse(call("get_engine_snapshot"))["status"], "connected");
  EXPECT_EQ(call("reconnect_now"), "error: Cannot reconnect: already connected");

  // Whatever this machine's scheduler lists, that list is registered.
  Json listed = Json::parse(call("list_printers"));
  ASSERT_TRUE(run_until([&] { return registered().size() == 2; }));
  EXPECT_EQ(registered().at(1)["printers"], nlohmann::json::parse(listed.dump()));
  EXPECT_EQ(Json::parse(call("get_engine_snapshot"))["printers"], listed);

  // A lost link waits for its retry; "Reconnect now" opens one at once.
  broker.close(1000, "maintenance");
  ASSERT_TRUE(run_until([&] { return engine->snapshot().status != LinkStatus::connected; }));
  EXPECT_EQ(call("reconnect_now"), "null");
  ASSERT_TRUE(run_until([&] { return broker.connections() == 2 && broker.is_open(); }));

  EXPECT_EQ(call("save_settings", R"({"settings":{}})"), R"("Settings saved")");
  ASSERT_TRUE(run_until([&] { return !broker.is_open(); }));
  EXPECT_EQ(Json::parse(call("get_engine_snapshot"))["status"], "disconnected");
  EXPECT_TRUE(engine->shutdown(std::chrono::seconds(2)));
}

}  // namespace
}  // namespace hollin
