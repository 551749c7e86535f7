#include "agents/env.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "formats/replay.h"
#include "formats/trace.h"
#include "formats/trace_fields.h"
#include "game/form.h"
#include "session/cli.h"

namespace varleto::agents {
namespace {

// A field of the state as a number: flags 0 or 1, kinds and modes by their
// value; a message (the points a pop-up shows) by the number it spells, 0
// when it spells none.
template <class T>
double number(const T& v) {
  if constexpr (std::is_same_v<T, Mensagem>) {
    double n = 0;
    for (char c : v.view()) {
      // One character that is no digit makes the whole text 0, even after digits: "150" builds 1,
      // 15, 150, but "15x" gives 0. An empty text also gives 0.
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  } else if constexpr (std::is_enum_v<T>) {
    return double(std::underlying_type_t<T>(v));
  } else {
    return double(v);
  }
}

// The sum of 16 bytes: one instruction's work where the machine has it (a
// grey frame sums the whole surface, 1.9 MB, a byte at a time otherwise).
uint32_t sum16(const uint8_t* p) {
#if defined(__SSE2__)
  // The differences from zero are the bytes themselves. The instruction adds them in two halves of
  // 8 and leaves the sums in 16-bit words 0 and 4, each at most 8 * 255 = 2040.
  const __m128i s =
      _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_extract_epi16(s, 4));
#else
  uint32_t s = 0;
  for (int k = 0; k < 16; ++k) s += p[k];
  return s;
#endif
}

constexpr size_t kEffectCount = std::tuple_size_v<decltype(trace::kEffectFields)>;

// The room kept for a message: a failure without memory still says so.
constexpr size_t kMessageRoom = 256;

// The frame's size when none is asked for.
uint32_t defaultWidth(int kind) {
  return kind == VARLETO_FRAMES_GREY ? VARLETO_GREY_WIDTH : VARLETO_FRAME_WIDTH;
}
uint32_t defaultHeight(int kind) {
  return kind == VARLETO_FRAMES_GREY ? VARLETO_GREY_HEIGHT : VARLETO_FRAME_HEIGHT;
}

// The byte offsets of red, green and blue in a pixel as this machine
// stores the word.
struct ChannelBytes {
  int red = 0, green = 1, blue = 2;
};
ChannelBytes channelBytes() {
  const Pixel probe = pixelFromRgb(1, 2, 3);
  uint8_t bytes[sizeof probe];
  std::memcpy(bytes, &probe, sizeof probe);
  ChannelBytes c;
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] == 1) c.red = i;
    if (bytes[i] == 2) c.green = i;
    if (bytes[i] == 3) c.blue = i;
  }
  return c;
}

// The larger of two pixels, byte by byte (each channel its maximum).
inline Pixel maxPixel(Pixel a, Pixel b) {
  Pixel out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= std::max(a >> shift & 0xff, b >> shift & 0xff) << shift;
  return out;
}

// Next of the sticky actions' generator (xorshift64*).
inline uint64_t nextRandom(uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s * 0x2545F4914F6CDD1Dull;
}

}  // namespace

bool mayEndInNextTick(const TForm1& f, bool lives) {
  // Each count goes up by one a tick and ends the stretch at its length.
  return f.modo != kJogo || f.contafimjogo >= kGameOverTicks - 1 ||
         f.contamuitobem >= kPhaseClearedTicks - 1 || (lives && f.contamorte >= kDeathTicks - 1);
}

const Catalogue& sharedCatalogue() {
  // Decoded on first use; the game only reads it, from any thread.
  static const Catalogue catalogue = [] {
    // The loader's warning is dropped here. The language guards a local static, so threads that
    // arrive together still load it once.
    std::string warning;
    return loadCatalogue(&warning);
  }();
  return catalogue;
}

AtlasText& sharedText() {
  static AtlasText text;
  return text;
}

namespace {

// The sums of a frame's pixel: every source pixel's weights make
// kSurfaceWidth x kSurfaceHeight units, and a grey value is the sum of three
// channels. The largest sum, 255 x 3 x 800 x 600, fits in 32 bits.
constexpr uint32_t kRgbTotal = uint32_t(kSurfaceWidth) * kSurfaceHeight;
constexpr uint32_t kGreyTotal = 3 * kRgbTotal;

// sum / total to the nearest integer, halves to even: what rounding the
// quotient in floating point gives (a quotient of integers below 2^32 lands
// on a half only exactly), without it. total is a constant where it is
// called, so the division is a multiplication.
inline uint8_t roundedMean(uint32_t sum, uint32_t total) {
  const uint32_t q = sum / total, r = sum - q * total;
  return uint8_t(q + (2 * r > total || (2 * r == total && (q & 1))));
}

// The inner rows of a band are summed in 16 bits this many at a time before
// they are weighted: grey pairs of channels (at most 510) and RGB channels
// (at most 255) stay below 2^15 and 2^16.
constexpr uint32_t kGreyRun = 64, kRgbRun = 256;

#if defined(__x86_64__) && defined(__GNUC__)
#define VARLETO_FRAMES_AVX2 1
#define VARLETO_AVX2 __attribute__((target("avx2"), always_inline)) inline

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// 8 pixels, maxed with other's when Maxed.
template <bool Maxed>
VARLETO_AVX2 __m256i pixels8(const Pixel* p, const Pixel* other) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (Maxed)
    v = _mm256_max_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other)));
  return v;
}

// Lane by lane: the running sums of the 8 values (of one value a lane,
// width 1, or of two values of 4 lanes, width 4) after carry, which holds
// the sums so far in every place and becomes the new ones.
template <int Width>
VARLETO_AVX2 __m256i runningSums(__m256i v, __m256i& carry) {
  if constexpr (Width == 1) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i top = _mm256_shuffle_epi32(v, 0xff);
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(top, top, 0x08));
    v = _mm256_add_epi32(v, carry);
    carry = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
  } else {
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(v, v, 0x08));
    v = _mm256_add_epi32(v, carry);
    carry = _mm256_permute2x128_si256(v, v, 0x11);
  }
  return v;
}

// The grey pairs of 8 pixels: each pixel's channels times 1 and its fourth
// byte times 0, added two by two into 16 bits.
template <bool Maxed>
VARLETO_AVX2 __m256i greyPairs(const Pixel* p, const Pixel* other, __m256i ones) {
  return _mm256_maddubs_epi16(pixels8<Maxed>(p, other), ones);
}

// A band of grey sums, 32 columns at a time held in registers down the
// band's rows: the inner rows' pairs added in 16 bits, then times the inner
// weight, the two pairs of a pixel added by the same instruction; the first
// and last rows times their own weights. Then the running sums along the
// row, into prefix + 1.
template <bool Maxed>
__attribute__((target("avx2"))) void greyBandAvx2(const Pixel* px, const Pixel* other,
                                                  const FrameReducer::Band& b, uint32_t inner,
                                                  const uint32_t* laneOf, uint32_t* prefix) {
  alignas(32) uint8_t mask[32] = {};
  for (int i = 0; i < 32; i += 4)
    mask[i + laneOf[0]] = mask[i + laneOf[1]] = mask[i + laneOf[2]] = 1;
  const __m256i ones = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
  const __m256i wFirst = _mm256_set1_epi16(int16_t(b.wFirst));
  const __m256i wLast = _mm256_set1_epi16(int16_t(b.wLast));
  const __m256i wInner = _mm256_set1_epi16(int16_t(inner));
  const size_t first = size_t(b.first) * kSurfaceWidth;
  const size_t last = size_t(b.first + b.count - 1) * kSurfaceWidth;
  __m256i carry = _mm256_setzero_si256();
  for (int x = 0; x < kSurfaceWidth; x += 32) {
    const Pixel* p = px + x;
    const Pixel* o = Maxed ? other + x : p;
    __m256i sum[4];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v)
      sum[v] =
          _mm256_madd_epi16(greyPairs<Maxed>(p + first + 8 * v, o + first + 8 * v, ones), wFirst);
    if (b.count > 1) {
      for (size_t row = first + kSurfaceWidth; row < last;) {
        const size_t end = std::min(last, row + kGreyRun * kSurfaceWidth);
        __m256i run[4];
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
          run[v] = greyPairs<Maxed>(p + row + 8 * v, o + row + 8 * v, ones);
        for (row += kSurfaceWidth; row < end; row += kSurfaceWidth) {
#pragma GCC unroll 4
          for (int v = 0; v < 4; ++v)
            run[v] =
                _mm256_add_epi16(run[v], greyPairs<Maxed>(p + row + 8 * v, o + row + 8 * v, ones));
        }
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
          sum[v] = _mm256_add_epi32(sum[v], _mm256_madd_epi16(run[v], wInner));
      }
#pragma GCC unroll 4
      for (int v = 0; v < 4; ++v)
        sum[v] = _mm256_add_epi32(
            sum[v],
            _mm256_madd_epi16(greyPairs<Maxed>(p + last + 8 * v, o + last + 8 * v, ones), wLast));
    }
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + 1 + x + 8 * v),
                          runningSums<1>(sum[v], carry));
  }
}

// The four bytes of 8 pixels in 32 bits, times weight: two pixels a register.
VARLETO_AVX2 void rgbWeighted(__m256i pixels, __m256i weight, __m256i sum[4]) {
  const __m128i low = _mm256_castsi256_si128(pixels), high = _mm256_extracti128_si256(pixels, 1);
  const __m128i quarter[4] = {low, _mm_srli_si128(low, 8), high, _mm_srli_si128(high, 8)};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    sum[k] = _mm256_add_epi32(sum[k], _mm256_mullo_epi32(_mm256_cvtepu8_epi32(quarter[k]), weight));
}

// A band of RGB sums, 8 columns (32 sums) at a time held in registers: the
// inner rows' bytes added in 16 bits, then widened and weighted, the first
// and last rows widened and weighted; then the running sums of each of the
// four lanes along the row, into prefix + 4.
template <bool Maxed>
__attribute__((target("avx2"))) void rgbBandAvx2(const Pixel* px, const Pixel* other,
                                                 const FrameReducer::Band& b, uint32_t inner,
                                                 uint32_t* prefix) {
  const __m256i wFirst = _mm256_set1_epi32(int(b.wFirst));
  const __m256i wLast = _mm256_set1_epi32(int(b.wLast));
  const __m256i wInner = _mm256_set1_epi32(int(inner));
  const size_t first = size_t(b.first) * kSurfaceWidth;
  const size_t last = size_t(b.first + b.count - 1) * kSurfaceWidth;
  __m256i carry = _mm256_setzero_si256();
  for (int x = 0; x < kSurfaceWidth; x += 8) {
    const Pixel* p = px + x;
    const Pixel* o = Maxed ? other + x : p;
    __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    rgbWeighted(pixels8<Maxed>(p + first, o + first), wFirst, sum);
    if (b.count > 1) {
      for (size_t row = first + kSurfaceWidth; row < last;) {
        const size_t end = std::min(last, row + kRgbRun * kSurfaceWidth);
        __m256i run0 = _mm256_setzero_si256(), run1 = _mm256_setzero_si256();
        for (; row < end; row += kSurfaceWidth) {
          const __m256i v = pixels8<Maxed>(p + row, o + row);
          run0 = _mm256_add_epi16(run0, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
          run1 = _mm256_add_epi16(run1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
        const __m128i quarter[4] = {_mm256_castsi256_si128(run0), _mm256_extracti128_si256(run0, 1),
                                    _mm256_castsi256_si128(run1),
                                    _mm256_extracti128_si256(run1, 1)};
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
          sum[k] = _mm256_add_epi32(sum[k],
                                    _mm256_mullo_epi32(_mm256_cvtepu16_epi32(quarter[k]), wInner));
      }
      rgbWeighted(pixels8<Maxed>(p + last, o + last), wLast, sum);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + 4 * (1 + x + 2 * k)),
                          runningSums<4>(sum[k], carry));
  }
}
static_assert(kSurfaceWidth % 32 == 0);

// The surface's pixels (maxed with other's when Maxed) as red, green and
// blue bytes, planes one after the other (First) or a pixel's together, 8
// pixels an instruction's shuffle: each half's 4 pixels to 12 bytes. Gives
// the pixels done; the caller does the rest (the last 8 of a pixel's
// together: each store writes 4 bytes past its 12, which the next covers).
template <bool Maxed, bool First>
__attribute__((target("avx2"))) size_t rgbCopyAvx2(const Pixel* px, const Pixel* other,
                                                   const uint32_t* laneOf, uint8_t* out) {
  constexpr size_t n = size_t(kSurfaceWidth) * kSurfaceHeight;
  alignas(32) int8_t order[32];
  for (int k = 0; k < 16; ++k) {
    const int pixel = First ? k % 4 : k / 3, channel = First ? k / 4 : k % 3;
    order[k] = order[16 + k] = k < 12 ? int8_t(pixel * 4 + int(laneOf[channel])) : int8_t(-128);
  }
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
  // Planes: the 4-byte groups red 0-3, red 4-7, green 0-3, ... in order.
  const __m256i planes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const size_t end = First ? n : n - 8;
  size_t i = 0;
  for (; i < end; i += 8) {
    const __m256i v = _mm256_shuffle_epi8(pixels8<Maxed>(px + i, other + i), shuffle);
    if constexpr (First) {
      const __m256i p = _mm256_permutevar8x32_epi32(v, planes);
      const __m128i rg = _mm256_castsi256_si128(p);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), rg);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n + i), _mm_srli_si128(rg, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * n + i), _mm256_extracti128_si256(p, 1));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 12),
                       _mm256_extracti128_si256(v, 1));
    }
  }
  return i;
}
#endif

#ifdef VARLETO_FRAMES_AVX2
// roundedMean of 8 sums at once (each below 2^29): the quotient by a
// multiplication and a shift, exact below 2^29 (the error of the rounded
// up reciprocal, under total / 2^shift, times 2^29 stays under 1).
template <uint32_t Total>
VARLETO_AVX2 __m256i roundedMeans8(__m256i sum) {
  static_assert(uint64_t(255) * kGreyTotal < (uint64_t(1) << 29));
  constexpr int kShift = 29 + std::bit_width(Total - 1);
  constexpr uint64_t kFactor = ((uint64_t(1) << kShift) + Total - 1) / Total;
  static_assert(kFactor < (uint64_t(1) << 32));
  const __m256i factor = _mm256_set1_epi64x(int64_t(kFactor));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sum, factor), kShift);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sum, 32), factor), kShift), 32);
  const __m256i q = _mm256_or_si256(even, odd);
  const __m256i total = _mm256_set1_epi32(int(Total)), one = _mm256_set1_epi32(1);
  const __m256i twice = _mm256_slli_epi32(_mm256_sub_epi32(sum, _mm256_mullo_epi32(q, total)), 1);
  const __m256i up =
      _mm256_or_si256(_mm256_cmpgt_epi32(twice, total),
                      _mm256_and_si256(_mm256_cmpeq_epi32(twice, total),
                                       _mm256_cmpeq_epi32(_mm256_and_si256(q, one), one)));
  return _mm256_sub_epi32(q, up);
}

// rowMeans 8 columns at a time: the edges' sums through gathers, then the
// differences, rounded, packed to bytes.
template <uint32_t Total>
__attribute__((target("avx2"))) void rowMeansAvx2(const uint32_t* sums, uint32_t lanes,
                                                  const uint32_t* at, const uint32_t* into,
                                                  uint32_t w, uint32_t* edge, uint8_t* out) {
  const __m256i width = _mm256_set1_epi32(int(w));
  const int* low = reinterpret_cast<const int*>(sums);
  const int* high = reinterpret_cast<const int*>(sums + lanes);
  for (uint32_t k = 0; k <= w; k += 8) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(into + k));
    const __m256i s0 = _mm256_i32gather_epi32(low, index, 4);
    const __m256i s1 = _mm256_i32gather_epi32(high, index, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge + k),
                        _mm256_add_epi32(_mm256_mullo_epi32(width, s0),
                                         _mm256_mullo_epi32(r, _mm256_sub_epi32(s1, s0))));
  }
  for (uint32_t j = 0; j < w; j += 8) {
    const __m256i sum =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(edge + j + 1)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(edge + j)));
    const __m256i q = roundedMeans8<Total>(sum);
    // Bytes 0-3 and 16-19 hold the 8 means.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), q);
    const __m256i both =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(both));
  }
}
#endif

// The means of an output row of one lane of the running sums (sums: their
// start, lanes apart a column) into out, a multiple of 8 long. edge: room
// for the sums up to each edge.
template <uint32_t Total>
void rowMeans(const uint32_t* sums, uint32_t lanes, const uint32_t* at, const uint32_t* into,
              uint32_t w, bool vectorised, uint32_t* edge, uint8_t* out) {
#ifdef VARLETO_FRAMES_AVX2
  if (vectorised) return rowMeansAvx2<Total>(sums, lanes, at, into, w, edge, out);
#else
  (void)vectorised;
  (void)edge;
#endif
  // The sums up to edge k: all of the columns before q, r units of column
  // q (each column w units); a column's sum is the difference of its two
  // edges'. The products wrap past 2^32, the differences (at most
  // 255 x 3 x 800 x 600) do not: taken modulo 2^32 they are exact.
  uint32_t before = 0;
  for (uint32_t j = 0; j < w; ++j) {
    const uint32_t* s = sums + at[j + 1];
    const uint32_t upTo = w * s[0] + into[j + 1] * (s[lanes] - s[0]);
    out[j] = roundedMean(upTo - before, Total);
    before = upTo;
  }
}

// A row's bytes (maxed with other's when Maxed) times weight, into line
// (Add) or as it (else).
template <bool Maxed, bool Add>
void weightedRow(const uint8_t* __restrict row, const uint8_t* __restrict other, uint32_t weight,
                 uint32_t* __restrict line) {
  constexpr size_t n = size_t(kSurfaceWidth) * 4;
  for (size_t i = 0; i < n; ++i)
    line[i] = (Add ? line[i] : 0) + weight * (Maxed ? std::max(row[i], other[i]) : row[i]);
}

// A row's bytes (maxed when Maxed) added into run (Add) or as it.
template <bool Maxed, bool Add>
void addRow(const uint8_t* __restrict row, const uint8_t* __restrict other,
            uint16_t* __restrict run) {
  constexpr size_t n = size_t(kSurfaceWidth) * 4;
  for (size_t i = 0; i < n; ++i)
    run[i] = uint16_t((Add ? run[i] : 0) + (Maxed ? std::max(row[i], other[i]) : row[i]));
}

// The band's sums of each byte of its pixels into line.
template <bool Maxed>
void bandBytes(const uint8_t* a, const uint8_t* o, const FrameReducer::Band& b, uint32_t inner,
               uint32_t* line, uint16_t* run) {
  constexpr size_t n = size_t(kSurfaceWidth) * 4;
  const size_t first = size_t(b.first) * n, last = size_t(b.first + b.count - 1) * n;
  weightedRow<Maxed, false>(a + first, o + first, b.wFirst, line);
  if (b.count == 1) return;
  for (size_t row = first + n; row < last;) {
    const size_t end = std::min(last, row + kRgbRun * n);
    addRow<Maxed, false>(a + row, o + row, run);
    for (row += n; row < end; row += n) addRow<Maxed, true>(a + row, o + row, run);
    for (size_t i = 0; i < n; ++i) line[i] += inner * run[i];
  }
  weightedRow<Maxed, true>(a + last, o + last, b.wLast, line);
}

}  // namespace

FrameReducer::FrameReducer(int kind, uint32_t width, uint32_t height, bool channelsFirst,
                           bool portable)
    : kind_(kind),
      width_(width),
      height_(height),
      channels_(kind == VARLETO_FRAMES_RGB ? 3 : 1),
      channelsFirst_(channelsFirst) {
  const ChannelBytes cb = channelBytes();
  laneOf_[0] = uint32_t(cb.red);
  laneOf_[1] = uint32_t(cb.green);
  laneOf_[2] = uint32_t(cb.blue);
  lanes_ = kind == VARLETO_FRAMES_RGB ? 4 : 1;
#ifdef VARLETO_FRAMES_AVX2
  vectorised_ = !portable && haveAvx2();
#else
  (void)portable;
#endif
  // No tables where the frame is the surface itself.
  if (kind == VARLETO_FRAMES_RGB && width == uint32_t(kSurfaceWidth) &&
      height == uint32_t(kSurfaceHeight))
    return;
  // Output row i spans the units i * H .. (i + 1) * H (H the surface's
  // height), source row y the units y * height .. (y + 1) * height.
  bands_.resize(height);
  for (uint32_t i = 0; i < height; ++i) {
    const uint64_t begin = uint64_t(i) * kSurfaceHeight, end = begin + kSurfaceHeight;
    const uint32_t first = uint32_t(begin / height), last = uint32_t((end - 1) / height);
    Band& b = bands_[i];
    b.first = first;
    b.count = last - first + 1;
    b.wFirst = uint32_t(std::min<uint64_t>(uint64_t(first + 1) * height, end) - begin);
    b.wLast = b.count > 1 ? uint32_t(end - uint64_t(last) * height) : 0;
  }
  const size_t edges = (size_t(width) + 1 + 7) / 8 * 8;
  edgeAt_.assign(edges, 0);
  edgeInto_.assign(edges, 0);
  for (uint32_t k = 0; k <= width; ++k) {
    const uint32_t at = k * uint32_t(kSurfaceWidth);
    edgeAt_[k] = at / width * lanes_;
    edgeInto_[k] = at % width;
  }
  edgeSums_.assign(edges + 8, 0);
  means_.assign(edges, 0);
  if (!vectorised_) {
    line_.resize(size_t(kSurfaceWidth) * 4);
    run_.resize(size_t(kSurfaceWidth) * 4);
  }
  prefix_.assign((size_t(kSurfaceWidth) + 2) * lanes_, 0);
}

void FrameReducer::rgbCopy(const Pixel* px, const Pixel* other, uint8_t* out) const {
  const size_t n = size_t(kSurfaceWidth) * kSurfaceHeight;
  size_t i = 0;
#ifdef VARLETO_FRAMES_AVX2
  if (vectorised_) {
    const auto copy = channelsFirst_
                          ? (other ? rgbCopyAvx2<true, true> : rgbCopyAvx2<false, true>)
                          : (other ? rgbCopyAvx2<true, false> : rgbCopyAvx2<false, false>);
    i = copy(px, other ? other : px, laneOf_, out);
  }
#endif
  for (; i < n; ++i) {
    const Pixel p = other ? maxPixel(px[i], other[i]) : px[i];
    if (channelsFirst_) {
      out[i] = redOf(p);
      out[n + i] = greenOf(p);
      out[2 * n + i] = blueOf(p);
    } else {
      out[3 * i] = redOf(p);
      out[3 * i + 1] = greenOf(p);
      out[3 * i + 2] = blueOf(p);
    }
  }
}

void FrameReducer::reduceGreyBlocks(const Pixel* px, uint8_t* out) const {
  // The mean of the 48 channel values of each 4 x 4 block, halves to even.
  // A block's row is 16 bytes of the surface, the fourth byte of each pixel
  // the same in every pixel (its share taken off after).
  const Pixel black = pixelFromRgb(0, 0, 0);
  const uint32_t fourth =
      (black & 0xff) + (black >> 8 & 0xff) + (black >> 16 & 0xff) + (black >> 24 & 0xff);
  uint32_t sums[VARLETO_GREY_WIDTH];
  for (int by = 0; by < VARLETO_GREY_HEIGHT; ++by) {
    std::fill(std::begin(sums), std::end(sums), 0u);
    for (int y = by * 4; y < by * 4 + 4; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(px + size_t(y) * kSurfaceWidth);
      for (int bx = 0; bx < VARLETO_GREY_WIDTH; ++bx) sums[bx] += sum16(row + bx * 16);
    }
    for (int bx = 0; bx < VARLETO_GREY_WIDTH; ++bx)
      out[size_t(by) * VARLETO_GREY_WIDTH + bx] = roundedMean(sums[bx] - 16 * fourth, 48);
  }
}

void FrameReducer::bandSums(const Pixel* px, const Pixel* other, const Band& b) {
  uint32_t* prefix = prefix_.data();
  const uint32_t lanes = lanes_;
#ifdef VARLETO_FRAMES_AVX2
  if (vectorised_) {
    if (lanes == 1)
      other ? greyBandAvx2<true>(px, other, b, height_, laneOf_, prefix)
            : greyBandAvx2<false>(px, nullptr, b, height_, laneOf_, prefix);
    else
      other ? rgbBandAvx2<true>(px, other, b, height_, prefix)
            : rgbBandAvx2<false>(px, nullptr, b, height_, prefix);
  } else
#endif
  {
    // The pixels' bytes (all four, whatever their channels), each step a
    // loop over a row's bytes that the compiler makes wide.
    constexpr size_t n = size_t(kSurfaceWidth) * 4;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(px);
    const uint8_t* o = reinterpret_cast<const uint8_t*>(other ? other : px);
    uint32_t* line = line_.data();
    if (other)
      bandBytes<true>(a, o, b, height_, line, run_.data());
    else
      bandBytes<false>(a, o, b, height_, line, run_.data());
    // The running sums: of the three channels' for grey.
    if (lanes == 1) {
      const uint32_t l0 = laneOf_[0], l1 = laneOf_[1], l2 = laneOf_[2];
      for (int x = 0; x < kSurfaceWidth; ++x)
        prefix[x + 1] = prefix[x] + line[4 * x + l0] + line[4 * x + l1] + line[4 * x + l2];
    } else {
      for (size_t i = 0; i < n; ++i) prefix[4 + i] = prefix[i] + line[i];
    }
  }
  // The spare column past the last: no more sums.
  for (uint32_t c = 0; c < lanes; ++c)
    prefix[(kSurfaceWidth + 1) * lanes + c] = prefix[kSurfaceWidth * lanes + c];
}

void FrameReducer::outputRow(uint32_t i, uint8_t* out) {
  const uint32_t w = width_;
  const size_t plane = size_t(w) * height_;
  for (uint32_t c = 0; c < channels_; ++c) {
    const uint32_t* sums = prefix_.data() + (lanes_ == 1 ? 0 : laneOf_[c]);
    if (channels_ == 1)
      rowMeans<kGreyTotal>(sums, lanes_, edgeAt_.data(), edgeInto_.data(), w, vectorised_,
                           edgeSums_.data(), means_.data());
    else
      rowMeans<kRgbTotal>(sums, lanes_, edgeAt_.data(), edgeInto_.data(), w, vectorised_,
                          edgeSums_.data(), means_.data());
    const uint8_t* m = means_.data();
    if (channels_ == 1 || channelsFirst_) {
      std::copy_n(m, w, out + c * plane + size_t(i) * w);
    } else {
      uint8_t* to = out + size_t(i) * w * 3 + c;
      for (uint32_t j = 0; j < w; ++j) to[3 * j] = m[j];
    }
  }
}

void FrameReducer::reduce(const Pixel* px, const Pixel* other, uint8_t* out) {
  if (width_ == uint32_t(kSurfaceWidth) && height_ == uint32_t(kSurfaceHeight) &&
      kind_ == VARLETO_FRAMES_RGB)
    return rgbCopy(px, other, out);
  // The 4 x 4 blocks by their own sums without AVX2 (a sixth of the time
  // of the bands' way there).
  if (!vectorised_ && !other && kind_ == VARLETO_FRAMES_GREY && width_ == VARLETO_GREY_WIDTH &&
      height_ == VARLETO_GREY_HEIGHT)
    return reduceGreyBlocks(px, out);
  // A band of source rows at a time: its columns' weighted sums and their
  // running sums along the row (a few KB, in the first cache), then the
  // output row from them.
  for (uint32_t i = 0; i < height_; ++i) {
    bandSums(px, other, bands_[i]);
    outputRow(i, out);
  }
}

std::string Env::checkOptions(const varleto_env_options& o) {
  if (o.frames != VARLETO_FRAMES_NONE && o.frames != VARLETO_FRAMES_RGB &&
      o.frames != VARLETO_FRAMES_GREY)
    return "frames is " + std::to_string(o.frames) + ": give 0 (none), 1 (RGB) or 2 (grey)";
  if (o.frame_skip < 1) return "frame_skip is 0: give 1 or more ticks a step";
  if (o.max_ticks < 1) return "max_ticks is 0: give 1 or more ticks";
  if ((o.frame_width == 0) != (o.frame_height == 0) || o.frame_width > VARLETO_FRAME_WIDTH ||
      o.frame_height > VARLETO_FRAME_HEIGHT)
    return "the frame size is " + std::to_string(o.frame_width) + " x " +
           std::to_string(o.frame_height) +
           ": give a width 1 to 800 and a height 1 to 600, or 0 x 0";
  if (o.frame_stack < 1 || o.frame_stack > 64)
    return "frame_stack is " + std::to_string(o.frame_stack) + ": give 1 to 64 frames";
  if (!(o.repeat_action_probability >= 0 && o.repeat_action_probability <= 1))
    return "repeat_action_probability is " + std::to_string(o.repeat_action_probability) +
           ": give 0 to 1";
  return {};
}

Env::Env(const varleto_env_options& options) : options_(options) {
  message_.reserve(kMessageRoom);
  if (options.trace) tracePath_ = options.trace;
  options_.trace = nullptr;
  sounds_.reserve(TraceFormatter::kMaxSounds);
  if (options_.frames != VARLETO_FRAMES_NONE) {
    if (options_.frame_width == 0) {
      options_.frame_width = defaultWidth(options_.frames);
      options_.frame_height = defaultHeight(options_.frames);
    }
    reducer_ = std::make_unique<FrameReducer>(options_.frames, options_.frame_width,
                                              options_.frame_height, options_.channels_first);
    if (options_.frame_max)
      before_.assign(size_t(kSurfaceWidth) * kSurfaceHeight, pixelFromRgb(0, 0, 0));
    if (options_.frame_stack > 1 || options_.frame_max)
      stack_.resize(reducer_->bytes() * options_.frame_stack);
  }
}

Env::~Env() {
  run_.reset();
  if (trace_) std::fclose(trace_);
  if (record_) std::fclose(record_);
}

varleto_status Env::fail(varleto_status status, std::string text) {
  // A later success leaves this text in place; reset is what clears it.
  message_ = std::move(text);
  return status;
}

varleto_status Env::fail(varleto_status status, const char* text) {
  message_.assign(text);
  return status;
}

varleto_status Env::usable() const {
  if (broken_) return VARLETO_FAILED;
  if (!started()) return VARLETO_NOT_STARTED;
  return VARLETO_OK;
}

varleto_status Env::reset(uint32_t seed, int mode, varleto_step_result* result) {
  if (mode != VARLETO_RESET_PLAY && mode != VARLETO_RESET_TITLE)
    return fail(VARLETO_BAD_ARGUMENT, "reset mode " + std::to_string(mode) +
                                          ": give 0 (start playing) or 1 (stay on the title)");
  // Every file the new run needs is there before the old run is touched: a
  // reset that fails leaves the environment refusing every call but reset,
  // never running on with a file half replaced.
  if (!tracePath_.empty()) {
    // Each run's trace from its first tick, as --trace writes it.
    std::FILE* next = std::fopen(tracePath_.c_str(), "w");
    if (!next) {
      broken_ = run_ != nullptr;
      return fail(VARLETO_IO, "cannot write the trace " + tracePath_ + ": " + std::strerror(errno) +
                                  "; give a writable file and reset again");
    }
    if (trace_) std::fclose(trace_);
    trace_ = next;
  }
  if (!record_) record_ = std::tmpfile();
  if (!record_ || std::fflush(record_) != 0 || ftruncate(fileno(record_), 0) != 0) {
    broken_ = run_ != nullptr;
    const int err = errno;
    return fail(VARLETO_IO, std::string("cannot make the file that keeps the replay: ") +
                                std::strerror(err) +
                                (err == EMFILE || err == ENFILE
                                     ? "; each environment keeps one open: raise the limit of "
                                       "open files (ulimit -n) or make fewer"
                                     : "; free space in the temporary folder"));
  }
  std::rewind(record_);
  if (!run_) run_ = std::make_unique<Run>(devices_, sharedCatalogue());
  RunSetup setup;
  setup.seed = seed;
  setup.source = InputSource::kDevices;
  setup.trace = trace_;
  setup.traceName = tracePath_;
  setup.record = record_;
  setup.recordName = "the environment's replay";
  setup.shown = options_.frames != VARLETO_FRAMES_NONE;
  run_->begin(setup);
  broken_ = false;
  seed_ = seed;
  mode_ = mode;
  over_ = false;
  terminated_ = false;
  steps_ = 0;
  sounds_.clear();
  devices_.clearRead();
  message_.clear();
  sticky_ = (uint64_t(seed) << 1 | 1) * 0x9E3779B97F4A7C15ull;
  lastPlayed_ = 0;
  beforeTick_ = UINT64_MAX;
  reducedTick_ = UINT64_MAX;
  livesBefore_ = run_->form().vidas;
  if (mode == VARLETO_RESET_PLAY) {
    uint8_t start = InputStates::kButton1;
    if (options_.fourteen_lives)
      start |= InputStates::kButton2 | InputStates::kButton3 | InputStates::kButton4;
    devices_.hold(InputStates{start});
    if (!tickOnce(false, nullptr)) return VARLETO_IO;
    livesBefore_ = run_->form().vidas;
  }
  if (trace_) std::fflush(trace_);
  keepFrame(true);
  if (result) {
    describe(result);
    result->reward = 0;
  }
  return VARLETO_OK;
}

uint8_t Env::playedAction(uint8_t action) {
  // With the probability asked, the game is given the states of the tick
  // before instead (the generator drawn from at every tick, so that the
  // draws do not depend on the actions).
  const double p = options_.repeat_action_probability;
  if (p > 0) {
    const double u = double(nextRandom(sticky_) >> 11) * 0x1p-53;
    if (u < p) action = lastPlayed_;
  }
  lastPlayed_ = action;
  return action;
}

// One tick with the states held; false when the run failed (its message kept).
bool Env::tickOnce(bool lastOfStep, varleto_step_result* result) {
  const TForm1& form = run_->form();
  const uint32_t before = form.pontos;
  // The maximum of a step's frame is taken with the surface of the tick
  // before its last: kept aside as it is, the last drawing over the other
  // pixels.
  if (lastOfStep && !before_.empty()) {
    run_->swapPixels(before_);
    beforeTick_ = run_->tick();
  }
  devices_.clearRead();
  if (!run_->step()) {
    over_ = true;
    fail(VARLETO_IO, run_->message().empty() ? "the run ended" : run_->message());
    return false;
  }
  for (uint8_t w : run_->sounds())
    if (sounds_.size() < sounds_.capacity()) sounds_.push_back(w);
  const FinishedGame* finished = run_->finished();
  // The tick that clears the score on the way to the title gains nothing.
  if (result && !finished && form.pontos > before) result->reward += form.pontos - before;
  if (mode_ == VARLETO_RESET_PLAY) {
    const bool lifeLost = options_.end_on_life_lost && form.vidas < livesBefore_;
    if (finished || lifeLost) {
      terminated_ = true;
      over_ = true;
      endScore_ = finished ? finished->pontos : form.pontos;
      endPhase_ = finished ? finished->fase : form.fase;
    }
    livesBefore_ = form.vidas;
  }
  if (run_->tick() >= options_.max_ticks) over_ = true;
  return true;
}

void Env::describe(varleto_step_result* r) const {
  const TForm1& form = run_->form();
  r->tick = run_->tick();
  r->score = terminated_ ? endScore_ : form.pontos;
  r->phase = terminated_ ? endPhase_ : form.fase;
  r->lives = form.vidas;
  r->terminated = terminated_;
  r->truncated = over_ && !terminated_;
  r->ending = run_->endingReached();
  // Pool sets this to 1 after a reset it made itself.
  r->reset = 0;
  r->sound_count = uint32_t(sounds_.size());
  // Cleared first, so that a reused result shows no waves of an earlier step. sound_count may
  // exceed what fits here; sounds() gives the rest.
  std::fill(std::begin(r->sounds), std::end(r->sounds), 0);
  std::copy_n(sounds_.begin(), std::min<size_t>(sounds_.size(), VARLETO_RESULT_SOUNDS), r->sounds);
}

varleto_status Env::step(uint8_t action, varleto_step_result* result) {
  if (broken_) return fail(VARLETO_FAILED, "the last reset failed: " + message_ + "; reset again");
  if (!started())
    return fail(VARLETO_NOT_STARTED, "step before reset: reset the environment first");
  if (over_) {
    return fail(VARLETO_EPISODE_OVER, std::string("step after the episode ended (") +
                                          (terminated_ ? "terminated" : "truncated") + " at tick " +
                                          std::to_string(run_->tick()) +
                                          "): reset the environment first");
  }
  varleto_step_result local{};
  varleto_step_result* r = result ? result : &local;
  r->reward = 0;
  sounds_.clear();
  const uint32_t skip = options_.frame_skip;
  for (uint32_t k = 0; k < skip && !over_; ++k) {
    devices_.hold(InputStates{playedAction(action)});
    // Only the ticks whose frames are handed out draw: the step's last, the
    // one before with the maximum, and any that may end the episode early.
    // Every tick covers the whole surface, so a frame drawn after undrawn
    // ticks is the one a run drawing every tick has.
    if (reducer_) {
      const bool observed = k + 1 == skip || (options_.frame_max && k + 2 == skip) ||
                            run_->tick() + 1 >= options_.max_ticks ||
                            (mode_ == VARLETO_RESET_PLAY &&
                             mayEndInNextTick(run_->form(), options_.end_on_life_lost));
      run_->setShown(observed);
    }
    if (!tickOnce(k + 1 == options_.frame_skip, r)) return VARLETO_IO;
  }
  ++steps_;
  if (options_.max_episode_steps && steps_ >= options_.max_episode_steps) over_ = true;
  if (trace_) std::fflush(trace_);
  keepFrame(false);
  describe(r);
  return VARLETO_OK;
}

void Env::keepFrame(bool first) {
  if (stack_.empty()) return;
  const size_t bytes = reducer_->bytes();
  const uint32_t k = options_.frame_stack;
  stackNewest_ = first ? 0 : (stackNewest_ + 1) % k;
  const bool maxed = !before_.empty() && beforeTick_ + 1 == run_->tick();
  uint8_t* slot = stack_.data() + size_t(stackNewest_) * bytes;
  reducer_->reduce(run_->frame().pixels(), maxed ? before_.data() : nullptr, slot);
  if (first)
    for (uint32_t i = 1; i < k; ++i) std::copy_n(slot, bytes, stack_.data() + size_t(i) * bytes);
}

size_t Env::sounds(uint8_t* out, size_t capacity) const {
  std::copy_n(sounds_.begin(), std::min(capacity, sounds_.size()), out);
  // The full count, whatever was copied: 12 waves with a capacity of 8 copy 8 and return 12.
  return sounds_.size();
}

varleto_status Env::observe(double* form, double* effects, uint8_t* in_use) const {
  if (const varleto_status s = usable(); s != VARLETO_OK) return s;
  const TForm1& f = run_->form();
  if (form) {
    size_t i = 0;
    std::apply([&](const auto&... field) { ((form[i++] = number(f.*field.member)), ...); },
               trace::kFormFields);
  }
  // The free slots' rows are zeros: the whole block cleared in one go, then
  // the slots in use written over it (most of the pool is free).
  if (effects) std::fill(effects, effects + size_t(kMaxEfeitos) * kEffectCount, 0.0);
  for (int slot = 1; slot <= kMaxEfeitos; ++slot) {
    const TEfeito& e = f.efeitos[slot];
    const bool used = e.tipo != kLivre;
    if (in_use) in_use[slot - 1] = used;
    if (!effects || !used) continue;
    double* row = effects + size_t(slot - 1) * kEffectCount;
    size_t i = 0;
    std::apply([&](const auto&... field) { ((row[i++] = number(e.*field.member)), ...); },
               trace::kEffectFields);
  }
  return VARLETO_OK;
}

size_t Env::frameSize() const {
  return reducer_ ? reducer_->bytes() * options_.frame_stack : 0;
}

namespace {
const char* const kNoFrames =
    "no frame: the environment was made without frames; make it with frames \"rgb\" or \"grey\"";
}

varleto_status Env::frame(uint8_t* out, size_t size) {
  if (!reducer_) return fail(VARLETO_NO_FRAMES, kNoFrames);
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no frame before reset: reset first");
  if (size != frameSize())
    return fail(VARLETO_BAD_ARGUMENT, "the frame needs " + std::to_string(frameSize()) +
                                          " bytes, the buffer has " + std::to_string(size));
  if (stack_.empty()) {
    reducer_->reduce(run_->frame().pixels(), nullptr, out);
    return VARLETO_OK;
  }
  // The stack, oldest first.
  const size_t bytes = reducer_->bytes();
  const uint32_t k = options_.frame_stack;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t slot = (stackNewest_ + 1 + i) % k;
    std::copy_n(stack_.data() + size_t(slot) * bytes, bytes, out + size_t(i) * bytes);
  }
  return VARLETO_OK;
}

varleto_status Env::renderRgb(uint8_t* out, size_t size) {
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no frame before reset: reset first");
  const size_t need = size_t(kSurfaceWidth) * kSurfaceHeight * 3;
  if (size != need)
    return fail(VARLETO_BAD_ARGUMENT, "the frame needs " + std::to_string(need) +
                                          " bytes, the buffer has " + std::to_string(size));
  FrameReducer rgb(VARLETO_FRAMES_RGB, kSurfaceWidth, kSurfaceHeight, false);
  rgb.reduce(run_->frame().pixels(), nullptr, out);
  return VARLETO_OK;
}

varleto_status Env::pixels(const uint8_t** out, size_t* rowBytes, int* red, int* green, int* blue) {
  if (!reducer_) return fail(VARLETO_NO_FRAMES, kNoFrames);
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, "no frame before reset: reset first");
  if (!out) return fail(VARLETO_BAD_ARGUMENT, "no place for the frame's address");
  *out = reinterpret_cast<const uint8_t*>(run_->frame().pixels());
  const ChannelBytes c = channelBytes();
  if (red) *red = c.red;
  if (green) *green = c.green;
  if (blue) *blue = c.blue;
  if (rowBytes) *rowBytes = size_t(kSurfaceWidth) * sizeof(Pixel);
  return VARLETO_OK;
}

varleto_status Env::saveReplay(const char* path) {
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no replay before reset: reset first");
  if (!path || !*path) return fail(VARLETO_BAD_ARGUMENT, "no file name for the replay");
  if (std::fflush(record_) != 0 || std::ferror(record_))
    return fail(VARLETO_IO, std::string("cannot keep the replay in the temporary folder: ") +
                                std::strerror(errno) + "; free space there");
  std::FILE* f = std::fopen(path, "w");
  if (!f)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(errno) + "; give a writable file");
  // The run's own record so far, then the lines its end would write.
  std::vector<char> buffer(1 << 16);
  int err = 0;
  for (off_t at = 0;;) {
    const ssize_t n = pread(fileno(record_), buffer.data(), buffer.size(), at);
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (std::fwrite(buffer.data(), 1, size_t(n), f) != size_t(n)) {
      err = errno;
      break;
    }
    at += n;
  }
  ReplayWriter w(f);
  run_->finishRecord(w);
  const bool ok = w.ok() && err == 0;
  if (ok) err = errno;
  if (std::fclose(f) != 0 || !ok)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(ok ? errno : err) + "; the file is incomplete");
  return VARLETO_OK;
}

}  // namespace varleto::agents
