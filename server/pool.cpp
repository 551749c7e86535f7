#include "server/pool.h"

namespace varleto::server {

VerifyPool::VerifyPool(const Catalogue& catalogue, unsigned workers, size_t queueLimit)
    : limit_(queueLimit) {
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
    if (stopping_ || queue_.size() >= limit_) return false;
    if (queued) queued();
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void VerifyPool::work(Verifier* verifier) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job(*verifier);
  }
}

}  // namespace varleto::server
