// The boards' answers kept in memory (GET /api/scores): each until a game
// accepted by this server changes the boards, and for a second at most
// (what other servers on the same database accepted shows within it).
// Past half its time one caller is told to fetch it anew while the answer
// kept is still given: under load a board is never waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varleto::server {

class BoardCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Counted in milliseconds: half of it must be 500 ms (seconds(1) / 2 is
  // 0 s, and every request would refresh it).
  static constexpr auto kFresh = std::chrono::milliseconds(1000);
  static constexpr size_t kKept = 256;  // boards kept at most (board, day and limit)

  struct Hit {
    std::shared_ptr<const std::string> json;  // null: nothing fresh kept
    bool refresh = false;  // this caller fetches it anew (then keep() or refreshed())
  };
  // The answer kept for key, if it is fresh and no game accepted here
  // since it was fetched has changed the boards.
  Hit find(const std::string& key, Clock::time_point now);
  // Keeps an answer fetched at fetched, when the boards were at
  // generation (generation() before the fetch began).
  void keep(const std::string& key, std::string json, Clock::time_point fetched,
            uint64_t generation);
  // A refresh that find() asked for ended without an answer to keep.
  void refreshed(const std::string& key);

  uint64_t generation() const { return generation_.load(); }
  // A game accepted here: every answer kept is out of date.
  void changed() { ++generation_; }

 private:
  struct Kept {
    std::shared_ptr<const std::string> json;
    Clock::time_point fetched;
    uint64_t generation;
    bool refreshing;  // a caller is fetching it anew
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace varleto::server
