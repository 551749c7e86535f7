/*
 * One mutex guards the map, while the atomic generation lets a single increment outdate the kept
 * answers without touching it.
 */
#include "server/board_cache.h"

namespace varleto::server {

BoardCache::Hit BoardCache::find(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = kept_.find(key);
  if (it == kept_.end() || it->second.generation != generation_.load()) return {};
  const auto age = now - it->second.fetched;
  if (age >= kFresh) return {};
  Hit hit{it->second.json, false};
  // From 500 ms of age the first caller is told to refresh; others are not, until keep() replaces
  // the entry or refreshed() clears the flag.
  if (age >= kFresh / 2 && !it->second.refreshing) hit.refresh = it->second.refreshing = true;
  return hit;
}

void BoardCache::keep(const std::string& key, std::string json, Clock::time_point fetched,
                      uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Replacing a kept key never empties the map.
  if (kept_.size() >= kKept && !kept_.count(key)) kept_.clear();
  kept_[key] =
      Kept{std::make_shared<const std::string>(std::move(json)), fetched, generation, false};
}

void BoardCache::refreshed(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (const auto it = kept_.find(key); it != kept_.end()) it->second.refreshing = false;
}

}  // namespace varleto::server
