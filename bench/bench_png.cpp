// PNG in and out: decoding every embedded picture into the catalogue (what
// each build does once at start-up, through the plain entry and the
// desktop's), and writing screenshots of the game's own frames (the
// pictures of docs/), with their size in bytes.
//
//   build/bench/bench_png --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/catalogue.h"
#include "frame/png.h"

namespace varleto {
namespace {

void BM_DecodeCatalogue(benchmark::State& state) {
  std::string warning;
  for (auto _ : state) {
    Catalogue c = loadCatalogue(&warning);
    benchmark::DoNotOptimize(c.icones[0].px.data());
  }
  if (!warning.empty()) state.SkipWithError(warning.c_str());
}
BENCHMARK(BM_DecodeCatalogue)->Unit(benchmark::kMillisecond);

// Frames of the game: the title, play under fire, the ending.
void BM_EncodeScreenshot(benchmark::State& state, const char* name) {
  const std::string path = std::string(VARLETO_SOURCE_DIR) + "/docs/" + name;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  int w = 0, h = 0;
  std::vector<uint32_t> frame;
  if (!png::decode(file.data(), file.size(), &w, &h, &frame) || w != 800 || h != 600) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> out = png::encodeRgb(frame.data(), w, h);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK_CAPTURE(BM_EncodeScreenshot, title, "title.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeScreenshot, play, "play.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeScreenshot, death, "death.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeScreenshot, ending, "ending-dance.png")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varleto

BENCHMARK_MAIN();
