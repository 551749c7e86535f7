/*
 * Pins the values a game holds before its first tick, the five stars that tick adds while the mode
 * stays 1, and the key codes for which FormKeyDown returns true or false.
 */
#include <gtest/gtest.h>

#include "tests/support/game_fixture.h"

namespace varleto::testing {
namespace {

TEST(Start, FirstTickHoldsTheStartValues) {
  Game g(3);
  TForm1& f = g.f();
  EXPECT_EQ(f.modo, 1);
  EXPECT_EQ(f.etapafinal, 1);
  EXPECT_EQ(f.contafinal, 0);
  EXPECT_EQ(f.recorde, 5000u);
  EXPECT_EQ(f.pontos, 0u);
  EXPECT_EQ(f.vidas, 0);
  EXPECT_EQ(f.fase, 0);
  EXPECT_EQ(g.activeStars(), 0);
  g.tick();
  EXPECT_EQ(g.activeStars(), 5);
  EXPECT_EQ(f.modo, 1);
}

TEST(Start, EscapeIsTheOnlyKeyThatEndsTheProgram) {
  Game g;
  EXPECT_TRUE(g.f().FormKeyDown(27));
  for (int key : {13, 32, 113, 90, 75}) EXPECT_FALSE(g.f().FormKeyDown(key)) << key;
}

}  // namespace
}  // namespace varleto::testing
