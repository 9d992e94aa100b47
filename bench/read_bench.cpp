// Google Benchmark of the two reading phases over one playlist held in
// memory, so that the scanner is measured rather than the disk; with NAME,
// of choosing the playlist NAME out of the export instead.
//   brimvale_read_bench PLAYLIST [NAME] [benchmark flags]
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "input/playlist_read.h"

namespace {

void reading(benchmark::State& state, std::string& bytes,
             const std::optional<std::string>& name) {
  for (auto _ : state) {
    readState st;
    st.in.reset(fmemopen(bytes.data(), bytes.size(), "r"));
    playlistRecord rec = readExport(st, name);
    benchmark::DoNotOptimize(rec.tracks->data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2 && argc != 3) {
    std::printf("usage: %s PLAYLIST [NAME] [benchmark flags]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  if (bytes.empty()) return 2;
  const std::optional<std::string> name =
      argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt;
  benchmark::RegisterBenchmark(
      name ? "choosingPlaylist" : "readingPhases",
      [&bytes, &name](benchmark::State& state) { reading(state, bytes, name); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
