// A batch: n environments stepped together on a fixed set of threads (the
// C interface's varleto_pool; the server's pool and StorePool are others'
// pools). Each
// environment is its own allocation. Thread t steps a fixed, contiguous
// share, from its first environment on; the caller's thread takes the first
// share, so a batch of one thread starts none. A thread done with its share
// takes the last environments not yet begun from a share still being
// stepped: a step of the batch lasts as long as its slowest thread, and a
// reset (a run begun, the title and the first tick of play) costs as much
// as fifteen steps, so without that every reset held up every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/env.h"

namespace varleto::agents {

// The message of an environment out of memory.
extern const char* const kNoMemory;

class EnvBatch {
 public:
  EnvBatch(size_t n, size_t threads, const varleto_env_options& options, uint32_t seed);
  ~EnvBatch();
  EnvBatch(const EnvBatch&) = delete;
  EnvBatch& operator=(const EnvBatch&) = delete;

  size_t size() const { return envs_.size(); }
  size_t threads() const { return threads_; }
  varleto_env& env(size_t i) { return *envs_[i]; }
  const std::string& message() const { return message_; }

  struct Outputs {
    varleto_step_result* results = nullptr;
    double* form = nullptr;
    double* effects = nullptr;
    uint8_t* in_use = nullptr;
    uint8_t* frames = nullptr;
  };
  // reset: every environment starts a new episode (those of mask only, when
  // given: the others give their state as it is); else one step each, with
  // autoreset.
  varleto_status run(bool reset, const uint8_t* actions, const Outputs& out,
                     const uint8_t* mask = nullptr);
  // The episode counters start again (environment i's next seed: seed + i,
  // or seeds[i]; its later ones n apart).
  void reseed(uint32_t seed);
  void reseed(const uint32_t* seeds);

 private:
  void share(size_t t);
  // The environments of share t not yet taken: [first, end) packed in one
  // word, taken from the front by its thread and from the back by others.
  struct alignas(64) Share {
    std::atomic<uint64_t> left{0};
  };
  static bool takeFirst(Share& s, size_t* i);
  static bool takeLast(Share& s, size_t* i);
  void work(size_t t);
  void stepOne(size_t i);
  void stepEnv(size_t i);
  void stopWorkers();

  std::vector<std::unique_ptr<varleto_env>> envs_;
  std::vector<uint32_t> episodes_;
  std::vector<uint32_t> firstSeeds_;
  size_t threads_;
  size_t formCount_, effectCount_, frameSize_;
  std::vector<std::thread> workers_;

  // The job of the current call.
  bool reset_ = false;
  const uint8_t* mask_ = nullptr;
  const uint8_t* actions_ = nullptr;
  Outputs out_;
  std::vector<varleto_status> statuses_;
  std::unique_ptr<Share[]> shares_;

  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> stop_{false};
  std::string message_;
};

}  // namespace varleto::agents
