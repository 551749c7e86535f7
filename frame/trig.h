// The game's own sine and cosine. The C library's differ in the last bits
// from one C library to the next, and a replay (a seed and the input) must
// give the same game on every machine and build, so the rules and the
// rotated drawing use these instead: a three-piece Cody-Waite reduction by
// pi/2 and the two classic minimax kernels, only additions, subtractions and
// multiplications of doubles in a fixed order (the build forbids fused
// multiply-add and fast-math). Within one unit in the last place for
// |x| < 2^19 * pi / 2; the game's angles stay far below that.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace varleto::trig {

namespace detail {

inline uint32_t highWord(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return uint32_t(bits >> 32);
}

inline double fromHighWord(uint32_t hw) {
  const uint64_t bits = uint64_t(hw) << 32;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Polynomial coefficients of the two kernels on [-pi/4, pi/4].
constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                 S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                 S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                 C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                 C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;

// 2/pi, and pi/2 in three pieces of 33 bits each (the first two exact when
// multiplied by n < 2^20), each with its tail.
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;

// sin(x + y) for |x| <= pi/4, y the tail of x.
inline double kernelSin(double x, double y, bool hasTail) {
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  if (!hasTail) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x| <= pi/4, y the tail of x.
inline double kernelCos(double x, double y) {
  const uint32_t ix = highWord(x) & 0x7FFFFFFFu;
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  if (ix < 0x3FD33333u) return 1.0 - (0.5 * z - (z * r - x * y));                 // |x| < 0.3
  const double qx = ix > 0x3FE90000u ? 0.28125 : fromHighWord(ix - 0x00200000u);  // x/4, down
  const double hz = 0.5 * z - qx;
  const double a = 1.0 - qx;
  return a - (hz - (z * r - x * y));
}

struct Reduced {
  int64_t n;
  double y0, y1;
};

// x = n * pi/2 + y0 + y1 with |y0 + y1| about pi/4 at most.
inline Reduced reduce(double x) {
  const uint32_t ix = highWord(x) & 0x7FFFFFFFu;
  const double t = std::fabs(x);
  // Truncation of a non-negative value; out-of-range arguments (never the
  // game's) are held at the largest the reduction is meant for.
  const double q = t * kInvPio2 + 0.5;
  const int64_t n = q < 1048576.0 ? int64_t(q) : 1048576;
  const double fn = double(n);
  double r = t - fn * kPio2_1;
  double w = fn * kPio2_1t;
  double y0 = r - w;
  const int j = int(ix >> 20);
  if (j - int((highWord(y0) >> 20) & 0x7FFu) > 16) {  // cancellation: a second piece
    double t2 = r;
    w = fn * kPio2_2;
    r = t2 - w;
    w = fn * kPio2_2t - ((t2 - r) - w);
    y0 = r - w;
    if (j - int((highWord(y0) >> 20) & 0x7FFu) > 49) {  // and a third
      t2 = r;
      w = fn * kPio2_3;
      r = t2 - w;
      w = fn * kPio2_3t - ((t2 - r) - w);
      y0 = r - w;
    }
  }
  const double y1 = (r - y0) - w;
  if (x < 0) return {-n, -y0, -y1};
  return {n, y0, y1};
}

}  // namespace detail

inline double sin(double x) {
  using namespace detail;
  if ((highWord(x) & 0x7FFFFFFFu) <= 0x3FE921FBu) return kernelSin(x, 0.0, false);  // |x| <= pi/4
  const Reduced r = reduce(x);
  switch (r.n & 3) {
    case 0:
      return kernelSin(r.y0, r.y1, true);
    case 1:
      return kernelCos(r.y0, r.y1);
    case 2:
      return -kernelSin(r.y0, r.y1, true);
    default:
      return -kernelCos(r.y0, r.y1);
  }
}

inline double cos(double x) {
  using namespace detail;
  if ((highWord(x) & 0x7FFFFFFFu) <= 0x3FE921FBu) return kernelCos(x, 0.0);
  const Reduced r = reduce(x);
  switch (r.n & 3) {
    case 0:
      return kernelCos(r.y0, r.y1);
    case 1:
      return -kernelSin(r.y0, r.y1, true);
    case 2:
      return -kernelCos(r.y0, r.y1);
    default:
      return kernelSin(r.y0, r.y1, true);
  }
}

}  // namespace varleto::trig
