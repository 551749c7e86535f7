// What a program that plays gets from the C library, against the runs it is
// made of. The same recorded game (window-14-lives, 8927 ticks of play from
// the title) is played:
//   - by the run that draws nothing (session's Run replaying it) and by an
//     environment given its states tick by tick: the library's cost is the
//     difference;
//   - by the run that draws every frame and by an environment with RGB
//     frames, the frame copied out every tick;
//   - by pools of 1 to 8 threads, 64 environments a thread, without frames:
//     steps a second in all, for the scaling against one thread.
// The machine is shared: the pool is measured up to 8 threads.
//
//   build/bench/bench_agents [--benchmark_filter=Pool]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agents/env.h"
#include "agents/varleto_agents.h"
#include "formats/replay.h"
#include "frame/glyphs.h"
#include "session/headless_devices.h"
#include "session/runner.h"

namespace varleto {
namespace {

struct Game {
  Game() {
    name = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/window-14-lives.rep";
    std::string error;
    ok = loadReplay(name, &replay, &error);
    for (uint64_t t = 1; ok && t < *replay.quitTick; ++t) states.push_back(replay.statesAt(t).bits);
  }
  std::string name;
  Replay replay;
  std::vector<uint8_t> states;
  bool ok = false;
};

const Game& game() {
  static Game g;
  return g;
}

// The session's run replaying the game; drawn: every frame, as when shown.
void runReplay(benchmark::State& state, bool drawn) {
  const Game& g = game();
  AtlasText text;
  HeadlessDevices devices(text);
  Run run(devices, agents::sharedCatalogue());
  uint64_t ticks = 0;
  for (auto _ : state) {
    RunSetup setup = setupForReplay(g.replay, g.name);
    setup.shown = drawn;
    run.begin(setup);
    while (run.step()) {
    }
    ticks += run.tick();
  }
  state.counters["ticks/s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
}

// An environment of options o played from the title again and again:
// play(env, frame) plays the game's states once (frame: a buffer of the
// environment's frame size) and gives the ticks it played. In ticks a second.
template <class Play>
void envRuns(benchmark::State& state, const varleto_env_options& o, Play play) {
  varleto_env* env = nullptr;
  varleto_env_new(&o, &env, nullptr, 0);
  std::vector<uint8_t> frame(varleto_env_frame_size(env));
  const Game& g = game();
  uint64_t ticks = 0;
  for (auto _ : state) {
    varleto_env_reset(env, g.replay.seed, VARLETO_RESET_TITLE, nullptr);
    ticks += play(env, frame);
  }
  state.counters["ticks/s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
  varleto_env_free(env);
}

// An environment given the game's states from the title; with frames, the
// frame read after every tick: in place (the surface itself, RGB through
// its channel offsets), or copied out (copy).
void envGame(benchmark::State& state, int frames, bool copy = true) {
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = frames;
  envRuns(state, o, [&](varleto_env* env, std::vector<uint8_t>& frame) {
    const Game& g = game();
    for (uint8_t s : g.states) {
      varleto_env_step(env, s, nullptr);
      if (frames && copy) varleto_env_frame(env, frame.data(), frame.size());
      if (frames && !copy) {
        const uint8_t* px = nullptr;
        size_t row = 0;
        int r = 0, g = 0, b = 0;
        varleto_env_pixels(env, &px, &row, &r, &g, &b);
        uint8_t seen = px[row * 300 + 4 * 400 + r];  // DoNotOptimize keeps a variable
        benchmark::DoNotOptimize(seen);
      }
    }
    return g.states.size();
  });
}

// Frames as pixel learners take them: 84 x 84 grey, a stack of 4, each step
// 4 ticks holding the game's state at its first (maxed: each frame the
// maximum of the step's last two ticks), the frame read after every step.
// In ticks a second, beside the run that draws every frame.
void envLearner(benchmark::State& state, bool maxed) {
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = VARLETO_FRAMES_GREY;
  o.frame_width = o.frame_height = 84;
  o.frame_stack = 4;
  o.frame_max = maxed;
  o.frame_skip = 4;
  envRuns(state, o, [](varleto_env* env, std::vector<uint8_t>& frame) {
    const Game& g = game();
    for (size_t k = 0; k + 4 <= g.states.size(); k += 4) {
      varleto_env_step(env, g.states[k], nullptr);
      varleto_env_frame(env, frame.data(), frame.size());
    }
    return g.states.size() / 4 * 4;
  });
}

// Each variant under the name its figures are known by.
const bool kVariants = [] {
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
  } variants[] = {
      {"BM_RunDrawingNothing", [](benchmark::State& s) { runReplay(s, false); }},
      {"BM_RunDrawingEveryFrame", [](benchmark::State& s) { runReplay(s, true); }},
      {"BM_EnvWithoutFrames", [](benchmark::State& s) { envGame(s, VARLETO_FRAMES_NONE); }},
      {"BM_EnvWithRgbFramesInPlace",
       [](benchmark::State& s) { envGame(s, VARLETO_FRAMES_RGB, false); }},
      {"BM_EnvWithRgbFramesCopied", [](benchmark::State& s) { envGame(s, VARLETO_FRAMES_RGB); }},
      {"BM_EnvWithGreyFrames", [](benchmark::State& s) { envGame(s, VARLETO_FRAMES_GREY); }},
      {"BM_EnvLearnerFrames", [](benchmark::State& s) { envLearner(s, false); }},
      {"BM_EnvLearnerFramesMaxed", [](benchmark::State& s) { envLearner(s, true); }},
  };
  for (const auto& v : variants)
    benchmark::RegisterBenchmark(v.name, v.run)->Unit(benchmark::kMillisecond)->MinTime(1.0);
  return true;
}();

// A pool of kPerThread environments a thread, each playing random inputs held a few
// ticks (games end and are reset as a learning run has them), the state
// observed every step.
// 64 environments a thread: a step of the pool is then long beside waking
// its threads.
constexpr size_t kPerThread = 64;
void BM_Pool(benchmark::State& state) {
  const size_t threads = size_t(state.range(0)), n = kPerThread * threads;
  const int frames = int(state.range(1));
  const bool observed = state.range(2) != 0;
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = frames;
  varleto_pool* pool = nullptr;
  varleto_pool_new(n, threads, &o, 1, &pool, nullptr, 0);
  std::vector<varleto_step_result> results(n);
  std::vector<double> form(n * varleto_form_field_count());
  std::vector<double> effects(n * VARLETO_EFFECT_SLOTS * varleto_effect_field_count());
  std::vector<uint8_t> inUse(n * VARLETO_EFFECT_SLOTS);
  std::vector<uint8_t> frame(n * varleto_env_frame_size(varleto_pool_env(pool, 0)));
  std::vector<uint8_t> actions(n);
  varleto_pool_reset(pool, 1, 1, results.data(), form.data(), effects.data(), inUse.data(),
                     frames ? frame.data() : nullptr);
  uint64_t steps = 0, k = 0;
  for (auto _ : state) {
    ++k;
    for (size_t i = 0; i < n; ++i)
      actions[i] = uint8_t(((i * 2654435761u) ^ (k / 6)) * 40503u >> 7);
    varleto_pool_step(pool, actions.data(), results.data(), observed ? form.data() : nullptr,
                      observed ? effects.data() : nullptr, observed ? inUse.data() : nullptr,
                      frames ? frame.data() : nullptr);
    steps += n;
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["steps/s/thread"] =
      benchmark::Counter(double(steps) / double(threads), benchmark::Counter::kIsRate);
  varleto_pool_free(pool);
}
BENCHMARK(BM_Pool)
    ->ArgNames({"threads", "frames", "observed"})
    ->ArgsProduct({{1, 2, 4, 8}, {VARLETO_FRAMES_NONE}, {0, 1}})
    ->Args({1, VARLETO_FRAMES_RGB, 0})
    ->Args({8, VARLETO_FRAMES_RGB, 0})
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
}  // namespace varleto

BENCHMARK_MAIN();
