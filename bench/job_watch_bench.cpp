// Following jobs after submission: the cost of one poll with 50 jobs waiting
// in one queue and with 50 jobs spread over 5 queues, against a private
// cupsd:
//   tests/support/with-cupsd build/bench/job_watch_bench
// Counters: requests per poll (to the scheduler) and jobs followed. The CPU
// column is this process's share; the scheduler's own time is in the wall
// time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "bench_tools.h"
#include "core/printing/job_verdict.h"
#include "core/printing/printer.h"

namespace {

int run(std::vector<std::string> argv) { return hollin::bench::run_quiet(std::move(argv)); }

hollin::bench::Scratch& scratch() {
  static hollin::bench::Scratch s("hollin-bench-watch");
  return s;
}

bool ensure_queues(benchmark::State& st, int queues) {
  const char* dir = std::getenv("HOLLIN_CUPS_DIR");
  if (std::getenv("CUPS_SERVER") == nullptr || dir == nullptr) {
    st.SkipWithError("no private cupsd: run under tests/support/with-cupsd");
    return false;
  }
  for (int q = 0; q < queues; ++q) {
    std::string name = "Watch_Q" + std::to_string(q);
    std::string uri = std::string("file://") + dir + "/out/" + name + ".prn";
    if (run({"lpadmin", "-p", name, "-E", "-v", uri}) != 0) {
      st.SkipWithError("lpadmin failed");
      return false;
    }
  }
  return true;
}

// Jobs held in their queues stay followed on every poll: the steady cost.
void BM_PollFiftyHeldJobs(benchmark::State& st) {
  const int queues = static_cast<int>(st.range(0));
  if (!ensure_queues(st, queues)) return;
  auto file = scratch().dir / "ticket.txt";
  std::ofstream(file) << "one ticket\n";

  int requests = 0;
  hollin::JobWatchQueries queries;
  queries.jobs = [&](std::string_view queue, int first_id) {
    ++requests;
    return hollin::query_queue_jobs(queue, first_id);
  };
  queries.queue = [&](std::string_view queue) {
    ++requests;
    return hollin::query_queue_status(queue);
  };
  hollin::JobWatch watch({std::chrono::hours(24), std::chrono::hours(24)}, std::move(queries));
  for (int i = 0; i < 50; ++i) {
    std::string queue = "Watch_Q" + std::to_string(i % queues);
    auto job = hollin::submit_print_file(queue, file, std::string_view("Order"),
                                         {{"job-hold-until", "indefinite"}});
    if (!job) {
      st.SkipWithError("submission failed");
      return;
    }
    watch.follow({queue, queue, *job, "Order #" + std::to_string(i), std::time(nullptr), 0});
  }
  requests = 0;
  std::size_t followed = 0;
  for (auto _ : st) {
    watch.poll();
    followed = watch.followed().size();
  }
  st.counters["requests_per_poll"] =
      benchmark::Counter(static_cast<double>(requests) / static_cast<double>(st.iterations()));
  st.counters["followed"] = static_cast<double>(followed);
  run({"cancel", "-a", "-x"});
}
BENCHMARK(BM_PollFiftyHeldJobs)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
