// The one random generator of the game: PCG32 (XSH RR, 64-bit state). A
// replay is only a seed and the input, so these numbers are part of the
// replay format and must be the same on every machine and build.
#pragma once

#include <cstdint>
#include <vector>

namespace varleto {

class Rng {
 public:
  void seed(uint64_t s) {
    state_ = 0;
    inc_ = (54u << 1) | 1u;
    next();
    state_ += s;
    next();
  }

  uint32_t next() {
    uint64_t old = state_;
    state_ = old * 6364136223846793005ull + inc_;
    uint32_t x = uint32_t(((old >> 18) ^ old) >> 27);
    uint32_t r = uint32_t(old >> 59);
    return (x >> r) | (x << ((32 - r) & 31));
  }

  // An integer from 0 to n - 1 (Lemire's unbiased reduction), n >= 1.
  uint32_t Random(uint32_t n) {
    if (log_) log_->push_back(n);
    uint64_t m = uint64_t(next()) * n;
    uint32_t l = uint32_t(m);
    if (l < n) {
      uint32_t t = uint32_t(-n) % n;
      while (l < t) {
        m = uint64_t(next()) * n;
        l = uint32_t(m);
      }
    }
    return uint32_t(m >> 32);
  }

  // Tests watch which ranges are asked for, in order (nullptr: off).
  void watch(std::vector<uint32_t>* log) { log_ = log; }

 private:
  std::vector<uint32_t>* log_ = nullptr;
  uint64_t state_ = 0;
  uint64_t inc_ = (54u << 1) | 1u;
};

}  // namespace varleto
