// The API's routes under /api/: submissions (received, queued for a
// verifier, answered once the game is kept), the boards, single games and
// the day's seed. Every answer is JSON. Nothing here waits for the store
// on an event thread: a request that needs it is suspended, its store work
// done on the store's threads (StorePool::post), and resumed with the
// answer, or with 503 when the store does not answer in time. The day's
// seed is kept once known, and each board's answer until a game accepted
// here changes it, or for a second (another server may have added one).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/board_cache.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/options.h"
#include "server/pool.h"
#include "server/rate_limit.h"
#include "server/request.h"
#include "server/store.h"

namespace varleto::server {

// Bodies larger than this are refused (413).
constexpr size_t kMaxBody = 1 << 20;

class Api {
 public:
  Api(const Options& options, StorePool& store, VerifyPool& pool, Metrics& metrics, Log& log);

  // Whether the store answers (for /readyz on the metrics address; waits
  // for it, within the store's time).
  bool ready();
  // The verifiers' queue, for the metrics.
  VerifyPool::Counts queue() { return pool_.counts(); }

  // A request under /api/ whose headers are in; path is decoded.
  int route(Request& r, const std::string& path, const std::string& method, const char* upload,
            size_t* uploadSize);
  // /healthz (the process answers: 200) and /readyz (the store answers
  // within its time: 200, else 503 with Retry-After), for load balancers
  // and service managers.
  int health(Request& r, bool ready);
  // The later calls for a request route() took on: more of its body, or
  // the answer a worker left.
  int proceed(Request& r, const char* upload, size_t* uploadSize);

 private:
  int submission(Request& r, const char* upload, size_t* uploadSize);
  int finishUpload(Request& r);
  int scores(Request& r);
  int daily(Request& r);
  int game(Request& r, const std::string& id, bool bytes);
  // Suspends r and runs work on a store thread; work returns the answer's
  // status and fills r's answer; a StoreError, or the store's queue full or
  // too slow, is a 503.
  int withStore(Request& r, std::function<int(Request&)> work);
  void verified(Request& r, const std::string& id, const std::string& address, uint64_t cost,
                Verifier& verifier);

  // A store call, counted by kind with its time and whether it failed.
  template <typename Fn>
  auto stored(StoreCall kind, Fn&& fn) {
    const int64_t start = nowUs();
    try {
      auto out = store_.with(std::forward<Fn>(fn));
      metrics_.store(kind, double(nowUs() - start) / 1e6, false);
      return out;
    } catch (...) {
      metrics_.store(kind, double(nowUs() - start) / 1e6, true);
      throw;
    }
  }

  Metrics& metrics_;
  Log& log_;
  unsigned timeout_;
  StorePool& store_;
  VerifyPool& pool_;
  BodyBudget bodies_;
  RateLimiter submitLimit_;
  RateLimiter tickBudget_;
  std::mutex dailyMutex_;
  int64_t dailyDay_ = -1;  // the day whose seed dailySeed_ is
  uint32_t dailySeed_ = 0;
  BoardCache boards_;
};

}  // namespace varleto::server
