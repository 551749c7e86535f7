// The game's fixed arrays count from 1, as its loops do: Slots<T, N> holds N
// items indexed 1 to N and checks every index in debug builds.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace varleto {

template <class T, int N>
class Slots {
 public:
  static constexpr int kCount = N;
  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return items_[size_t(i - 1)];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return items_[size_t(i - 1)];
  }

 private:
  std::array<T, N> items_{};
};

}  // namespace varleto
