// A step allocates nothing: an environment's steps (no frames, and RGB
// frames read in place) and a pool's steps on two threads, the states
// observed into the caller's arrays, make no heap allocation once the run
// has begun. Its own program, since it replaces operator new.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "agents/varleto_agents.h"
#include "tests/support/alloc_counter.h"

namespace alloc = varleto::testing::alloc;

namespace {

// Random states held a few ticks: some 1500 changes of the held set.
uint8_t stateAt(uint64_t i) {
  return uint8_t(((i / 3) * 2654435761u) >> 11);
}

// A long game whose input changes at every tick: its replay grows by a line
// a tick, still without an allocation.
bool longGame() {
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.repeat_action_probability = 0.25;
  varleto_env* env = nullptr;
  varleto_env_new(&o, &env, nullptr, 0);
  varleto_env_reset(env, 5, VARLETO_RESET_TITLE, nullptr);
  varleto_step_result r{};
  varleto_env_step(env, 1, &r);
  alloc::start();
  for (uint64_t i = 0; i < 9000; ++i) varleto_env_step(env, uint8_t(i % 2 ? i * 37 : 0), &r);
  const long n = alloc::stop();
  varleto_env_free(env);
  if (n != 0) std::fprintf(stderr, "FAIL: %ld allocations in 9000 steps of a long game\n", n);
  return n == 0;
}

// learner: 84 x 84 grey frames, stacked by 4, the maximum of two ticks.
bool envSteps(int frames, bool learner = false) {
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = frames;
  o.fourteen_lives = 1;
  if (learner) {
    o.frame_width = o.frame_height = 84;
    o.frame_stack = 4;
    o.frame_max = 1;
    o.frame_skip = 4;
  }
  varleto_env* env = nullptr;
  varleto_env_new(&o, &env, nullptr, 0);
  varleto_env_reset(env, 77, VARLETO_RESET_TITLE, nullptr);
  varleto_step_result r{};
  for (uint64_t i = 0; i < 300; ++i) varleto_env_step(env, stateAt(i), &r);
  std::vector<double> form(varleto_form_field_count());
  std::vector<double> effects(VARLETO_EFFECT_SLOTS * varleto_effect_field_count());
  std::vector<uint8_t> inUse(VARLETO_EFFECT_SLOTS);
  std::vector<uint8_t> frame(varleto_env_frame_size(env));
  alloc::start();
  for (uint64_t i = 300; i < 4800; ++i) {
    varleto_env_step(env, stateAt(i), &r);
    varleto_env_observe(env, form.data(), effects.data(), inUse.data());
    if (learner) {
      varleto_env_frame(env, frame.data(), frame.size());
    } else if (frames) {
      const uint8_t* px = nullptr;
      varleto_env_pixels(env, &px, nullptr, nullptr, nullptr, nullptr);
    }
  }
  const long n = alloc::stop();
  varleto_env_free(env);
  if (n != 0) std::fprintf(stderr, "FAIL: %ld allocations in 4500 steps (frames %d)\n", n, frames);
  return n == 0;
}

bool poolSteps() {
  constexpr size_t n = 8;
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.fourteen_lives = 1;
  varleto_pool* pool = nullptr;
  varleto_pool_new(n, 2, &o, 5, &pool, nullptr, 0);
  std::vector<varleto_step_result> results(n);
  std::vector<double> form(n * varleto_form_field_count());
  std::vector<double> effects(n * VARLETO_EFFECT_SLOTS * varleto_effect_field_count());
  std::vector<uint8_t> inUse(n * VARLETO_EFFECT_SLOTS), actions(n);
  varleto_pool_reset(pool, 1, 5, results.data(), form.data(), effects.data(), inUse.data(),
                     nullptr);
  for (int k = 0; k < 50; ++k) {
    for (size_t i = 0; i < n; ++i) actions[i] = stateAt(k + i * 7);
    varleto_pool_step(pool, actions.data(), results.data(), form.data(), effects.data(),
                      inUse.data(), nullptr);
  }
  alloc::start();
  bool reset = false;
  for (int k = 50; k < 600; ++k) {
    for (size_t i = 0; i < n; ++i) actions[i] = stateAt(k + i * 7) & 0x7f;
    varleto_pool_step(pool, actions.data(), results.data(), form.data(), effects.data(),
                      inUse.data(), nullptr);
    for (const varleto_step_result& r : results) reset = reset || r.reset;
  }
  const long count = alloc::stop();
  varleto_pool_free(pool);
  if (reset) {
    std::fprintf(stderr, "FAIL: a game ended while counting; pick longer games\n");
    return false;
  }
  if (count != 0) std::fprintf(stderr, "FAIL: %ld allocations in 550 pool steps\n", count);
  return count == 0;
}

}  // namespace

int main() {
  const bool ok = envSteps(VARLETO_FRAMES_NONE) && envSteps(VARLETO_FRAMES_RGB) &&
                  envSteps(VARLETO_FRAMES_GREY, true) && longGame() && poolSteps();
  if (ok) std::puts("no allocation in a step");
  return ok ? 0 : 1;
}
