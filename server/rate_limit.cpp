/*
 * Derives a counting key from a client's address and keeps a token bucket for each key. take()
 * refills a bucket from the time passed since its last use, then charges it or tells how long to
 * wait; giveBack() returns what was charged but not used. Buckets are created full on first use,
 * and one mutex guards them.
 */
#include "server/rate_limit.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>

namespace varleto::server {

std::string addressKey(const sockaddr* address) {
  if (!address) return "?";
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    // The raw address bytes follow the prefix, so the key is binary and may contain NULs; it is
    // not meant for printing.
    return std::string("4:") + std::string(reinterpret_cast<const char*>(&a->sin_addr), 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    const uint8_t* b = a->sin6_addr.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0)
      return std::string("4:") + std::string(reinterpret_cast<const char*>(b + 12), 4);
    // The first 8 of the 16 bytes are the /64 network.
    return std::string("6:") + std::string(reinterpret_cast<const char*>(b), 8);
  }
  return "?";
}

bool RateLimiter::take(const std::string& key, Clock::time_point now, uint32_t* retryAfter,
                       uint64_t count) {
  if (perMinute_ == 0) return true;
  const double capacity = capacity_;
  const double want = double(count);
  const double perSecond = perMinute_ / 60.0;
  std::lock_guard lock(mutex_);
  // Buckets that have filled up again are the same as no bucket: swept out
  // once a minute, so that the map holds only the recently busy addresses.
  if (now - lastSweep_ > std::chrono::minutes(1)) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const double age = std::chrono::duration<double>(now - it->second.last).count();
      if (it->second.tokens + age * perSecond >= capacity)
        it = buckets_.erase(it);
      else
        ++it;
    }
    lastSweep_ = now;
  }
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{capacity, now});
  Bucket& b = it->second;
  // Refilling happens only on use, with no timer: at 1200 a minute, or 20 a second, half a second
  // adds 10 tokens, up to the capacity.
  if (!fresh) {
    const double age = std::chrono::duration<double>(now - b.last).count();
    b.tokens = std::min(capacity, b.tokens + age * perSecond);
    b.last = now;
  }
  // A refusal takes nothing. At 30 a minute, or 0.5 a second, an empty bucket asked for one token
  // gives a wait of 2 seconds.
  if (b.tokens >= want) {
    b.tokens -= want;
    return true;
  }
  *retryAfter = uint32_t(std::min(86400.0, std::ceil((want - b.tokens) / perSecond)));
  if (*retryAfter == 0) *retryAfter = 1;
  return false;
}

void RateLimiter::giveBack(const std::string& key, uint64_t count) {
  if (perMinute_ == 0 || count == 0) return;
  std::lock_guard lock(mutex_);
  // A bucket that is gone was swept out as full, so there is nothing to return to it.
  const auto it = buckets_.find(key);
  if (it != buckets_.end())
    it->second.tokens = std::min(capacity_, it->second.tokens + double(count));
}

}  // namespace varleto::server
