// The effect pass looks only as far as the last slot in use, and that end
// moves up as the pass makes effects: what a shot breaks in the same pass
// is still there for it to break, in slots above the pool's old end.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/play_helpers.h"

namespace varleto::testing {
namespace {

// A large meteor in slot 1 under the shot in slot 2, nothing above. Breaking
// it puts the explosion into slot 3 and the mediums into slots 1, 4 and 5. A
// fresh medium keeps the hit box of its slot's last occupant until its own
// turn in the pass; when that old box in slot 4 lies on the shot, the shot's
// scan, going on from slot 3, breaks that medium too.
TEST(PoolEnd, AShotBreaksAFragmentMadeAboveThePoolsEndInTheSameScan) {
  const struct {
    bool staleBoxOnTheShot;
    uint32_t pontos;
    int mediums, smalls;
  } rows[] = {{true, 10, 2, 2}, {false, 5, 3, 0}};
  for (const auto& row : rows) {
    PlayGame g;
    g.start();
    g.tick();
    g.clearEffects();
    g.clearStars();
    for (int i = 3; i <= 10; ++i) g.f().efeitos[i].area = TArea{600, 620, 500, 520};
    g.place(1, kMeteoroGrande, 100, 200);
    TEfeito& s = g.place(2, kTiroEfeito, 104, 203);
    s.velocidade = 20;
    // The shot's box is 100..108 x 199..207.
    if (row.staleBoxOnTheShot) g.f().efeitos[4].area = TArea{95, 115, 195, 215};
    g.tick();
    EXPECT_EQ(g.f().pontos, row.pontos) << "stale box on the shot: " << row.staleBoxOnTheShot;
    EXPECT_EQ(g.count(kMeteoroMedio), row.mediums) << row.staleBoxOnTheShot;
    EXPECT_EQ(g.count(kMeteoroPequeno), row.smalls) << row.staleBoxOnTheShot;
  }
}

}  // namespace
}  // namespace varleto::testing
