// The frame surface. Everything here works on whole pixels of our own
// 800 x 600 buffer, clips to it, and allocates nothing.
//
// Pixel geometry used throughout: pixel (n, m) is the unit square
// [n, n + 1) x [m, m + 1), sampled at its centre (n + 0.5, m + 0.5).
//
// Rotated pictures. The picture is scaled to w x h and its pivot
// P = (cx * w, cy * h) is placed inside screen pixel (x, y) at the same
// position it has inside its own picture pixel: for an odd width the pivot is
// the middle of a picture column and lands on the middle of column x; for an
// even width it is the edge between two picture columns and lands on the left
// edge of column x. So at angle 0 the rotated drawing is exactly the plain
// drawing at (x - floor(cx * w), y - floor(cy * h)); for the game's centre
// (0.5, 0.5) that is (x - w / 2, y - h / 2) in integer division, e.g. a
// 59 x 79 ship at (400, 300) covers columns 371..429 and rows 261..339. The
// quarter turns (64, 128, 192) are exact pixel rotations of the picture.
//
// Each screen pixel is mapped back into the picture (the inverse rotation) in
// 16.16 fixed point. For one screen row the picture coordinates u, v are
// linear in the column, so the columns whose sample falls inside the picture
// are found by solving four integer inequalities; the row is then walked over
// exactly that span with constant fixed-point steps. Because the span is
// solved with the same integers that the walk adds up, every sample is inside
// the picture by construction and the walk needs no bounds test.

#include "frame/surface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

#include "frame/trig.h"

// The keyed copies and the text blending work on four pixels at a time where
// the machine has 128-bit integer vectors: WebAssembly's SIMD in the page and
// Node builds, SSE2 on x86-64. The few operations they need are the small set
// below; any other machine runs the plain loops, which give the same pixels.
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define VARLETO_SURFACE_SIMD 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define VARLETO_SURFACE_SIMD 1
#else
#define VARLETO_SURFACE_SIMD 0
#endif

namespace varleto {

namespace {

constexpr int kFrac = 16;
constexpr int64_t kOne = int64_t(1) << kFrac;

// Bigger sizes than this are not drawn (no picture of the game comes near);
// the bound keeps every fixed-point product well inside 64 bits.
constexpr int kMaxSide = 1 << 15;
// How far outside its picture a pivot may lie, in picture sizes.
constexpr double kMaxPivot = 256.0;

bool usable(const Picture& pic) {
  return pic.w > 0 && pic.h > 0 && pic.w <= kMaxSide && pic.h <= kMaxSide &&
         pic.px.size() >= size_t(pic.w) * size_t(pic.h);
}

// A fixed-point step along a row, with the reciprocal of its size for
// estimating quotients (a division per row edge would cost more than the
// whole search).
struct Step {
  int64_t d;
  double inv;  // 1 / |d|, 0 when d is 0
  explicit Step(int64_t step)
      : d(step), inv(step == 0 ? 0.0 : 1.0 / double(step < 0 ? -step : step)) {}
};

// The smallest k with a + k * e >= lo, for e > 0 with reciprocal inv. The
// estimate is off by one or two at most (|lo - a| stays below 2^56, see
// kMaxSide) and integer tests make it exact.
int64_t firstAtLeast(int64_t a, int64_t e, double inv, int64_t lo) {
  int64_t k = int64_t(double(lo - a) * inv);
  while (a + k * e < lo) ++k;
  while (a + (k - 1) * e >= lo) --k;
  return k;
}

// Narrows [k0, k1] to the k with lo <= a + k * step <= hi.
void narrow(int64_t a, const Step& step, int64_t lo, int64_t hi, int64_t& k0, int64_t& k1) {
  if (step.d > 0) {
    k0 = std::max(k0, firstAtLeast(a, step.d, step.inv, lo));
    k1 = std::min(k1, firstAtLeast(a, step.d, step.inv, hi + 1) - 1);
  } else if (step.d < 0) {  // the same with the order of k turned round
    k0 = std::max(k0, 1 - firstAtLeast(a, -step.d, step.inv, hi + 1));
    k1 = std::min(k1, -firstAtLeast(a, -step.d, step.inv, lo));
  } else if (a < lo || a > hi) {
    k1 = k0 - 1;
  }
}

#if VARLETO_SURFACE_SIMD
// Four pixels (sixteen bytes) in one vector, lane 0 the leftmost.
namespace v4 {
#if defined(__wasm_simd128__)
using V = v128_t;
inline V load(const void* p) {
  return wasm_v128_load(p);
}
inline void store(void* p, V v) {
  wasm_v128_store(p, v);
}
inline V splat(uint32_t v) {
  return wasm_i32x4_splat(int32_t(v));
}
inline V zero() {
  return wasm_i32x4_const_splat(0);
}
// Each 32-bit lane all ones where a and b are equal, else zero.
inline V eq32(V a, V b) {
  return wasm_i32x4_eq(a, b);
}
// Lanes of a where the mask is set, else lanes of b.
inline V select(V mask, V a, V b) {
  return wasm_v128_bitselect(a, b, mask);
}
inline V andBits(V a, V b) {
  return wasm_v128_and(a, b);
}
inline V xorBits(V a, V b) {
  return wasm_v128_xor(a, b);
}
// Only the page's pixel order needs it.
[[maybe_unused]] inline V orBits(V a, V b) {
  return wasm_v128_or(a, b);
}
// Four bytes, byte k copied into every byte of 32-bit lane k.
inline V spreadBytes(uint32_t four) {
  const V v = wasm_i32x4_make(int32_t(four), 0, 0, 0);
  return wasm_i8x16_shuffle(v, v, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
}
// Bytes 0..7 or 8..15 widened to 16-bit lanes.
inline V low16(V v) {
  return wasm_u16x8_extend_low_u8x16(v);
}
inline V high16(V v) {
  return wasm_u16x8_extend_high_u8x16(v);
}
// Two vectors of 16-bit lanes (each 0..255) back to bytes.
inline V pack16(V lo, V hi) {
  return wasm_u8x16_narrow_i16x8(lo, hi);
}
inline V add16(V a, V b) {
  return wasm_i16x8_add(a, b);
}
inline V mul16(V a, V b) {
  return wasm_i16x8_mul(a, b);
}
inline V shr16by8(V a) {
  return wasm_u16x8_shr(a, 8);
}
inline V splat16(uint16_t v) {
  return wasm_i16x8_splat(int16_t(v));
}
inline V make16(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return wasm_i16x8_make(int16_t(a), int16_t(b), int16_t(c), int16_t(d), int16_t(a), int16_t(b),
                         int16_t(c), int16_t(d));
}
#else
using V = __m128i;
inline V load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store(void* p, V v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
inline V splat(uint32_t v) {
  return _mm_set1_epi32(int32_t(v));
}
inline V zero() {
  return _mm_setzero_si128();
}
inline V eq32(V a, V b) {
  return _mm_cmpeq_epi32(a, b);
}
inline V select(V mask, V a, V b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline V andBits(V a, V b) {
  return _mm_and_si128(a, b);
}
inline V xorBits(V a, V b) {
  return _mm_xor_si128(a, b);
}
// Only the page's pixel order needs it.
[[maybe_unused]] inline V orBits(V a, V b) {
  return _mm_or_si128(a, b);
}
inline V spreadBytes(uint32_t four) {
  const V v = _mm_cvtsi32_si128(int32_t(four));
  const V twice = _mm_unpacklo_epi8(v, v);
  return _mm_unpacklo_epi16(twice, twice);
}
inline V low16(V v) {
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline V high16(V v) {
  return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline V pack16(V lo, V hi) {
  return _mm_packus_epi16(lo, hi);
}
inline V add16(V a, V b) {
  return _mm_add_epi16(a, b);
}
inline V mul16(V a, V b) {
  return _mm_mullo_epi16(a, b);
}
inline V shr16by8(V a) {
  return _mm_srli_epi16(a, 8);
}
inline V splat16(uint16_t v) {
  return _mm_set1_epi16(int16_t(v));
}
inline V make16(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return _mm_setr_epi16(int16_t(a), int16_t(b), int16_t(c), int16_t(d), int16_t(a), int16_t(b),
                        int16_t(c), int16_t(d));
}
#endif
}  // namespace v4
#endif

// One row of a picture copied with the transparent colour left out.
inline void copyKeyed(uint32_t* dst, const uint32_t* src, int count) {
  int i = 0;
#if VARLETO_SURFACE_SIMD
  // Whole groups of four: each lane takes the picture's pixel, or keeps the
  // surface's where the picture is transparent.
  const v4::V key = v4::splat(kTransparentPixel);
  for (; i + 4 <= count; i += 4) {
    const v4::V p = v4::load(src + i);
    v4::store(dst + i, v4::select(v4::eq32(p, key), v4::load(dst + i), p));
  }
#endif
  for (; i < count; ++i) {
    const uint32_t p = src[i];
    if (p != kTransparentPixel) dst[i] = p;
  }
}

// One screen row of a turned picture: the samples at (u, v), (u + du,
// v + dv), ... in 16.16 fixed point, every one inside the picture. Pictures
// are at most kMaxSide (2^15) pixels a side, so each sample's u and v lie
// in 0 .. 2^31 - 1 and its index below 2^30: the walk is done modulo 2^32,
// which gives the same samples with half-width arithmetic (and no widening
// of WebAssembly's 32-bit addresses).
template <bool kKeyed>
inline void rotatedRow(uint32_t* dst, int count, const uint32_t* src, uint32_t pitch, uint32_t u,
                       uint32_t v, uint32_t du, uint32_t dv) {
  int i = 0;
#if defined(__wasm_simd128__)
  // Four samples at a time: their places in vectors, the four pixels read
  // one by one into a vector, the see-through ones chosen away without a
  // branch (whether a sample is see-through changes from pixel to pixel
  // along a turned sprite's edge, where branches guess wrong).
  if (count >= 4) {
    v128_t uu =
        wasm_i32x4_make(int32_t(u), int32_t(u + du), int32_t(u + 2 * du), int32_t(u + 3 * du));
    v128_t vv =
        wasm_i32x4_make(int32_t(v), int32_t(v + dv), int32_t(v + 2 * dv), int32_t(v + 3 * dv));
    const v128_t du4 = wasm_i32x4_splat(int32_t(4 * du)), dv4 = wasm_i32x4_splat(int32_t(4 * dv));
    const v128_t rowLength = wasm_i32x4_splat(int32_t(pitch));
    const v128_t key = wasm_i32x4_splat(int32_t(kTransparentPixel));
    for (; i + 4 <= count; i += 4) {
      const v128_t at = wasm_i32x4_add(wasm_i32x4_mul(wasm_u32x4_shr(vv, kFrac), rowLength),
                                       wasm_u32x4_shr(uu, kFrac));
      v128_t p = wasm_v128_load32_zero(src + uint32_t(wasm_i32x4_extract_lane(at, 0)));
      p = wasm_v128_load32_lane(src + uint32_t(wasm_i32x4_extract_lane(at, 1)), p, 1);
      p = wasm_v128_load32_lane(src + uint32_t(wasm_i32x4_extract_lane(at, 2)), p, 2);
      p = wasm_v128_load32_lane(src + uint32_t(wasm_i32x4_extract_lane(at, 3)), p, 3);
      if constexpr (kKeyed)
        p = wasm_v128_bitselect(wasm_v128_load(dst + i), p, wasm_i32x4_eq(p, key));
      wasm_v128_store(dst + i, p);
      uu = wasm_i32x4_add(uu, du4);
      vv = wasm_i32x4_add(vv, dv4);
    }
    u += uint32_t(i) * du;
    v += uint32_t(i) * dv;
  }
#endif
  for (; i < count; ++i) {
    const uint32_t p = src[(v >> kFrac) * pitch + (u >> kFrac)];
    if constexpr (kKeyed) {
      if (p != kTransparentPixel) dst[i] = p;
    } else {
      dst[i] = p;
    }
    u += du;
    v += dv;
  }
}

// Nearest-pixel mapping of destination offsets i = 0, 1, ... of a span of
// `dst` pixels onto `src` source pixels: floor((2i + 1) * src / (2 * dst)),
// the source pixel under the destination pixel's centre. Stepped without
// division. With src == dst it is the identity.
class NearestStep {
 public:
  NearestStep(int64_t src, int64_t dst, int64_t first)
      : den_(2 * dst), stepQ_(2 * src / den_), stepR_(2 * src % den_) {
    const int64_t n = (2 * first + 1) * src;
    q_ = n / den_;
    r_ = n % den_;
  }
  int64_t value() const { return q_; }
  void next() {
    q_ += stepQ_;
    r_ += stepR_;
    if (r_ >= den_) {
      r_ -= den_;
      ++q_;
    }
  }

 private:
  int64_t den_, stepQ_, stepR_, q_ = 0, r_ = 0;
};

// Clamps a column for span arithmetic; values off the surface only need to
// stay off it.
int clampColumn(double x) {
  if (!(x > -2.0)) return -2;
  if (x > kSurfaceWidth + 2.0) return kSurfaceWidth + 2;
  return int(x);
}

// Inclusive column span [l, r] of a row; empty when l > r.
struct Span {
  int l = 0, r = -1;
  bool empty() const { return l > r; }
};

// The pixels of row y whose centres lie in the ellipse inscribed in
// [left, right) x [top, bottom).
Span ellipseSpan(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t y) {
  if (y < top || y >= bottom || right <= left) return {};
  const double a = double(right - left) / 2.0;
  const double b = double(bottom - top) / 2.0;
  const double cx = double(left) + a;
  const double dy = (double(y) + 0.5 - (double(top) + b)) / b;
  const double q = 1.0 - dy * dy;
  if (q < 0.0) return {};
  const double hw = a * std::sqrt(q);
  return {clampColumn(std::ceil(cx - hw - 0.5)), clampColumn(std::floor(cx + hw - 0.5))};
}

// The pixels of row y inside the rounded rectangle [left, right) x
// [top, bottom) with corner ellipses cw x ch (already limited to the size).
Span roundRectSpan(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t cw, int64_t ch,
                   int64_t y) {
  if (y < top || y >= bottom || right <= left) return {};
  const double yc = double(y) + 0.5;
  const double half = double(ch) / 2.0;
  int64_t cornerTop;
  if (cw > 0 && ch > 0 && yc < double(top) + half) {
    cornerTop = top;
  } else if (cw > 0 && ch > 0 && yc > double(bottom) - half) {
    cornerTop = bottom - ch;
  } else {
    return {clampColumn(double(left)), clampColumn(double(right - 1))};
  }
  // Left edge from the corner ellipse; the right edge mirrors it.
  const double a = double(cw) / 2.0;
  const double dy = (yc - (double(cornerTop) + half)) / half;
  const double q = std::max(0.0, 1.0 - dy * dy);
  const double inset = std::ceil(a - a * std::sqrt(q) - 0.5);  // pixels from the edge
  return {clampColumn(double(left) + inset), clampColumn(double(right - 1) - inset)};
}

// Draws a convex shape given by its row spans: the pixels of a row that are
// inside but have a neighbour above, below, left or right outside take the
// pen, the rest of the row the brush.
template <typename SpanOf>
void fillOutlined(Surface& surface, int64_t top, int64_t bottom, uint32_t pen, uint32_t brush,
                  SpanOf spanOf) {
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t y1 = std::min<int64_t>(bottom, kSurfaceHeight);
  if (y0 >= y1) return;
  Span above = spanOf(y0 - 1), here = spanOf(y0);
  for (int64_t y = y0; y < y1; ++y) {
    const Span below = spanOf(y + 1);
    if (!here.empty()) {
      Span inner{here.l + 1, here.r - 1};
      if (above.empty() || below.empty()) {
        inner = {};
      } else {
        inner.l = std::max({inner.l, above.l, below.l});
        inner.r = std::min({inner.r, above.r, below.r});
      }
      const int row = int(y);
      if (inner.empty()) {
        surface.fillRect(here.l, row, here.r + 1, row + 1, pen);
      } else {
        surface.fillRect(here.l, row, inner.l, row + 1, pen);
        surface.fillRect(inner.l, row, inner.r + 1, row + 1, brush);
        surface.fillRect(inner.r + 1, row, here.r + 1, row + 1, pen);
      }
    }
    above = here;
    here = below;
  }
}

}  // namespace

Surface::Surface() : px_(size_t(kSurfaceWidth) * kSurfaceHeight, pixelFromRgb(0, 0, 0)) {}

void Surface::drawPicture(const Picture& pic, int x, int y) {
  if (!usable(pic)) return;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + pic.w, kSurfaceWidth);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + pic.h, kSurfaceHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const int count = int(x1 - x0);
  for (int64_t row = y0; row < y1; ++row) {
    uint32_t* dst = px_.data() + row * kSurfaceWidth + x0;
    const uint32_t* src = pic.px.data() + (row - y) * pic.w + (x0 - x);
    if (pic.transparent) {
      copyKeyed(dst, src, count);
    } else {
      std::memcpy(dst, src, size_t(count) * sizeof(uint32_t));
    }
  }
}

void Surface::drawTiles(const Picture& pic, int x, int y, int stepX, int stepY, int cols,
                        int rows) {
  if (!usable(pic) || cols <= 0 || rows <= 0) return;
  if (pic.transparent || pic.w != stepX || pic.h != stepY) {
    // Tiles that overlap, leave gaps or let the surface show through: each
    // drawn in turn, in the order asked.
    // (A position beyond an int is far off the surface; it stays off it.)
    const auto at = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r)
        drawPicture(pic, at(x + int64_t(c) * stepX), at(y + int64_t(r) * stepY));
    return;
  }
  // Side by side without gaps, each pixel covered by one tile: the covered
  // area, clipped, shows the picture repeated, pixel (X, Y) taking the
  // picture's ((X - x) mod w, (Y - y) mod h).
  const int64_t w = pic.w, h = pic.h;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + cols * w, kSurfaceWidth);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + rows * h, kSurfaceHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t width = x1 - x0;
  const int64_t firstColumn = (x0 - x) % w;
  // The first h rows (fewer where the area is shorter), each from its
  // picture row: the first whole period of the row, then the row doubled
  // from its own start until it is full. Each copy is a whole number of
  // periods, so the pattern carries on unbroken.
  const int64_t laid = std::min(y1, y0 + h);
  for (int64_t row = y0; row < laid; ++row) {
    uint32_t* dst = px_.data() + row * kSurfaceWidth + x0;
    const uint32_t* src = pic.px.data() + ((row - y) % h) * w;
    const int64_t head = std::min(w - firstColumn, width);
    std::memcpy(dst, src + firstColumn, size_t(head) * sizeof(uint32_t));
    const int64_t period = std::min(w, width);
    if (head < period) std::memcpy(dst + head, src, size_t(period - head) * sizeof(uint32_t));
    for (int64_t done = period; done < width;) {
      const int64_t n = std::min(done, width - done);
      std::memcpy(dst + done, dst, size_t(n) * sizeof(uint32_t));
      done += n;
    }
  }
  // Every row below is the row h above it. Across the whole surface's
  // width the rows are one run of memory, so whole bands of rows go at
  // once, each band a whole number of periods down.
  if (x0 == 0 && x1 == kSurfaceWidth) {
    uint32_t* top = px_.data() + y0 * kSurfaceWidth;
    for (int64_t done = laid - y0; y0 + done < y1;) {
      const int64_t n = std::min(done, y1 - y0 - done);
      std::memcpy(top + done * kSurfaceWidth, top, size_t(n * kSurfaceWidth) * sizeof(uint32_t));
      done += n;
    }
  } else {
    for (int64_t row = laid; row < y1; ++row)
      std::memcpy(px_.data() + row * kSurfaceWidth + x0,
                  px_.data() + (row - h) * kSurfaceWidth + x0, size_t(width) * sizeof(uint32_t));
  }
}

void Surface::stretchDraw(const Picture& pic, int left, int top, int right, int bottom) {
  if (!drawing_) return;
  if (!usable(pic) || right <= left || bottom <= top) return;
  const int64_t dw = int64_t(right) - left;
  const int64_t dh = int64_t(bottom) - top;
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(right, kSurfaceWidth);
  const int64_t y1 = std::min<int64_t>(bottom, kSurfaceHeight);
  if (x0 >= x1 || y0 >= y1) return;
  NearestStep sy(pic.h, dh, y0 - top);
  for (int64_t row = y0; row < y1; ++row, sy.next()) {
    uint32_t* dst = px_.data() + row * kSurfaceWidth;
    const uint32_t* src = pic.px.data() + sy.value() * pic.w;
    NearestStep sx(pic.w, dw, x0 - left);
    if (pic.transparent) {
      for (int64_t col = x0; col < x1; ++col, sx.next()) {
        const uint32_t p = src[sx.value()];
        if (p != kTransparentPixel) dst[col] = p;
      }
    } else {
      for (int64_t col = x0; col < x1; ++col, sx.next()) dst[col] = src[sx.value()];
    }
  }
}

void Surface::drawRotated(const Picture& pic, int x, int y, int w, int h, double cx, double cy,
                          int angle) {
  if (!usable(pic) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return;
  if (!(std::fabs(cx) <= kMaxPivot) || !(std::fabs(cy) <= kMaxPivot)) return;

  // cos and sin of the angle, from one quadrant so that the quarter turns are
  // exact and every quadrant is the same picture turned.
  const int a = angle & 255;
  const double t = double(a & 63) * (2.0 * std::numbers::pi / 256.0);
  const double c0 = trig::cos(t), s0 = trig::sin(t);
  double c, s;
  switch (a >> 6) {
    case 0:
      c = c0, s = s0;
      break;
    case 1:
      c = -s0, s = c0;
      break;
    case 2:
      c = -c0, s = -s0;
      break;
    default:
      c = s0, s = -c0;
      break;
  }

  // Pivot in the scaled picture, and where it lies inside screen pixel (x, y).
  const double px = cx * w, py = cy * h;
  const double fx = px - std::floor(px), fy = py - std::floor(py);
  const double qx = double(x) + fx, qy = double(y) + fy;

  // Rows and columns that the turned rectangle can reach (a pixel of slack
  // each side; the exact coverage comes from the spans below).
  double minX = qx, maxX = qx, minY = qy, maxY = qy;
  const double ex[2] = {-px, double(w) - px};
  const double ey[2] = {-py, double(h) - py};
  for (double dx : ex) {
    for (double dy : ey) {
      const double X = qx + (dx * c - dy * s);
      const double Y = qy + (dx * s + dy * c);
      minX = std::min(minX, X), maxX = std::max(maxX, X);
      minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
  }
  const double left = std::max(std::floor(minX) - 1.0, 0.0);
  const double right = std::min(std::ceil(maxX) + 1.0, double(kSurfaceWidth - 1));
  const double top = std::max(std::floor(minY) - 1.0, 0.0);
  const double bottom = std::min(std::ceil(maxY) + 1.0, double(kSurfaceHeight - 1));
  if (!(left <= right) || !(top <= bottom)) return;
  const int64_t n0 = int64_t(left), n1 = int64_t(right);
  const int64_t m0 = int64_t(top), m1 = int64_t(bottom);

  // Inverse mapping, screen pixel (x + i, y + j) -> picture pixel
  // (U >> 16, V >> 16) with U = ub + i * dun + j * dum, V = vb + i * dvn + j * dvm.
  const double ax = double(pic.w) / w, ay = double(pic.h) / h;
  const double ox = 0.5 - fx, oy = 0.5 - fy;  // pixel centre relative to the pivot's spot
  const auto fixed = [](double v) { return int64_t(std::llround(v * double(kOne))); };
  const int64_t dun = fixed(c * ax), dum = fixed(s * ax);
  const int64_t dvn = fixed(-s * ay), dvm = fixed(c * ay);
  const int64_t ub = fixed(ax * px + (c * ax * ox + s * ax * oy));
  const int64_t vb = fixed(ay * py + (-s * ay * ox + c * ay * oy));
  const int64_t uMax = (int64_t(pic.w) << kFrac) - 1;
  const int64_t vMax = (int64_t(pic.h) << kFrac) - 1;

  const Step stepU(dun), stepV(dvn);
  const int64_t i0 = n0 - x;  // column offset of the first column looked at
  const uint32_t* src = pic.px.data();
  for (int64_t m = m0; m <= m1; ++m) {
    const int64_t j = m - y;
    const int64_t u = ub + i0 * dun + j * dum;
    const int64_t v = vb + i0 * dvn + j * dvm;
    int64_t k0 = 0, k1 = n1 - n0;
    narrow(u, stepU, 0, uMax, k0, k1);
    narrow(v, stepV, 0, vMax, k0, k1);
    if (k0 > k1) continue;
    uint32_t* dst = px_.data() + m * kSurfaceWidth + n0 + k0;
    const int count = int(k1 - k0 + 1);
    const int64_t us = u + k0 * dun, vs = v + k0 * dvn;
    const auto low = [](int64_t value) { return uint32_t(uint64_t(value)); };
    if (pic.transparent) {
      rotatedRow<true>(dst, count, src, low(pic.w), low(us), low(vs), low(dun), low(dvn));
    } else {
      rotatedRow<false>(dst, count, src, low(pic.w), low(us), low(vs), low(dun), low(dvn));
    }
  }
}

void Surface::fillRect(int left, int top, int right, int bottom, uint32_t pixel) {
  if (!drawing_) return;
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min(right, kSurfaceWidth), y1 = std::min(bottom, kSurfaceHeight);
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) {
    uint32_t* dst = px_.data() + size_t(row) * kSurfaceWidth;
    std::fill(dst + x0, dst + x1, pixel);
  }
}

void Surface::frameRect(int left, int top, int right, int bottom, uint32_t pixel) {
  if (!drawing_) return;
  if (right <= left || bottom <= top) return;  // no inside, no border
  fillRect(left, top, right, top + 1, pixel);
  if (int64_t(bottom) - top > 1) fillRect(left, bottom - 1, right, bottom, pixel);
  if (int64_t(bottom) - top > 2) {
    fillRect(left, top + 1, left + 1, bottom - 1, pixel);
    if (int64_t(right) - left > 1) fillRect(right - 1, top + 1, right, bottom - 1, pixel);
  }
}

void Surface::roundRect(int left, int top, int right, int bottom, int cornerW, int cornerH,
                        uint32_t pen, uint32_t brush) {
  if (!drawing_) return;
  int64_t l = left, t = top, r = right, b = bottom;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (l == r || t == b) return;
  const int64_t cw = std::clamp<int64_t>(std::abs(int64_t(cornerW)), 0, r - l);
  const int64_t ch = std::clamp<int64_t>(std::abs(int64_t(cornerH)), 0, b - t);
  fillOutlined(*this, t, b, pen, brush,
               [=](int64_t y) { return roundRectSpan(l, t, r, b, cw, ch, y); });
}

void Surface::ellipse(int left, int top, int right, int bottom, uint32_t pen, uint32_t brush) {
  if (!drawing_) return;
  int64_t l = left, t = top, r = right, b = bottom;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (l == r || t == b) return;
  fillOutlined(*this, t, b, pen, brush, [=](int64_t y) { return ellipseSpan(l, t, r, b, y); });
}

void Surface::blendMask(const uint8_t* mask, int maskW, int maskH, int pitch, int x, int y,
                        uint32_t pixel) {
  if (!drawing_) return;
  if (mask == nullptr || maskW <= 0 || maskH <= 0 || pitch < maskW) return;
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + maskW, kSurfaceWidth);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + maskH, kSurfaceHeight);
  if (x0 >= x1 || y0 >= y1) return;
  // The three colour bytes are blended byte by byte where they lie, so the
  // sums are the same for either order of the channels; the fourth byte
  // comes out as the order's opaque one.
  const uint32_t full = (pixel & PixelOrder::kColourBits) | PixelOrder::kOpaque;
  const uint32_t s2 = (pixel >> 16) & 0xFFu, s1 = (pixel >> 8) & 0xFFu, s0 = pixel & 0xFFu;
#if VARLETO_SURFACE_SIMD
  // The same sums four pixels at a time, in 16-bit lanes (the sum is at most
  // 255 * 255 + 127, and v / 255 is (v + 1 + (v >> 8)) >> 8 there), the
  // colour's bytes laid out as the pixel's own, the fourth left 0.
  const v4::V colour = v4::make16(uint16_t(s0), uint16_t(s1), uint16_t(s2), 0);
  const v4::V bias = v4::splat16(127), one = v4::splat16(1), ones = v4::splat(0xFFFFFFFFu);
  const v4::V rgbBits = v4::splat(PixelOrder::kColourBits), opaque = v4::splat(PixelOrder::kOpaque);
  const v4::V solid = v4::splat(full);
  const auto blend16 = [&](v4::V d, v4::V a, v4::V inv) {
    const v4::V sum = v4::add16(v4::add16(v4::mul16(colour, a), v4::mul16(d, inv)), bias);
    return v4::shr16by8(v4::add16(v4::add16(sum, one), v4::shr16by8(sum)));
  };
#endif
  for (int64_t row = y0; row < y1; ++row) {
    const uint8_t* cover = mask + (row - y) * pitch + (x0 - x);
    uint32_t* dst = px_.data() + row * kSurfaceWidth;
    int64_t col = x0;
#if VARLETO_SURFACE_SIMD
    for (; col + 4 <= x1; col += 4, cover += 4) {
      uint32_t four;
      std::memcpy(&four, cover, 4);
      if (four == 0) continue;  // nothing inked here
      uint32_t* out = dst + col;
      if (four == 0xFFFFFFFFu) {
        v4::store(out, solid);
        continue;
      }
      const v4::V a = v4::spreadBytes(four);   // each pixel's coverage in its four bytes
      const v4::V inv = v4::xorBits(a, ones);  // 255 - coverage
      const v4::V d = v4::load(out);
      const v4::V mixed = v4::pack16(blend16(v4::low16(d), v4::low16(a), v4::low16(inv)),
                                     blend16(v4::high16(d), v4::high16(a), v4::high16(inv)));
      // Uncovered pixels stay as they were, fourth byte and all; the others
      // take the opaque one, as below.
      v4::V blended = v4::andBits(mixed, rgbBits);
      if constexpr (PixelOrder::kOpaque != 0) blended = v4::orBits(blended, opaque);
      v4::store(out, v4::select(v4::eq32(a, v4::zero()), d, blended));
    }
#endif
    for (; col < x1; ++col, ++cover) {
      const uint32_t alpha = *cover;
      if (alpha == 0) continue;
      if (alpha == 255) {
        dst[col] = full;
        continue;
      }
      const uint32_t d = dst[col], inv = 255 - alpha;
      // v / 255 as (v * 0x8081) >> 23: exact for every v up to 255 * 255 + 127.
      const uint32_t b2 = ((s2 * alpha + ((d >> 16) & 0xFFu) * inv + 127) * 0x8081u) >> 23;
      const uint32_t b1 = ((s1 * alpha + ((d >> 8) & 0xFFu) * inv + 127) * 0x8081u) >> 23;
      const uint32_t b0 = ((s0 * alpha + (d & 0xFFu) * inv + 127) * 0x8081u) >> 23;
      dst[col] = PixelOrder::kOpaque | (b2 << 16) | (b1 << 8) | b0;
    }
  }
}

}  // namespace varleto
