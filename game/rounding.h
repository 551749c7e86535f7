// Every conversion of a double to a pixel or an index rounds to the nearest
// integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
#pragma once

#include <cmath>
#include <cstdint>

namespace varleto {

inline double roundHalfEven(double v) {
  double r = std::round(v);  // halves away from zero
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
  return r;
}

// Rounded to a whole number, then kept to 64 bits; values out of range
// saturate instead of being undefined.
inline int64_t roundToInt(double v) {
  double r = roundHalfEven(v);
  if (!(r > -9.2e18)) return r != r ? 0 : INT64_MIN;
  if (r > 9.2e18) return INT64_MAX;
  return int64_t(r);
}

// Rounded and stored into a 16-bit integer, wrapping like a 16-bit store.
inline int16_t roundToInt16(double v) {
  return static_cast<int16_t>(roundToInt(v));
}

// Int(n / k) = n / k: the game's test for "n is a multiple of k".
inline bool isMultiple(double n, double k) {
  return std::trunc(n / k) == n / k;
}

}  // namespace varleto
