#include "agents/env_batch.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace varleto::agents {
namespace {

// Waits until the atomic differs from old: spinning for up to 100
// microseconds first (a pool's steps come back to back, the caller's work
// between them well within it, and waking a sleeping thread takes tens of
// microseconds, the steps of many environments), then asleep. Not longer:
// on a busy machine a spinning thread holds a core that a thread it waits
// for, of this pool or not, may be waiting for (with a millisecond, eight
// threads on a loaded machine stepped half as fast).
void awaitChange(const std::atomic<uint32_t>& a, uint32_t old) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  for (int i = 0;; ++i) {
    if (a.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) break;
  }
  while (a.load(std::memory_order_acquire) == old) a.wait(old, std::memory_order_acquire);
}

}  // namespace

const char* const kNoMemory = "out of memory; free some and try again";

EnvBatch::EnvBatch(size_t n, size_t threads, const varleto_env_options& options, uint32_t seed)
    : episodes_(n, 0), firstSeeds_(n), statuses_(n, VARLETO_OK) {
  reseed(seed);
  message_.reserve(512);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads_ = std::min(threads, n);
  shares_ = std::make_unique<Share[]>(threads_);
  // Shares are counted in 32 bits.
  if (n > UINT32_MAX) throw std::length_error("a pool holds at most 4294967295 environments");
  for (size_t i = 0; i < n; ++i) envs_.push_back(std::make_unique<varleto_env>(options));
  formCount_ = varleto_form_field_count();
  effectCount_ = varleto_effect_field_count() * VARLETO_EFFECT_SLOTS;
  frameSize_ = envs_[0]->frameSize();
  try {
    for (size_t t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { work(t); });
  } catch (const std::system_error& e) {
    // The threads started are stopped and joined: the caller gets the error.
    const size_t started = workers_.size() + 1;
    stopWorkers();
    throw std::runtime_error("cannot start thread " + std::to_string(started + 1) + " of " +
                             std::to_string(threads_) + " (" + e.what() +
                             "); ask for fewer threads");
  }
}

EnvBatch::~EnvBatch() {
  stopWorkers();
}

void EnvBatch::stopWorkers() {
  stop_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  generation_.notify_all();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
}

void EnvBatch::reseed(uint32_t seed) {
  for (size_t i = 0; i < firstSeeds_.size(); ++i) firstSeeds_[i] = uint32_t(seed + i);
  std::fill(episodes_.begin(), episodes_.end(), 0u);
}

void EnvBatch::reseed(const uint32_t* seeds) {
  std::copy_n(seeds, firstSeeds_.size(), firstSeeds_.begin());
  std::fill(episodes_.begin(), episodes_.end(), 0u);
}

void EnvBatch::stepOne(size_t i) {
  // No exception leaves a thread (it would end the program): it is the
  // environment's status and message.
  try {
    stepEnv(i);
  } catch (const std::bad_alloc&) {
    statuses_[i] = envs_[i]->fail(VARLETO_NO_MEMORY, kNoMemory);
  } catch (const std::exception& e) {
    statuses_[i] = envs_[i]->fail(VARLETO_FAILED, e.what());
  }
}

void EnvBatch::stepEnv(size_t i) {
  Env& e = *envs_[i];
  varleto_step_result local{};
  varleto_step_result* r = out_.results ? out_.results + i : &local;
  varleto_status s;
  if (reset_ && mask_ && !mask_[i]) {
    // Not asked to reset: the state as it is.
    s = e.started() ? VARLETO_OK : VARLETO_NOT_STARTED;
    if (s == VARLETO_OK) e.describe(r);
    r->reward = 0;
  } else if (reset_ || !e.started() || e.over()) {
    const uint32_t seed = uint32_t(firstSeeds_[i] + size_t(episodes_[i]++) * envs_.size());
    s = e.reset(seed, VARLETO_RESET_PLAY, r);
    r->reset = 1;
  } else {
    s = e.step(actions_[i], r);
  }
  // A caller that wants no state (the rewards and flags are enough, or it
  // reads the environments itself) pays nothing for it.
  if (s == VARLETO_OK && (out_.form || out_.effects || out_.in_use)) {
    e.observe(out_.form ? out_.form + i * formCount_ : nullptr,
              out_.effects ? out_.effects + i * effectCount_ : nullptr,
              out_.in_use ? out_.in_use + i * VARLETO_EFFECT_SLOTS : nullptr);
  }
  if (s == VARLETO_OK && out_.frames && frameSize_) {
    s = e.frame(out_.frames + i * frameSize_, frameSize_);
  }
  statuses_[i] = s;
}

bool EnvBatch::takeFirst(Share& s, size_t* i) {
  uint64_t left = s.left.load(std::memory_order_acquire);
  while (true) {
    const uint32_t first = uint32_t(left), end = uint32_t(left >> 32);
    if (first >= end) return false;
    if (s.left.compare_exchange_weak(left, uint64_t(end) << 32 | (first + 1),
                                     std::memory_order_acq_rel, std::memory_order_acquire)) {
      *i = first;
      return true;
    }
  }
}

bool EnvBatch::takeLast(Share& s, size_t* i) {
  uint64_t left = s.left.load(std::memory_order_acquire);
  while (true) {
    const uint32_t first = uint32_t(left), end = uint32_t(left >> 32);
    if (first >= end) return false;
    if (s.left.compare_exchange_weak(left, uint64_t(end - 1) << 32 | first,
                                     std::memory_order_acq_rel, std::memory_order_acquire)) {
      *i = end - 1;
      return true;
    }
  }
}

void EnvBatch::share(size_t t) {
  size_t i;
  while (takeFirst(shares_[t], &i)) stepOne(i);
  for (size_t k = 1; k < threads_; ++k) {
    Share& other = shares_[(t + k) % threads_];
    while (takeLast(other, &i)) stepOne(i);
  }
}

void EnvBatch::work(size_t t) {
  uint32_t seen = 0;
  while (true) {
    awaitChange(generation_, seen);
    seen = generation_.load(std::memory_order_acquire);
    if (stop_.load(std::memory_order_acquire)) return;
    share(t);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
  }
}

varleto_status EnvBatch::run(bool reset, const uint8_t* actions, const Outputs& out,
                             const uint8_t* mask) {
  reset_ = reset;
  mask_ = mask;
  actions_ = actions;
  out_ = out;
  const size_t n = envs_.size();
  for (size_t t = 0; t < threads_; ++t) {
    const uint64_t first = n * t / threads_, end = n * (t + 1) / threads_;
    shares_[t].left.store(end << 32 | first, std::memory_order_relaxed);
  }
  pending_.store(uint32_t(threads_ - 1), std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  if (threads_ > 1) generation_.notify_all();
  share(0);
  for (uint32_t p; (p = pending_.load(std::memory_order_acquire)) != 0;) awaitChange(pending_, p);
  message_.clear();
  for (size_t i = 0; i < envs_.size(); ++i) {
    if (statuses_[i] != VARLETO_OK) {
      try {
        message_ = "environment " + std::to_string(i) + ": " + envs_[i]->message();
      } catch (const std::bad_alloc&) {
        message_.assign(envs_[i]->message());
      }
      return statuses_[i];
    }
  }
  return VARLETO_OK;
}

}  // namespace varleto::agents
