// The verification pool: a fixed number of worker threads, each with its
// own verifier, taking jobs from a queue of bounded length, measured both
// in jobs (their bodies are memory) and in the ticks they may play (their
// cost). A full queue refuses the job at once; memory never grows with the
// load. Each job is charged to its client's address: the next job taken is
// the oldest of the address with the fewest ticks queued or playing, so
// that a few addresses with long games queue behind each other, not in
// front of everyone else.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/verify.h"

namespace varleto::server {

class VerifyPool {
 public:
  using Work = std::function<void(Verifier&)>;
  struct Job {
    Work work;
    std::string address;  // the client's key (addressKey)
    uint64_t ticks = 0;   // what the job may play at most
  };

  // tickLimit: the ticks the jobs waiting may hold together (a job alone in
  // the queue is always taken).
  VerifyPool(const Catalogue& catalogue, unsigned workers, size_t queueLimit,
             uint64_t tickLimit = UINT64_MAX);
  ~VerifyPool();  // finishes the jobs queued, then stops the workers
  VerifyPool(const VerifyPool&) = delete;
  VerifyPool& operator=(const VerifyPool&) = delete;

  // False when the queue is full, or the job's address has its share of it
  // (or the pool is stopping): the job is dropped.
  // Otherwise queued runs first, before any worker can take the job.
  bool submit(Job job, const std::function<void()>& queued = {});

  // Games waiting and being played, and the ticks they may play.
  struct Counts {
    size_t waiting = 0, playing = 0;
    uint64_t ticksWaiting = 0, ticksPlaying = 0;
  };
  Counts counts();

 private:
  void work(Verifier* verifier);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<Job> queue_;
  uint64_t queuedTicks_ = 0;
  size_t playing_ = 0;
  uint64_t playingTicks_ = 0;
  // The ticks and the number of each address's jobs, queued or playing:
  // one address holds at most an eighth of the queue's places.
  struct Load {
    uint64_t ticks = 0;
    size_t jobs = 0;
  };
  std::unordered_map<std::string, Load> load_;
  size_t perAddress_;
  size_t limit_;
  uint64_t tickLimit_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Verifier>> verifiers_;
  std::vector<std::thread> threads_;
};

}  // namespace varleto::server
