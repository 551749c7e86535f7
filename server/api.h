// The API's routes under /api/: submissions (received, queued for a
// verifier, answered once the game is kept), the boards, single games and
// the day's seed. Every answer is JSON.
#pragma once

#include <cstddef>
#include <string>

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
  Api(const Options& options, StorePool& store, VerifyPool& pool);

  // A request under /api/ whose headers are in; path is decoded.
  int route(Request& r, const std::string& path, const std::string& method, const char* upload,
            size_t* uploadSize);
  // The later calls for a request route() took on: more of its body, or
  // the answer a worker left.
  int proceed(Request& r, const char* upload, size_t* uploadSize);

 private:
  int submission(Request& r, const char* upload, size_t* uploadSize);
  int finishUpload(Request& r);
  int scores(Request& r);
  int daily(Request& r);
  int game(Request& r, const std::string& id, bool bytes);

  unsigned timeout_;
  StorePool& store_;
  VerifyPool& pool_;
  RateLimiter submitLimit_;
};

}  // namespace varleto::server
