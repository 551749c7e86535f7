// Twenty thousand ticks of random play, with the rules of the game state
// checked after every tick. Longer runs: the varleto_soak program.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/soak.h"

namespace varleto::testing {
namespace {

TEST(Soak, RandomPlayKeepsTheGameStateWithinItsRules) {
  std::string error;
  const soak::Figures fig = soak::run(20000, 20261218, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(fig.ticks, 20000u);
  EXPECT_GT(fig.games, 1u) << "games were played to their end and started again";
  for (int state = 0; state < 8; ++state)
    EXPECT_GT(fig.presses[state], 10u) << "every state is pressed and released, state " << state;
}

}  // namespace
}  // namespace varleto::testing
