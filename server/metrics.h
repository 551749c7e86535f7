// What the server has done, counted for Prometheus (its text format, on
// --metrics-listen only): requests by route and status and their
// durations, submissions refused by reason, store calls by kind with their
// durations and failures, boards answered from memory and from the store,
// ticks verified. Counters are atomics, touched once or twice a request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varleto::server {

enum class Route { kSubmit, kScores, kDaily, kGame, kReplay, kSite, kHealth, kOther, kCount };
enum class Refusal { kTooLarge, kUnplayable, kRate, kTicks, kQueue, kStore, kBodies, kCount };
enum class StoreCall { kAdd, kFind, kReplay, kBoard, kDaily, kReady, kCount };

const char* routeName(Route r);

class Metrics {
 public:
  // The bounds of the duration histograms, in seconds.
  static constexpr double kBounds[] = {0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5};
  static constexpr size_t kBuckets = std::size(kBounds) + 1;

  void request(Route route, unsigned status, double seconds);
  void refused(Refusal why) { ++refused_[size_t(why)]; }
  void store(StoreCall kind, double seconds, bool failed);
  void board(bool fromMemory) { ++(fromMemory ? boardsFromMemory_ : boardsFromStore_); }
  void verified(uint64_t ticks) { ticksVerified_ += ticks; }
  void connection(int change) { connections_ += change; }

  // The text of /metrics; the gauges of the queue are given.
  std::string text(size_t waiting, size_t playing, uint64_t ticksWaiting,
                   uint64_t ticksPlaying) const;

 private:
  // The statuses counted apart; any other is counted as "other".
  static constexpr unsigned kStatuses[] = {200, 201, 206, 304, 308, 400, 404, 405, 413,
                                           414, 416, 422, 429, 431, 500, 501, 503};
  static constexpr size_t kStatusCount = std::size(kStatuses) + 1;
  struct Histogram {
    std::atomic<uint64_t> buckets[kBuckets]{};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> microseconds{0};
    void add(double seconds);
  };
  std::atomic<uint64_t> requests_[size_t(Route::kCount)][kStatusCount]{};
  Histogram durations_[size_t(Route::kCount)];
  std::atomic<uint64_t> refused_[size_t(Refusal::kCount)]{};
  std::atomic<uint64_t> storeCalls_[size_t(StoreCall::kCount)]{};
  std::atomic<uint64_t> storeFailures_[size_t(StoreCall::kCount)]{};
  Histogram storeDurations_[size_t(StoreCall::kCount)];
  std::atomic<uint64_t> boardsFromMemory_{0}, boardsFromStore_{0};
  std::atomic<uint64_t> ticksVerified_{0};
  std::atomic<int64_t> connections_{0};
};

}  // namespace varleto::server
