/*
 * Hands jobs to worker threads under one mutex. submit() charges a job to its address and wakes a
 * worker; work() takes it, runs it with the lock released and then takes the charge back, dropping
 * the load_ entry with the address's last job. On destruction the workers leave once the queue is
 * empty.
 */
#include "server/pool.h"

#include <algorithm>

namespace varleto::server {

// One address gets an eighth of the queue, but at least one place: a limit of 64 gives 8, a limit
// of 5 gives 1.
VerifyPool::VerifyPool(const Catalogue& catalogue, unsigned workers, size_t queueLimit,
                       uint64_t tickLimit)
    : perAddress_(std::max<size_t>(1, queueLimit / 8)), limit_(queueLimit), tickLimit_(tickLimit) {
  for (unsigned i = 0; i < workers; ++i)
    verifiers_.push_back(std::make_unique<Verifier>(catalogue));
  for (auto& v : verifiers_) threads_.emplace_back(&VerifyPool::work, this, v.get());
}

VerifyPool::~VerifyPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool VerifyPool::submit(Job job, const std::function<void()>& queued) {
  {
    std::lock_guard lock(mutex_);
    Load& load = load_[job.address];
    if (stopping_ || queue_.size() >= limit_ || load.jobs >= perAddress_ ||
        (!queue_.empty() && queuedTicks_ + job.ticks > tickLimit_)) {
      // The lookup above made an entry for a new address; a refused job must not leave it behind.
      if (load.jobs == 0) load_.erase(job.address);
      return false;
    }
    // Runs under the lock, so it must not call back into the pool.
    if (queued) queued();
    queuedTicks_ += job.ticks;
    load.ticks += job.ticks;
    ++load.jobs;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

VerifyPool::Counts VerifyPool::counts() {
  std::lock_guard lock(mutex_);
  return Counts{queue_.size(), playing_, queuedTicks_, playingTicks_};
}

void VerifyPool::work(Verifier* verifier) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      // The oldest job of the least loaded address.
      auto next = queue_.begin();
      // Ticks being played count too: with A at 60000 and B at 10000, B's job goes first even if
      // A's is older. The strict comparison below keeps the older job among equals.
      uint64_t least = load_[next->address].ticks;
      for (auto it = std::next(queue_.begin()); it != queue_.end() && least > 0; ++it) {
        const uint64_t load = load_[it->address].ticks;
        if (load < least) {
          least = load;
          next = it;
        }
      }
      job = std::move(*next);
      queue_.erase(next);
      queuedTicks_ -= job.ticks;
      ++playing_;
      playingTicks_ += job.ticks;
    }
    job.work(*verifier);
    std::lock_guard lock(mutex_);
    --playing_;
    playingTicks_ -= job.ticks;
    const auto it = load_.find(job.address);
    if (it != load_.end()) {
      it->second.ticks -= std::min(it->second.ticks, job.ticks);
      if (--it->second.jobs == 0) load_.erase(it);
    }
  }
}

}  // namespace varleto::server
