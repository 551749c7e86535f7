// A recorded game replayed natively the way the page plays it: every tick
// drawn (someone looks at every frame), the input recorded, nothing
// presented anywhere. bench/bench_page.js runs it beside the page, so that
// the page's tick is set against the native tick that draws the same
// frames.
//
//   build/bench/bench_drawn [--benchmark_format=json]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/ttf_text.h"
#include "formats/replay.h"
#include "frame/catalogue.h"
#include "session/headless_devices.h"
#include "session/runner.h"

namespace varleto {
namespace {

void BM_ReplayedGameDrawn(benchmark::State& state) {
  std::string warning;
  std::unique_ptr<TtfText> text = TtfText::open(&warning);
  const Catalogue catalogue = loadCatalogue(&warning);
  const std::string name = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/window-14-lives.rep";
  std::ifstream in(name);
  Replay replay;
  std::string error;
  if (!text || !readReplay(in, name, &replay, &error)) {
    state.SkipWithError(error.empty() ? "no text rasteriser" : error.c_str());
    return;
  }
  const uint64_t ticks = *replay.quitTick - 1;
  std::FILE* record = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    HeadlessDevices devices(*text);
    Run run(devices, catalogue);
    RunSetup setup = setupForReplay(replay, name);
    setup.record = record;
    setup.recordName = "/dev/null";
    setup.shown = true;
    run.begin(setup);
    while (run.step()) {
    }
    if (run.status() != 0) state.SkipWithError(run.message().c_str());
    Pixel seen = run.frame().pixels()[1234];  // DoNotOptimize keeps a variable
    benchmark::DoNotOptimize(seen);
  }
  if (record) std::fclose(record);
  // bench_page.js divides the time of one iteration by these.
  state.counters["ticks"] = double(ticks);
}
BENCHMARK(BM_ReplayedGameDrawn)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace varleto

BENCHMARK_MAIN();
