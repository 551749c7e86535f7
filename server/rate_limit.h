// Per-address rate limits: a bucket of tokens for each client address,
// refilled at a steady rate up to a minute's worth (or more, for a budget
// whose single charge can be larger). A token is a request, a submission,
// or a tick of verification. IPv6 clients are
// counted by their /64 network, which is what one host or home is given.
#pragma once

#include <algorithm>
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
  // perMinute 0: no limit. The bucket holds at least capacity tokens.
  explicit RateLimiter(uint64_t perMinute, uint64_t capacity = 0)
      : perMinute_(perMinute), capacity_(double(std::max(perMinute, capacity))) {}

  // Takes count tokens for key; false when there are fewer, with
  // *retryAfter the whole seconds until there will be.
  bool take(const std::string& key, Clock::time_point now, uint32_t* retryAfter,
            uint64_t count = 1);
  // Gives back tokens taken for key and not used (up to a full bucket).
  void giveBack(const std::string& key, uint64_t count);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  uint64_t perMinute_;
  double capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
};

}  // namespace varleto::server
