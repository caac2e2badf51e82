// How late the main loop gets while 50 print jobs run at once. A GLib
// timeout probe fires every 5 ms on the main context and records how far
// past its due time each tick came; meanwhile 50 print_raw_job commands go
// through hollin::dispatch, their replies are posted back to the main loop
// as the shell does, and each reply is followed, as in the page, by a
// get_print_logs call on the main thread (which takes the state lock that
// the workers' saves hold). Needs a scheduler:
//   tests/support/with-cupsd build/bench/main_loop_latency_bench
// Counters: worst_ms (the figure to keep under 50 ms), mean_ms, ticks.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "core/commands/commands.h"
#include "core/printing/base64.h"
#include "core/state/storage.h"

namespace {

using namespace hollin;

constexpr int JOBS = 50;
constexpr guint PROBE_MS = 5;

int run_tool(std::vector<std::string> argv) { return hollin::bench::run_quiet(std::move(argv)); }

bool ensure_queues() {
  static bool ready = [] {
    const char* dir = std::getenv("HOLLIN_CUPS_DIR");
    if (std::getenv("CUPS_SERVER") == nullptr || dir == nullptr) return false;
    for (const char* queue : {"Latency_A", "Latency_B"}) {
      std::string uri = std::string("file://") + dir + "/out/" + queue + ".prn";
      if (run_tool({"lpadmin", "-p", queue, "-E", "-v", uri, "-D", queue}) != 0) return false;
    }
    return true;
  }();
  return ready;
}

Json job(int i) {
  static const std::string pdf =
      base64::encode("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  static const std::string png = base64::encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  static const std::string raw = base64::encode("\x1b@latency\n");
  const char* types[] = {"pdf_base64", "image_base64", "raw_base64"};
  const std::string* contents[] = {&pdf, &png, &raw};
  const char* printers[] = {"Latency_A", "Latency_B", "Simulated_Latency"};
  // std::string first: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string, which inserts at the front of the temporary.
  return Json{{"jobId", std::string("B") + std::to_string(i)},
              {"title", std::string("Latency ") + std::to_string(i)},
              {"contentType", types[i % 3]},
              {"content", *contents[i % 3]},
              {"printerName", i % 7 == 6 ? Json(nullptr) : Json(printers[i % 3])}};
}

struct Run {
  GMainLoop* loop = nullptr;
  AppStateWrapper* state = nullptr;
  bool reload_logs = true;
  int answered = 0;
  int failed = 0;
  gint64 due_us = 0;
  gint64 worst_us = 0;
  gint64 total_late_us = 0;
  int ticks = 0;
};

gboolean probe(gpointer data) {
  auto* run = static_cast<Run*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 late = std::max<gint64>(0, now - run->due_us);
  run->worst_us = std::max(run->worst_us, late);
  run->total_late_us += late;
  ++run->ticks;
  run->due_us = now + PROBE_MS * 1000;
  return G_SOURCE_CONTINUE;
}

gboolean give_up(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
  return G_SOURCE_REMOVE;
}

struct Posted {
  Run* run;
  bool ok;
};

// On the main thread: what the shell and page do with a job's reply.
gboolean on_reply(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  Run* run = posted->run;
  if (!posted->ok) ++run->failed;
  if (run->reload_logs) {
    CommandContext ctx{*run->state, nullptr, nullptr};
    dispatch(ctx, "get_print_logs", Json::object(),
             [](CommandResult r) { benchmark::DoNotOptimize(r); });
  }
  if (++run->answered == JOBS) g_main_loop_quit(run->loop);
  return G_SOURCE_REMOVE;
}

void BM_MainLoopLatencyDuring50Jobs(benchmark::State& st) {
  if (!ensure_queues()) {
    st.SkipWithError("no private cupsd: run under tests/support/with-cupsd");
    return;
  }
  bench::Scratch scratch("hollin-latency");
  gint64 worst = 0, total = 0;
  int ticks = 0, failed = 0;
  for (auto _ : st) {
    AppStateWrapper state(AppState{}, nullptr);
    (void)state.with_lock([](AppState& s) {
      s.settings.selected_printers = {"Latency_A", "Simulated_Latency"};
    });
    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.state = &state;
    run.reload_logs = st.range(0) != 0;
    run.due_us = g_get_monotonic_time() + PROBE_MS * 1000;
    const guint probe_id = g_timeout_add(PROBE_MS, probe, &run);
    const guint limit_id = g_timeout_add_seconds(300, give_up, &run);
    CommandContext ctx{state, nullptr, nullptr};
    for (int i = 0; i < JOBS; ++i) {
      dispatch(ctx, "print_raw_job", job(i), [&run](CommandResult result) {
        g_idle_add_full(G_PRIORITY_DEFAULT, on_reply, new Posted{&run, result.has_value()},
                        [](gpointer p) { delete static_cast<Posted*>(p); });
      });
    }
    g_main_loop_run(run.loop);
    g_source_remove(probe_id);
    g_source_remove(limit_id);
    g_main_loop_unref(run.loop);
    if (run.answered != JOBS) st.SkipWithError("jobs did not all answer within 300 s");
    worst = std::max(worst, run.worst_us);
    total += run.total_late_us;
    ticks += run.ticks;
    failed += run.failed;
    run_tool({"cancel", "-a", "-x"});
  }
  st.counters["worst_ms"] = static_cast<double>(worst) / 1000.0;
  st.counters["mean_ms"] = ticks ? static_cast<double>(total) / ticks / 1000.0 : 0.0;
  st.counters["ticks"] = ticks;
  st.counters["failed_jobs"] = failed;
}
// Arg 1: each reply reloads the log on the main thread, as the page does;
// arg 0: replies only, which leaves out the state lock's share.
BENCHMARK(BM_MainLoopLatencyDuring50Jobs)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same probe on an idle loop for half a second: the machine's own
// scheduling noise, to read the figures above against.
void BM_MainLoopLatencyIdle(benchmark::State& st) {
  gint64 worst = 0, total = 0;
  int ticks = 0;
  for (auto _ : st) {
    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.due_us = g_get_monotonic_time() + PROBE_MS * 1000;
    const guint probe_id = g_timeout_add(PROBE_MS, probe, &run);
    g_timeout_add(500, give_up, &run);
    g_main_loop_run(run.loop);
    g_source_remove(probe_id);
    g_main_loop_unref(run.loop);
    worst = std::max(worst, run.worst_us);
    total += run.total_late_us;
    ticks += run.ticks;
  }
  st.counters["worst_ms"] = static_cast<double>(worst) / 1000.0;
  st.counters["mean_ms"] = ticks ? static_cast<double>(total) / ticks / 1000.0 : 0.0;
  st.counters["ticks"] = ticks;
}
BENCHMARK(BM_MainLoopLatencyIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
