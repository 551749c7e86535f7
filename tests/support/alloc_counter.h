// Counts every operator new of the process while counting is on. Included by
// exactly one file of a program: it replaces the global allocation
// functions, so each check that uses it is a program of its own.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace varleto::testing::alloc {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

inline void start() {
  allocations = 0;
  counting = true;
}
// Stops counting; returns the allocations made since start().
inline long stop() {
  counting = false;
  return allocations.load();
}
}  // namespace varleto::testing::alloc

void* operator new(std::size_t n) {
  if (varleto::testing::alloc::counting.load(std::memory_order_relaxed))
    varleto::testing::alloc::allocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
