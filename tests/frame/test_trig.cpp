// The game's own sine and cosine give the same bits as the reference on
// every build: single values, and a hash over a sweep of 200000 arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "frame/trig.h"

namespace varleto {
namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(Trig, SingleValuesMatchTheReferenceBitForBit) {
  struct Case {
    double x;
    uint64_t sin, cos;
  } cases[] = {
      {0.0, 0x0000000000000000u, 0x3ff0000000000000u},
      {0.05, 0x3fa996dea2ff643cu, 0x3feff5c31b289258u},
      {0.1, 0x3fb98eaecb8bcb2cu, 0x3fefd712f9a817c0u},
      {0.7853981633974483, 0x3fe6a09e667f3bccu, 0x3fe6a09e667f3bcdu},
      {1.0, 0x3feaed548f090ceeu, 0x3fe14a280fb5068cu},
      {1.55, 0x3feffe3a85487b68u, 0x3f954b3d455c662cu},
      {1.57, 0x3fefffff55c67bb1u, 0x3f4a181296fadbfbu},
      {1.5707963267948966, 0x3ff0000000000000u, 0x3c91a62633145c07u},
      {2.0, 0x3fed18f6ead1b446u, 0xbfdaa22657537205u},
      {3.14159, 0x3ec6428a6aa44cd0u, 0xbfefffffffff8420u},
      {3.141592653589793, 0x3ca1a62633145c07u, 0xbff0000000000000u},
      {4.0, 0xbfe837b9dddc1eaeu, 0xbfe4eaa606db24c1u},
      {4.71238898038469, 0xbff0000000000000u, 0xbcaa79394c9e8a0au},
      {6.25, 0xbfa0fcddc3f512bcu, 0x3feffb7d58a8f975u},
      {6.283185307179586, 0xbcb1a62633145c07u, 0x3ff0000000000000u},
      {10.0, 0xbfe1689ef5f34f52u, 0xbfead9ac890c6b1fu},
      {-1.57, 0xbfefffff55c67bb1u, 0x3f4a181296fadbfbu},
      {-6.2, 0x3fb54558dbbecd1du, 0x3fefe3ac4079a9ceu},
      {100.0, 0xbfe03425b78c4db8u, 0x3feb981dbf665fdfu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(trig::sin(c.x)), c.sin) << "sin(" << c.x << ")";
    EXPECT_EQ(bits(trig::cos(c.x)), c.cos) << "cos(" << c.x << ")";
  }
}

// FNV-1a over whole 64-bit words: sin then cos of each argument.
TEST(Trig, SweepHashMatchesTheReference) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 200000; ++i) {
    const double x = (i - 100000) * 0.0001234567;
    for (double v : {trig::sin(x), trig::cos(x)}) h = (h ^ bits(v)) * 1099511628211ull;
  }
  EXPECT_EQ(h, 0xb267c731def7b864ull);
}

}  // namespace
}  // namespace varleto
