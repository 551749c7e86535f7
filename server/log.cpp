/*
 * Writes lines to standard error under a mutex; the first line of a new second reports the lines
 * dropped before it and starts the counts afresh.
 */
#include "server/log.h"

#include <chrono>
#include <cstdio>

namespace varleto::server {

void Log::line(const std::string& text) {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set.
  const int64_t now = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  if (now != second_) {
    if (dropped_ > 0)
      std::fprintf(stderr, "varleto-server: %llu log lines dropped in the last seconds (flood)\n",
                   static_cast<unsigned long long>(dropped_));
    second_ = now;
    written_ = 0;
    dropped_ = 0;
  }
  if (written_ >= perSecond_) {
    ++dropped_;
    return;
  }
  ++written_;
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace varleto::server
