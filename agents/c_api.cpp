// The C interface over Env and Pool: no exception and no C++ type crosses
// it; every failure is a status and a line to ask for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "agents/env.h"
#include "agents/pool.h"
#include "agents/varleto_agents.h"
#include "formats/trace_fields.h"

struct varleto_pool {
  varleto_pool(size_t n, size_t threads, const varleto_env_options& o, uint32_t seed)
      : pool(n, threads, o, seed) {}
  varleto::agents::Pool pool;
};

namespace {

using varleto::agents::Env;

template <class Tuple>
std::vector<std::string> names(const Tuple& fields) {
  std::vector<std::string> out;
  std::apply([&](const auto&... f) { (out.emplace_back(f.key), ...); }, fields);
  return out;
}

const std::vector<std::string>& formNames() {
  static const std::vector<std::string> n = names(varleto::trace::kFormFields);
  return n;
}
const std::vector<std::string>& effectNames() {
  static const std::vector<std::string> n = names(varleto::trace::kEffectFields);
  return n;
}

void writeError(char* error, size_t size, const std::string& text) {
  if (!error || size == 0) return;
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(error, text.data(), n);
  error[n] = 0;
}

}  // namespace

extern "C" {

void varleto_env_options_init(varleto_env_options* o) {
  if (!o) return;
  o->frames = VARLETO_FRAMES_NONE;
  o->fourteen_lives = 0;
  o->frame_skip = 1;
  o->max_ticks = VARLETO_DEFAULT_MAX_TICKS;
  o->trace = nullptr;
}

size_t varleto_form_field_count(void) {
  return formNames().size();
}
const char* varleto_form_field_name(size_t i) {
  return i < formNames().size() ? formNames()[i].c_str() : nullptr;
}
size_t varleto_effect_field_count(void) {
  return effectNames().size();
}
const char* varleto_effect_field_name(size_t i) {
  return i < effectNames().size() ? effectNames()[i].c_str() : nullptr;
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
  if (options) o = *options;
  const std::string fault = Env::checkOptions(o);
  if (!fault.empty()) {
    writeError(error, error_size, fault);
    return VARLETO_BAD_ARGUMENT;
  }
  try {
    *env = new varleto_env(o);
  } catch (const std::bad_alloc&) {
    writeError(error, error_size, "out of memory making the environment");
    return VARLETO_NO_MEMORY;
  }
  return VARLETO_OK;
}

void varleto_env_free(varleto_env* env) {
  delete env;
}

const char* varleto_env_message(const varleto_env* env) {
  return env ? env->message().c_str() : "no environment (a null handle)";
}

varleto_status varleto_env_reset(varleto_env* env, uint32_t seed, int mode,
                                 varleto_step_result* result) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  try {
    return env->reset(seed, mode, result);
  } catch (const std::bad_alloc&) {
    return env->fail(VARLETO_NO_MEMORY, "out of memory starting the run");
  }
}

varleto_status varleto_env_step(varleto_env* env, uint8_t action, varleto_step_result* result) {
  return env ? env->step(action, result) : VARLETO_BAD_ARGUMENT;
}

size_t varleto_env_sounds(const varleto_env* env, uint8_t* out, size_t capacity) {
  return env ? env->sounds(out, out ? capacity : 0) : 0;
}

varleto_status varleto_env_observe(varleto_env* env, double* form, double* effects,
                                   uint8_t* in_use) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  const varleto_status s = env->observe(form, effects, in_use);
  if (s != VARLETO_OK) env->fail(s, "no state before reset: reset first");
  return s;
}

varleto_status varleto_env_frame(varleto_env* env, uint8_t* out, size_t size) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  if (!out) return env->fail(VARLETO_BAD_ARGUMENT, "no buffer for the frame");
  return env->frame(out, size);
}

varleto_status varleto_env_render_rgb(varleto_env* env, uint8_t* out, size_t size) {
  if (!env) return VARLETO_BAD_ARGUMENT;
  if (!out) return env->fail(VARLETO_BAD_ARGUMENT, "no buffer for the frame");
  return env->frame(out, size, VARLETO_FRAMES_RGB);
}

varleto_status varleto_env_pixels(varleto_env* env, const uint8_t** pixels, size_t* row_bytes,
                                  int* red, int* green, int* blue) {
  return env ? env->pixels(pixels, row_bytes, red, green, blue) : VARLETO_BAD_ARGUMENT;
}

size_t varleto_env_frame_size(const varleto_env* env) {
  return env ? env->frameSize() : 0;
}

varleto_status varleto_env_save_replay(varleto_env* env, const char* path) {
  return env ? env->saveReplay(path) : VARLETO_BAD_ARGUMENT;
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
  if (fault.empty() && o.trace)
    fault = "a pool's environments cannot share one trace file: make the pool without trace";
  if (!fault.empty()) {
    writeError(error, error_size, fault);
    return VARLETO_BAD_ARGUMENT;
  }
  try {
    *pool = new varleto_pool(n, threads, o, seed);
  } catch (const std::exception& e) {
    writeError(error, error_size, std::string("cannot make the pool: ") + e.what());
    return VARLETO_NO_MEMORY;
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
  return &pool->pool.env(i);
}

varleto_status varleto_pool_reset(varleto_pool* pool, int seed_given, uint32_t seed,
                                  varleto_step_result* results, double* form, double* effects,
                                  uint8_t* in_use, uint8_t* frames) {
  if (!pool) return VARLETO_BAD_ARGUMENT;
  if (seed_given) pool->pool.reseed(seed);
  return pool->pool.run(true, nullptr, {results, form, effects, in_use, frames});
}

varleto_status varleto_pool_step(varleto_pool* pool, const uint8_t* actions,
                                 varleto_step_result* results, double* form, double* effects,
                                 uint8_t* in_use, uint8_t* frames) {
  if (!pool) return VARLETO_BAD_ARGUMENT;
  if (!actions) return VARLETO_BAD_ARGUMENT;
  return pool->pool.run(false, actions, {results, form, effects, in_use, frames});
}

}  // extern "C"
