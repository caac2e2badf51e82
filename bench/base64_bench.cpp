// Base64 decode throughput against memcpy over the same buffer, same run,
// and the piece-by-piece decode a job uses (each piece copied on, as a file
// write would) against the whole-buffer one. The ratios are printed at the
// end for each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "core/printing/base64.h"

namespace {

// Random bytes of the given size as Base64 text, built on the first request for a size and then
// reused. Map nodes do not move, so a returned reference stays valid when another size is added.
const std::string& encoded(std::size_t bytes) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(bytes);
  if (it != cache.end()) return it->second;
  std::string raw(bytes, '\0');
  // The fixed seed gives the same document in each run of the program, which keeps figures
  // comparable between runs.
  std::mt19937_64 rng(7);
  for (char& c : raw) c = static_cast<char>(rng());
  return cache.emplace(bytes, hollin::base64::encode(raw)).first->second;
}

void BM_Decode(benchmark::State& state) {
  // The argument is the size of the raw document. The text that is read is about a third longer.
  const std::string& in = encoded(static_cast<std::size_t>(state.range(0)));
  std::string out(hollin::base64::max_decoded_size(in.size()), '\0');
  for (auto _ : state) {
    auto n = hollin::base64::decode_into(in, out.data());
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the output buffer as read, so the writes into it cannot be
    // optimised away.
    benchmark::ClobberMemory();
  }
  // Counts Base64 characters read, not bytes decoded. The three benchmarks count the same way, so
  // their rates can be divided by each other.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_DecodePieces(benchmark::State& state) {
  const std::string& in = encoded(static_cast<std::size_t>(state.range(0)));
  std::string out(hollin::base64::max_decoded_size(in.size()), '\0');
  for (auto _ : state) {
    // Starts again at the front of the buffer in each iteration. Without the reset, the second
    // decode would write past the end of out.
    std::size_t at = 0;
    auto n = hollin::base64::decode_pieces(in, [&](std::string_view piece) {
      std::memcpy(out.data() + at, piece.data(), piece.size());
      at += piece.size();
    });
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& in = encoded(static_cast<std::size_t>(state.range(0)));
  // The copy moves the encoded text itself, so the buffer is as long as the input rather than the
  // decoded size.
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// 1 MB and 20 MB of document, the sizes of the print-job benchmark.
BENCHMARK(BM_Decode)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePieces)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

// Keeps bytes/s per run so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Notes each rate under its run name, such as "BM_Decode/1048576", then lets the base class
  // print its usual table. A later run of the same name replaces the earlier figure.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // These are 1 << 20 and 20 << 20 written out, as they appear in the run names. They must
    // change together with the Arg values above, or the lookups find nothing.
    for (const char* size : {"1048576", "20971520"}) {
      // operator[] yields 0 for a benchmark that did not run, for example one left out by a
      // filter. The checks below then skip the line and avoid dividing by zero.
      double decode = rates_[std::string("BM_Decode/") + size];
      double copy = rates_[std::string("BM_Memcpy/") + size];
      double pieces = rates_[std::string("BM_DecodePieces/") + size];
      if (decode > 0 && copy > 0) {
        // Decode is divided by copy, so 2000 MB/s against 8000 MB/s prints 0.250. A megabyte here
        // is 1e6 bytes.
        std::printf("document of %s bytes: decode %.0f MB/s, memcpy %.0f MB/s, ratio %.3f\n", size,
                    decode / 1e6, copy / 1e6, decode / copy);
      }
      if (decode > 0 && pieces > 0) {
        std::printf("document of %s bytes: in pieces %.0f MB/s, ratio to whole %.3f\n", size,
                    pieces / 1e6, pieces / decode);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
