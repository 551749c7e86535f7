// Verification speed: each recorded game played by the server's verifier
// (the run that draws nothing), against the time it took to play. Counters:
// ticks a second, and how many times faster than the game was played (60
// ticks a second). A replay named by VARLETO_BENCH_REPLAY is measured as
// well, and the hours that bound what one address can cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/catalogue.h"
#include "server/verify.h"

namespace {

using varleto::server::Verdict;
using varleto::server::Verifier;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const varleto::Catalogue& catalogue() {
  static const varleto::Catalogue c = varleto::loadCatalogue(nullptr);
  return c;
}

void verifyReplay(benchmark::State& state, const std::string& bytes) {
  Verifier verifier(catalogue());
  uint64_t ticks = 0;
  for (auto _ : state) {
    const Verdict v = verifier.verify(bytes);
    if (v.ticksRun == 0) state.SkipWithError("the replay did not play");
    ticks = v.ticksRun;
    uint32_t seen = v.best.pontos;  // DoNotOptimize keeps a variable
    benchmark::DoNotOptimize(seen);
  }
  state.counters["ticks"] = double(ticks);
  state.counters["ticks/s"] =
      benchmark::Counter(double(ticks), benchmark::Counter::kIsIterationInvariantRate);
  // Playing time over verifying time.
  state.counters["x_faster"] =
      benchmark::Counter(double(ticks) / 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void registerAll() {
  // The games played in the window, and the pilot's game through all ten
  // phases into the ending.
  for (const char* path : {"docs/replays/window-2-lives.rep", "docs/replays/window-14-lives.rep",
                           "tests/session/pilot_to_ending.rep"}) {
    const std::string bytes = readFile(std::string(VARLETO_SOURCE_DIR) + "/" + path);
    const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
    benchmark::RegisterBenchmark(("Verify/" + name).c_str(), verifyReplay, bytes)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  // What one address's minute of verification costs at most: an hour of
  // play (the tick budget's minute), button 1 held so that a game is always
  // on; and the idle hour, stopped on the title.
  benchmark::RegisterBenchmark("Verify/busy-hour", verifyReplay,
                               std::string("varleto-replay 1\nseed 1\n1 1\n216001 quit\n"))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("Verify/idle-hour", verifyReplay,
                               std::string("varleto-replay 1\nseed 1\n216001 quit\n"))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
  if (const char* extra = std::getenv("VARLETO_BENCH_REPLAY")) {
    benchmark::RegisterBenchmark("Verify/VARLETO_BENCH_REPLAY", verifyReplay, readFile(extra))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
