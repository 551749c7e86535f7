// The C interface over Env and EnvBatch: no exception and no C++ type crosses
// it; every failure is a status and a line to ask for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "agents/env.h"
#include "agents/env_batch.h"
#include "agents/varleto_agents.h"
#include "formats/trace_fields.h"
#include "game/form.h"

// Each function here checks its handles, hands the work to Env or EnvBatch and gives back a
// status. Creating an environment or a pool starts from the default options, lays the caller's
// struct over them and has Env::checkOptions judge the result before anything is built. A failure
// to create writes its text into the caller's buffer, since there is no handle yet to ask; later
// texts are kept by the object itself. Field names and bounds are built from the same field tuples
// that Env::observe walks, so index i means the same column in all of them.
struct varleto_pool {
  varleto_pool(size_t n, size_t threads, const varleto_env_options& o, uint32_t seed)
      : pool(n, threads, o, seed) {}
  varleto::agents::EnvBatch pool;
};

namespace {

using varleto::agents::Env;

template <class Tuple>
std::vector<std::string> names(const Tuple& fields) {
  std::vector<std::string> out;
  // The comma fold runs left to right, so out[i] belongs to the i-th field of the tuple, the order
  // in which observe writes its numbers.
  std::apply([&](const auto&... f) { (out.emplace_back(f.key), ...); }, fields);
  return out;
}

const std::vector<std::string>& formNames() {
  // Built once, on the first call, and kept until the process ends; the c_str() pointers handed
  // out below rely on that.
  static const std::vector<std::string> n = names(varleto::trace::kFormFields);
  return n;
}
const std::vector<std::string>& effectNames() {
  static const std::vector<std::string> n = names(varleto::trace::kEffectFields);
  return n;
}

// The range of a field's values as observe gives them.
template <class T>
std::pair<double, double> rangeOf() {
  // A message has no numeric limits of its own. Observe reads its digits as a number and gives 0
  // when it meets any other character, so the low bound is 0.
  if constexpr (std::is_same_v<T, varleto::Mensagem>) {
    return {0, double(UINT32_MAX)};
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    // numeric_limits is not specialised for enums and would give zeros, so the underlying type is
    // asked. The range is the type's, not the enumerators': an enum over uint8_t gives 0 to 255
    // however few kinds it names.
    return {double(std::numeric_limits<U>::lowest()), double(std::numeric_limits<U>::max())};
  } else {
    // lowest, not min: for a floating type min is the smallest positive value.
    return {double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())};
  }
}

template <class Owner, class T>
std::pair<double, double> rangeOfField(const varleto::trace::Field<Owner, T>&) {
  return rangeOf<std::remove_cv_t<T>>();
}

template <class Tuple>
std::vector<std::pair<double, double>> ranges(const Tuple& fields) {
  std::vector<std::pair<double, double>> out;
  std::apply([&](const auto&... f) { (out.push_back(rangeOfField(f)), ...); }, fields);
  return out;
}

int bounds(const std::vector<std::pair<double, double>>& r, size_t i, double* low, double* high) {
  // Past the last field nothing is written and 0 tells the caller so; either pointer may be null
  // when only one bound is wanted.
  if (i >= r.size()) return 0;
  if (low) *low = r[i].first;
  if (high) *high = r[i].second;
  return 1;
}

void writeError(char* error, size_t size, const std::string& text) {
  // Size 0 has to leave here, because size - 1 below would wrap to the largest size_t.
  if (!error || size == 0) return;
  // One byte is kept for the closing zero: with size 8, "no memory" is cut to its first 7
  // characters and byte 7 ends it.
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(error, text.data(), n);
  error[n] = 0;
}

// A call on env with every exception turned into its status and message:
// none crosses the C interface.
template <class F>
varleto_status guarded(Env* env, F&& f) {
  // Without an environment there is nowhere to keep a text, so the status stands alone.
  if (!env) return VARLETO_BAD_ARGUMENT;
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stay ahead of the general one or
    // the status would be VARLETO_FAILED.
    return env->fail(VARLETO_NO_MEMORY, varleto::agents::kNoMemory);
  } catch (const std::exception& e) {
    return env->fail(VARLETO_FAILED, e.what());
  }
}

}  // namespace

extern "C" {

void varleto_env_options_init(varleto_env_options* o) {
  if (!o) return;
  o->frames = VARLETO_FRAMES_NONE;
  o->fourteen_lives = 0;
  // A struct merely filled with zeros is not the default: checkOptions refuses 0 for frame_skip,
  // max_ticks and frame_stack.
  o->frame_skip = 1;
  o->max_ticks = VARLETO_DEFAULT_MAX_TICKS;
  o->trace = nullptr;
  // 0 x 0 asks Env for the usual size of the chosen kind of frame; one zero without the other is
  // refused.
  o->frame_width = 0;
  o->frame_height = 0;
  o->channels_first = 0;
  o->frame_stack = 1;
  o->frame_max = 0;
  o->repeat_action_probability = 0;
  // 0 sets no limit in steps; max_ticks still truncates the episode.
  o->max_episode_steps = 0;
  o->end_on_life_lost = 0;
}

size_t varleto_form_field_count(void) {
  return formNames().size();
}
const char* varleto_form_field_name(size_t i) {
  return i < formNames().size() ? formNames()[i].c_str() : nullptr;
}
size_t varleto_effect_field_count(void) {
  // Also the length of a row in observe's effects: column i of slot s, counted from 1, is at (s -
  // 1) * count + i.
  return effectNames().size();
}
const char* varleto_effect_field_name(size_t i) {
  return i < effectNames().size() ? effectNames()[i].c_str() : nullptr;
}
int varleto_form_field_bounds(size_t i, double* low, double* high) {
  static const std::vector<std::pair<double, double>> r = ranges(varleto::trace::kFormFields);
  return bounds(r, i, low, high);
}
int varleto_effect_field_bounds(size_t i, double* low, double* high) {
  static const std::vector<std::pair<double, double>> r = ranges(varleto::trace::kEffectFields);
  return bounds(r, i, low, high);
}

varleto_status varleto_env_new(const varleto_env_options* options, varleto_env** env, char* error,
                               size_t error_size) {
  if (!env) {
    writeError(error, error_size, "no place for the environment: pass a varleto_env**");
    return VARLETO_BAD_ARGUMENT;
  }
  *env = nullptr;
  varleto_env_options o;
  varleto_env_options_init(&o);
  // The whole struct is replaced, not merged field by field, so a caller should fill it with
  // varleto_env_options_init before changing a field.
  if (options) o = *options;
  const std::string fault = Env::checkOptions(o);
  if (!fault.empty()) {
    writeError(error, error_size, fault);
    return VARLETO_BAD_ARGUMENT;
  }
  try {
    *env = new varleto_env(o);
  } catch (const std::exception& e) {
    writeError(error, error_size, std::string("cannot make the environment: ") + e.what());
    return VARLETO_NO_MEMORY;
  }
  // Success says nothing yet about the trace file: Env keeps only its path here and opens it at
  // each reset.
  return VARLETO_OK;
}

void varleto_env_free(varleto_env* env) {
  delete env;
}

const char* varleto_env_message(const varleto_env* env) {
  // The text belongs to the environment and a later failure or reset replaces it, so copy it to
  // keep it. A successful step does not clear it; read it only after a failing status.
  return env ? env->message().c_str() : "no environment (a null handle)";
}

varleto_status varleto_env_reset(varleto_env* env, uint32_t seed, int mode,
                                 varleto_step_result* result) {
  return guarded(env, [&] { return env->reset(seed, mode, result); });
}

varleto_status varleto_env_step(varleto_env* env, uint8_t action, varleto_step_result* result) {
  return guarded(env, [&] { return env->step(action, result); });
}

size_t varleto_env_sounds(const varleto_env* env, uint8_t* out, size_t capacity) {
  // A null out becomes capacity 0, which copies nothing yet still returns the full count. With 5
  // sounds and capacity 3, 3 are written and 5 returned.
  return env ? env->sounds(out, out ? capacity : 0) : 0;
}

varleto_status varleto_env_observe(varleto_env* env, double* form, double* effects,
                                   uint8_t* in_use) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  // Env::observe is const and only returns a status, so the texts for its failures are set here.
  // Each of the three buffers may be null.
  const varleto_status s = env->observe(form, effects, in_use);
  if (s == VARLETO_NOT_STARTED) env->fail(s, "no state before reset: reset first");
  if (s == VARLETO_FAILED) env->fail(s, "no state: the last reset failed; reset again");
  return s;
}

varleto_status varleto_env_frame(varleto_env* env, uint8_t* out, size_t size) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  // Env::frame checks the size, which must equal varleto_env_frame_size exactly, but not the
  // pointer.
  if (!out) return env->fail(VARLETO_BAD_ARGUMENT, "no buffer for the frame");
  return guarded(env, [&] { return env->frame(out, size); });
}

varleto_status varleto_env_render_rgb(varleto_env* env, uint8_t* out, size_t size) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  if (!out) return env->fail(VARLETO_BAD_ARGUMENT, "no buffer for the frame");
  // The size wanted is the full surface at 3 bytes a pixel, whatever frame size or stack the
  // options ask for.
  return guarded(env, [&] { return env->renderRgb(out, size); });
}

varleto_status varleto_env_pixels(varleto_env* env, const uint8_t** pixels, size_t* row_bytes,
                                  int* red, int* green, int* blue) {
  // This gives the address of the run's own pixels, not a copy. With frame_max a step swaps those
  // pixels with the ones set aside, so ask again after each step.
  return env ? env->pixels(pixels, row_bytes, red, green, blue) : VARLETO_BAD_ARGUMENT;
}

size_t varleto_env_frame_size(const varleto_env* env) {
  // Counts the whole stack, one frame's bytes times frame_stack, and is 0 for an environment made
  // without frames.
  return env ? env->frameSize() : 0;
}

varleto_status varleto_env_save_replay(varleto_env* env, const char* path) {
  // The record is copied with pread, which leaves its file position alone, so the run can go on
  // recording after a save.
  return guarded(env, [&] { return env->saveReplay(path); });
}

uint32_t varleto_env_seed(const varleto_env* env) {
  return env ? env->seed() : 0;
}
uint64_t varleto_env_tick(const varleto_env* env) {
  return env ? env->tick() : 0;
}

varleto_status varleto_pool_new(size_t n, size_t threads, const varleto_env_options* options,
                                uint32_t seed, varleto_pool** pool, char* error,
                                size_t error_size) {
  if (!pool) {
    writeError(error, error_size, "no place for the pool: pass a varleto_pool**");
    return VARLETO_BAD_ARGUMENT;
  }
  *pool = nullptr;
  if (n == 0) {
    writeError(error, error_size, "a pool of 0 environments: give 1 or more");
    return VARLETO_BAD_ARGUMENT;
  }
  varleto_env_options o;
  varleto_env_options_init(&o);
  if (options) o = *options;
  std::string fault = Env::checkOptions(o);
  // Each environment opens its trace for writing from empty at reset, so several on one path would
  // wipe each other's. An earlier fault in the options is reported first.
  if (fault.empty() && o.trace)
    fault = "a pool's environments cannot share one trace file: make the pool without trace";
  if (!fault.empty()) {
    writeError(error, error_size, fault);
    return VARLETO_BAD_ARGUMENT;
  }
  try {
    *pool = new varleto_pool(n, threads, o, seed);
  } catch (const std::bad_alloc&) {
    writeError(error, error_size, "out of memory making the pool; ask for fewer environments");
    return VARLETO_NO_MEMORY;
  } catch (const std::exception& e) {
    writeError(error, error_size, std::string("cannot make the pool: ") + e.what());
    return VARLETO_FAILED;
  }
  return VARLETO_OK;
}

void varleto_pool_free(varleto_pool* pool) {
  delete pool;
}

const char* varleto_pool_message(const varleto_pool* pool) {
  return pool ? pool->pool.message().c_str() : "no pool (a null handle)";
}
size_t varleto_pool_size(const varleto_pool* pool) {
  return pool ? pool->pool.size() : 0;
}
size_t varleto_pool_threads(const varleto_pool* pool) {
  return pool ? pool->pool.threads() : 0;
}

varleto_env* varleto_pool_env(varleto_pool* pool, size_t i) {
  if (!pool || i >= pool->pool.size()) return nullptr;
  // The pool still owns this environment: it must not be given to varleto_env_free, and the
  // pointer dies with the pool.
  return &pool->pool.env(i);
}

varleto_status varleto_pool_reset(varleto_pool* pool, int seed_given, uint32_t seed,
                                  varleto_step_result* results, double* form, double* effects,
                                  uint8_t* in_use, uint8_t* frames) {
  if (!pool) return VARLETO_BAD_ARGUMENT;
  // A separate flag is needed because 0 is itself a valid seed. Reseeding comes before run, which
  // does the resetting.
  if (seed_given) pool->pool.reseed(seed);
  try {
    // True asks for a reset, which takes no actions. The outputs are matched by position, so their
    // order must stay the same in all three calls to run.
    return pool->pool.run(true, nullptr, {results, form, effects, in_use, frames});
  } catch (const std::bad_alloc&) {
    return VARLETO_NO_MEMORY;
  }
}

varleto_status varleto_pool_reset_some(varleto_pool* pool, const uint32_t* seeds,
                                       const uint8_t* mask, varleto_step_result* results,
                                       double* form, double* effects, uint8_t* in_use,
                                       uint8_t* frames) {
  if (!pool) return VARLETO_BAD_ARGUMENT;
  if (seeds) pool->pool.reseed(seeds);
  try {
    return pool->pool.run(true, nullptr, {results, form, effects, in_use, frames}, mask);
  } catch (const std::bad_alloc&) {
    return VARLETO_NO_MEMORY;
  }
}

varleto_status varleto_pool_step(varleto_pool* pool, const uint8_t* actions,
                                 varleto_step_result* results, double* form, double* effects,
                                 uint8_t* in_use, uint8_t* frames) {
  if (!pool) return VARLETO_BAD_ARGUMENT;
  if (!actions) return VARLETO_BAD_ARGUMENT;
  try {
    return pool->pool.run(false, actions, {results, form, effects, in_use, frames});
  } catch (const std::bad_alloc&) {
    return VARLETO_NO_MEMORY;
  }
}

}  // extern "C"
