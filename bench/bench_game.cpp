// What one frame tick of the game costs, against the bare background tiling
// measured in the same run: a busy phase-10 play scene, a pool with all 300
// effects live, the title, the ending, and a whole headless game; and a
// recorded game drawn every frame against the same game drawing nothing.
//
//   build/bench/bench_game --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ttf_text.h"
#include "formats/replay.h"
#include "formats/trace.h"
#include "frame/catalogue.h"
#include "game/form.h"
#include "session/cli.h"
#include "session/headless_devices.h"
#include "session/runner.h"

namespace varleto {
namespace {

struct World {
  World() {
    std::string warning;
    text = TtfText::open(&warning);
    catalogue = loadCatalogue(&warning);
    devices = std::make_unique<HeadlessDevices>(*text);
  }
  std::unique_ptr<TtfText> text;
  Catalogue catalogue;
  std::unique_ptr<HeadlessDevices> devices;
  Surface surface;
};

World& world() {
  static World w;
  return w;
}

// The background as the game lays it each tick.
void tileBackground(World& w) {
  w.surface.drawGrid(w.catalogue.icones[kEspaco], 0, 0, 50, 50, 16, 12);
}

// Median nanoseconds of the background tiling alone, measured once.
double backgroundNs() {
  static double ns = [] {
    World& w = world();
    std::vector<double> samples;
    for (int i = 0; i < 301; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      tileBackground(w);
      benchmark::DoNotOptimize(w.surface.pixels()[1234]);
      auto t1 = std::chrono::steady_clock::now();
      samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::nth_element(samples.begin(), samples.begin() + 150, samples.end());
    return samples[150];
  }();
  return ns;
}

std::unique_ptr<TForm1> newGame(World& w, uint64_t seed) {
  auto f = std::make_unique<TForm1>(*w.devices, w.catalogue, w.surface);
  f->FormCreate(seed);
  return f;
}

// Phase 10 in full swing: its 25 large meteors broken into fragments, the
// pool topped up with explosions, shots in flight and a pop-up, 14 lives to
// show, and the ship kept safe so the scene lasts.
void busyScene(TForm1& f) {
  f.modo = kJogo;
  f.fase = 10;
  f.vidas = 14;
  f.pontos = 123450;
  f.proximavida = 130000;
  f.criafase(10);
  for (int i = 1; i <= 25; ++i) {
    TEfeito& m = f.efeitos[i];
    if (i % 2 == 0) {
      m.tipo = kMeteoroGrande;
      continue;
    }
    m.tipo = kLivre;
    const int16_t x = int16_t(m.x), y = int16_t(m.y);
    f.criaefeito(int16_t(x - 10), y, kMeteoroMedio, "");
    f.criaefeito(int16_t(x + 10), y, kMeteoroMedio, "");
    f.criaefeito(x, int16_t(y - 10), kMeteoroPequeno, "");
  }
  for (int i = 0; i < 30; ++i) f.criaefeito(int16_t(100 + i * 20), 300, kExplosao, "");
  for (int i = 0; i < 12; ++i) {
    f.naveangulo = i * 0.5;
    f.criaefeito(400, 300, kTiroEfeito, "");
  }
  f.criaefeito(200, 200, kPontuacao, "500");
  f.contafase = 60;  // the banner shows too
}

void runTicks(benchmark::State& state, TForm1& f, World& w, int resetEvery,
              void (*reset)(TForm1&)) {
  int n = 0;
  double ns = 0;
  for (auto _ : state) {
    if (reset && ++n % resetEvery == 0) reset(f);  // outside the measured span
    auto t0 = std::chrono::steady_clock::now();
    w.devices->clearWaves();
    f.DXTimer1Timer();
    auto t1 = std::chrono::steady_clock::now();
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    if (f.modo == kJogo) f.invulneravel = 50;
  }
  const double perTick = state.iterations() ? ns / double(state.iterations()) : 0;
  state.counters["tick_us"] = perTick / 1000;
  state.counters["x_background"] = perTick / backgroundNs();
  state.counters["pct_of_60Hz_frame"] = perTick / (1e9 / 60) * 100;
}

void BM_BackgroundTiling(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    tileBackground(w);
    benchmark::DoNotOptimize(w.surface.pixels()[1234]);
  }
}
BENCHMARK(BM_BackgroundTiling);

void BM_BusyPhase10Tick(benchmark::State& state) {
  World& w = world();
  auto f = newGame(w, 10);
  busyScene(*f);
  runTicks(state, *f, w, 20, busyScene);
}
BENCHMARK(BM_BusyPhase10Tick);

// Every slot of the pool live: meteors of all sizes spread over the screen
// and shots among them, refilled before the shots break too many.
void fullPool(TForm1& f) {
  f.modo = kJogo;
  f.fase = 10;
  f.criafase(10);
  int k = 0;
  while (f.efeitos[kMaxEfeitos].tipo == kLivre) {
    const int16_t x = int16_t((k * 37) % 800), y = int16_t((k * 53) % 600);
    if (k % 15 == 0) {
      f.naveangulo = (k % 63) * 0.1;
      f.criaefeito(x, y, kTiroEfeito, "");
    } else {
      f.criaefeito(x, y, Tipo(kMeteoroMedio + k % 2), "");
    }
    ++k;
  }
}

void BM_FullPoolTick(benchmark::State& state) {
  World& w = world();
  auto f = newGame(w, 11);
  fullPool(*f);
  runTicks(state, *f, w, 5, fullPool);
}
BENCHMARK(BM_FullPoolTick);

void BM_TitleTick(benchmark::State& state) {
  World& w = world();
  auto f = newGame(w, 12);
  w.devices->hold(0);
  for (int i = 0; i < 100; ++i) f->DXTimer1Timer();  // the sky fills up
  runTicks(state, *f, w, 0, nullptr);
}
BENCHMARK(BM_TitleTick);

void BM_EndingTick(benchmark::State& state) {
  World& w = world();
  auto f = newGame(w, 13);
  f->modo = kFim;
  f->pontos = 98765;
  for (int i = 0; i < 1200; ++i) f->DXTimer1Timer();  // on the ground, dancing
  runTicks(state, *f, w, 0, nullptr);
}
BENCHMARK(BM_EndingTick);

// A whole game, from the title through the phases and game overs, driven by
// scripted input as a replay would drive it: ticks per second.
void BM_HeadlessGame(benchmark::State& state) {
  World& w = world();
  const int kTicks = 20000;
  for (auto _ : state) {
    auto f = newGame(w, 14);
    uint32_t s = 99;
    for (int t = 0; t < kTicks; ++t) {
      s = s * 1103515245u + 12345u;
      uint8_t bits = uint8_t((s >> 16) & 0x0F);
      if (t % 3 == 0) bits |= InputStates::kButton1;
      if (t < 2) bits |= 0xF0;
      w.devices->hold(bits);
      w.devices->clearWaves();
      f->DXTimer1Timer();
    }
    benchmark::DoNotOptimize(f->pontos);
  }
  state.counters["ticks_per_second"] =
      benchmark::Counter(double(state.iterations()) * kTicks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessGame)->Unit(benchmark::kMillisecond);

// The game played in the window and recorded there (the 14 lives one),
// replayed on the headless devices: drawing every
// frame, drawing nothing (what a run that shows no frame does), and drawing
// nothing but making each tick's trace line. Ticks per second, side by side;
// x_drawing is how many times as fast as the drawing run.
struct Recorded {
  Replay replay;
  uint64_t ticks = 0;
  std::string error;
  Recorded() {
    const std::string path = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/window-14-lives.rep";
    if (loadReplay(path, &replay, &error) && !replay.quitTick) error = path + ": no quit line";
    if (error.empty()) ticks = *replay.quitTick - 1;
  }
};

const Recorded& recorded() {
  static const Recorded r;
  return r;
}

enum class Drawn { kEveryFrame, kNothing, kNothingWithTrace };

double& drawingTicksPerSecond() {
  static double rate = 0;
  return rate;
}

void BM_RecordedGame(benchmark::State& state, Drawn drawn) {
  World& w = world();
  const Recorded& r = recorded();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  // Through the run the programs drive: the replay's input and checks, the
  // frame drawn only when shown, the trace line made and written (to
  // /dev/null) when asked for.
  std::FILE* devNull = std::fopen("/dev/null", "w");
  Run run(*w.devices, w.catalogue);
  RunSetup setup = setupForReplay(r.replay, "window-14-lives.rep");
  setup.shown = drawn == Drawn::kEveryFrame;
  if (drawn == Drawn::kNothingWithTrace) {
    setup.trace = devNull;
    setup.traceName = "/dev/null";
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    run.begin(setup);
    while (run.step()) {
    }
    if (run.status() != 0) state.SkipWithError(run.message().c_str());
    Pixel seen = run.frame().pixels()[1234];  // DoNotOptimize keeps a variable
    benchmark::DoNotOptimize(seen);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (devNull) std::fclose(devNull);
  const double rate = seconds > 0 ? double(state.iterations()) * double(r.ticks) / seconds : 0;
  if (drawn == Drawn::kEveryFrame) drawingTicksPerSecond() = rate;
  state.counters["ticks_per_second"] =
      benchmark::Counter(double(state.iterations()) * double(r.ticks), benchmark::Counter::kIsRate);
  if (drawingTicksPerSecond() > 0) state.counters["x_drawing"] = rate / drawingTicksPerSecond();
}
BENCHMARK_CAPTURE(BM_RecordedGame, drawing_every_frame, Drawn::kEveryFrame)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordedGame, drawing_nothing, Drawn::kNothing)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordedGame, drawing_nothing_with_trace, Drawn::kNothingWithTrace)
    ->Unit(benchmark::kMillisecond);

// A game played in the window and recorded there, replayed headless through
// the program's own run loop (replay input, trace formatting included, the
// trace itself thrown away): ticks per second.
void BM_ReplayedGame(benchmark::State& state) {
  World& w = world();
  const std::string replay = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/window-14-lives.rep";
  const std::string_view args[] = {"--headless", "--replay", replay, "--trace", "/dev/null"};
  RunConfig config;
  std::string error;
  if (prepareRun(args, 0, &config, &error) != CommandLine::kRun) {
    state.SkipWithError(error.c_str());
    return;
  }
  const uint64_t ticks = *config.replay->quitTick - 1;
  for (auto _ : state) {
    RunOutputs outputs;
    if (!outputs.open(outputNames(config.options), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    HeadlessDevices devices(*w.text);
    const int status =
        runGame(config, outputs, devices, nullptr, w.catalogue, nullptr, RunStreams{});
    if (status != 0) state.SkipWithError("the replay did not run to its end");
  }
  state.counters["ticks_per_second"] =
      benchmark::Counter(double(state.iterations()) * double(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayedGame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varleto

BENCHMARK_MAIN();
