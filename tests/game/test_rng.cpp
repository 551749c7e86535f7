/*
 * Pins the generator's output for a fixed seed, and how the rounding helpers treat ties and values
 * too large for the result type.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "game/rng.h"
#include "game/rounding.h"

namespace varleto {
namespace {

TEST(Rng, MatchesTheReferenceVectors) {
  Rng r;
  r.seed(42);
  const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                               0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (uint32_t e : expected) EXPECT_EQ(r.next(), e);

  // Seeding again rewinds the sequence, so these draws scale the words above: 0xa15c02b7 * 800 /
  // 2^32 is about 504.3, giving 504.
  r.seed(42);
  const uint32_t ranges[] = {800, 600, 255, 255, 255, 2, 126, 5};
  const uint32_t values[] = {504, 288, 185, 131, 190, 1, 94, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Random(ranges[i]), values[i]) << "draw " << i;
}

TEST(Rng, RandomStaysInRange) {
  Rng r;
  r.seed(7);
  // A range of 1 can only give 0; 0x80000001 does not fit a signed 32-bit int.
  for (uint32_t n : {1u, 2u, 3u, 5u, 126u, 0x80000001u}) {
    for (int i = 0; i < 2000; ++i) EXPECT_LT(r.Random(n), n);
  }
}

TEST(Rounding, HalvesGoToEven) {
  struct Case {
    double in;
    double out;
  } cases[] = {{0.5, 0},   {1.5, 2},       {2.5, 2},       {3.5, 4},   {-0.5, -0},   {-1.5, -2},
               {-2.5, -2}, {2.4999999, 2}, {2.5000001, 3}, {0.208, 0}, {-30.5, -30}, {830.5, 830}};
  for (const Case& c : cases) EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
  // The 16-bit result wraps, 70000 becoming 4464, while the 64-bit one below saturates.
  EXPECT_EQ(roundToInt16(70000.0), int16_t(70000 - 65536));
  EXPECT_EQ(roundToInt(1e300), INT64_MAX);
}

}  // namespace
}  // namespace varleto
