// The cost of the state file on the UI thread: a save with a full log (the
// whole file is rewritten on every change) and get_print_logs.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_tools.h"
#include "core/commands/commands.h"
#include "core/state/storage.h"

namespace {

using namespace hollin;

// A state whose log is filled to MAX_PRINT_LOGS. Numbering starts at 100000 so that the titles
// have equal length.
AppState full_state() {
  AppState state;
  state.settings.selected_printers = {"Office_Laser", "Label_Printer"};
  state.settings.broker_client_id = "client-0123456789";
  for (std::size_t i = 0; i < MAX_PRINT_LOGS; ++i) {
    state.print_logs.push_back(PrintLog{0, "Order #" + std::to_string(100000 + i),
                                        "2026-12-16 01:25:24", "Office_Laser", "success",
                                        "Job 'Order' printed on Office_Laser"});
  }
  return state;
}

void BM_SaveFullLog(benchmark::State& st) {
  // Declared before the wrapper, so the state file's location is set before the first save and the
  // directory outlives the wrapper.
  bench::Scratch scratch("hollin-bench");
  AppStateWrapper wrapper(full_state(), nullptr);
  for (auto _ : st) {
    auto saved = wrapper.save();
    if (!saved) st.SkipWithError(saved.error().c_str());
  }
  // The state does not change between saves, so the file size read once after the loop stands for
  // each of them.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(std::filesystem::file_size(get_settings_path())));
}
BENCHMARK(BM_SaveFullLog)->Unit(benchmark::kMicrosecond);

void BM_GetPrintLogs(benchmark::State& st) {
  AppStateWrapper wrapper(full_state(), nullptr);
  CommandContext ctx{wrapper, nullptr, nullptr};
  const Json args = Json::object();
  for (auto _ : st) {
    std::string text;
    // The reply is written into a string local to this iteration, so the benchmark relies on
    // dispatch answering this command before it returns. Turning the reply into text is part of
    // the timing.
    dispatch(ctx, "get_print_logs", args, [&](CommandResult r) { text = to_compact(*r); });
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetPrintLogs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
