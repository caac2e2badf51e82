// The native job path ("pdf_base64": decode, stage, look up, cupsPrintFile,
// log entry and state-file save) against `lp -d QUEUE file.pdf` of the same
// document, in the same run. Needs a scheduler:
//   tests/support/with-cupsd build/bench/print_job_bench
// The ratio native/lp (time per job) is printed after the table.
//
// With "--rss-job URL QUEUE" it instead runs one "pdf_uri" job for that
// address and queue and exits (bench/download-rss.sh measures its peak RSS).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "core/printing/base64.h"
#include "core/printing/print_job.h"
#include "core/state/storage.h"

namespace {

// Both benchmarks print to this one queue, so the scheduler's side is the same for each.
constexpr const char* QUEUE = "Bench_Q";

int run(std::vector<std::string> argv) { return hollin::bench::run_quiet(std::move(argv)); }

// Created on the first call and removed at program exit. Its constructor sets the environment
// variables for the state file and staged documents, so it has to run before the first job.
hollin::bench::Scratch& scratch() {
  static hollin::bench::Scratch s("hollin-bench");
  return s;
}

// One state shared by the jobs of the whole run, so log entries carry over from one job to the
// next. It is created after scratch() and therefore destroyed before the directory is removed.
hollin::AppStateWrapper& state() {
  static hollin::AppStateWrapper s(hollin::AppState{}, nullptr);
  return s;
}

// A PDF-looking document of `size` bytes, its Base64 text and a file copy.
struct Document {
  // Input of the native job; the lp benchmark reads the file instead. Both hold the same document.
  std::string base64;
  std::filesystem::path file;
};

// Builds the document once per size and keeps it, so both benchmarks work on the same bytes. After
// the 9-byte header, one random letter is added at a time until the size is met exactly.
const Document& document(std::size_t size) {
  static std::map<std::size_t, Document> cache;
  if (auto it = cache.find(size); it != cache.end()) return it->second;
  std::string bytes = "%PDF-1.4\n";
  std::mt19937 rng(3);
  while (bytes.size() < size) bytes += static_cast<char>('a' + rng() % 26);
  Document doc{hollin::base64::encode(bytes),
               scratch().dir / ("doc" + std::to_string(size) + ".pdf")};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before lp can open it.
  std::ofstream(doc.file, std::ios::binary) << bytes;
  return cache.emplace(size, std::move(doc)).first->second;
}

// Creates the queue on the first call and remembers the outcome, failure included. Each benchmark
// that calls this after a failure is marked as skipped.
bool ensure_queue(benchmark::State& st) {
  static bool ready = [] {
    const char* dir = std::getenv("HOLLIN_CUPS_DIR");
    if (std::getenv("CUPS_SERVER") == nullptr || dir == nullptr) return false;
    // The queue's device is a plain file, so no printer is needed.
    std::string uri = std::string("file://") + dir + "/out/bench.prn";
    return run({"lpadmin", "-p", QUEUE, "-E", "-v", uri, "-D", "Bench Queue"}) == 0;
  }();
  if (!ready) st.SkipWithError("no private cupsd: run under tests/support/with-cupsd");
  return ready;
}

// Spooled copies are kept (PreserveJobFiles); purge them between runs.
void purge_jobs() { run({"cancel", "-a", "-x"}); }

void BM_NativeJob(benchmark::State& st) {
  if (!ensure_queue(st)) return;
  // Fetched before the loop, so generating and encoding the document is not timed.
  const Document& doc = document(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    auto answer = hollin::run_print_job(state(), {.job_id = "bench",
                                                  .title = "Bench",
                                                  .content_type = "pdf_base64",
                                                  .content = doc.base64,
                                                  .printer_name = QUEUE})
                      .answer;
    if (!answer) {
      // The error text goes into the report, and the loop is left at once because a skipped
      // benchmark must not go on iterating.
      st.SkipWithError(answer.error().c_str());
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * st.range(0)));
  purge_jobs();
}

// Each iteration starts a new lp process and waits for it to exit, so process start-up is part of
// the measured time.
void BM_LpCommand(benchmark::State& st) {
  if (!ensure_queue(st)) return;
  const Document& doc = document(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    if (run({"lp", "-d", QUEUE, doc.file.string()}) != 0) {
      st.SkipWithError("lp failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * st.range(0)));
  purge_jobs();
}

// Wall time is used because much of the work happens in other processes, lp and the scheduler,
// whose CPU time does not count as this process's own.
BENCHMARK(BM_NativeJob)
    ->Arg(1 << 20)
    ->Arg(20 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_LpCommand)
    ->Arg(1 << 20)
    ->Arg(20 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// Collects the time per job of each run while the table is printed, then prints native against lp
// for each size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Failed runs are left out, so their size gets no ratio line. The time is in the benchmark's
      // own unit, milliseconds here.
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"1048576", "20971520"}) {
      // The closing slash ends the size, so the prefix cannot match a longer number that begins
      // with the same digits.
      double native = time_of(std::string("BM_NativeJob/") + size + "/");
      double lp = time_of(std::string("BM_LpCommand/") + size + "/");
      if (native > 0 && lp > 0) {
        // A ratio below 1 means the native job was faster: 30 ms against 60 ms prints 0.50.
        std::printf("document of %s bytes: native job %.1f ms, lp %.1f ms, ratio native/lp %.2f\n",
                    size, native, lp, native / lp);
      }
    }
  }

 private:
  // Run names carry the options after the size ("/min_time:3.000/real_time").
  double time_of(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      if (name.starts_with(prefix)) return time;
    }
    // Zero stands for "no such run" and makes Finalize skip the comparison.
    return 0;
  }

  std::map<std::string, double> times_;
};

// Runs a single job and returns the process exit status, 0 on success and 1 on error. It does not
// create the queue, so the caller must name one that exists.
int rss_job(const char* url, const char* queue) {
  scratch();
  auto answer = hollin::run_print_job(state(), {.job_id = "rss",
                                                .title = "RSS",
                                                .content_type = "pdf_uri",
                                                .content = url,
                                                .printer_name = queue})
                    .answer;
  if (!answer) {
    std::printf("error: %s\n", answer.error().c_str());
    return 1;
  }
  std::printf("success: %s\n", answer->message.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library parses the arguments. The mode needs exactly an address
  // and a queue after the flag; with another count the normal benchmarks start.
  if (argc == 4 && std::strcmp(argv[1], "--rss-job") == 0) return rss_job(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  // Sets the environment before a benchmark first calls state() or stages a document.
  scratch();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
