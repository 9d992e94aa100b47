// Google Benchmark of the two reading phases over one playlist held in
// memory, so that the scanner is measured rather than the disk.
//   brimvale_read_bench PLAYLIST [benchmark flags]
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "x000_records.h"

namespace {

void readingPhases(benchmark::State& state, std::string& bytes) {
  for (auto _ : state) {
    readState st;
    st.in.reset(fmemopen(bytes.data(), bytes.size(), "r"));
    playlistData data;
    benchmark::DoNotOptimize(readPlaylist(st, data));
    benchmark::DoNotOptimize(data.sorted->data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::printf("usage: %s PLAYLIST [benchmark flags]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  if (bytes.empty()) return 2;
  benchmark::RegisterBenchmark("readingPhases", [&bytes](
                                                    benchmark::State& state) {
    readingPhases(state, bytes);
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
