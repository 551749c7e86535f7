// The verification pool: a fixed number of worker threads, each with its
// own verifier, taking jobs from a queue of bounded length. A full queue
// refuses the job at once; memory never grows with the load.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/verify.h"

namespace varleto::server {

class VerifyPool {
 public:
  using Job = std::function<void(Verifier&)>;

  VerifyPool(const Catalogue& catalogue, unsigned workers, size_t queueLimit);
  ~VerifyPool();  // finishes the jobs queued, then stops the workers
  VerifyPool(const VerifyPool&) = delete;
  VerifyPool& operator=(const VerifyPool&) = delete;

  // False when the queue is full (or the pool stopping): the job is dropped.
  // Otherwise queued runs first, before any worker can take the job.
  bool submit(Job job, const std::function<void()>& queued = {});

 private:
  void work(Verifier* verifier);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  size_t limit_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Verifier>> verifiers_;
  std::vector<std::thread> threads_;
};

}  // namespace varleto::server
