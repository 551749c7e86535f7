// Per-address rate limits: a bucket of tokens for each client address,
// refilled at a steady rate up to a minute's worth. IPv6 clients are
// counted by their /64 network, which is what one host or home is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct sockaddr;

namespace varleto::server {

// The key a client is counted under: its IPv4 address, or its IPv6 /64
// (IPv4-mapped IPv6 addresses count as IPv4).
std::string addressKey(const sockaddr* address);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // perMinute 0: no limit.
  explicit RateLimiter(uint32_t perMinute) : perMinute_(perMinute) {}

  // Takes a token for key; false when there is none, with *retryAfter the
  // whole seconds until there will be.
  bool take(const std::string& key, Clock::time_point now, uint32_t* retryAfter);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  uint32_t perMinute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
};

}  // namespace varleto::server
