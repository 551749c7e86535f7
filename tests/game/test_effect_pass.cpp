// The pass over the effects in play: hit boxes that must overlap, not just
// touch; shots breaking meteors into smaller ones; which boxes a shot sees in
// the slots before and after its own; spin, wrap-around, collecting bonus
// objects, and the ship blown up once however many meteors hit it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/play_helpers.h"

namespace varleto::testing {
namespace {

// A game just started, with no stars (so no random draws before the pass)
// and an empty pool; the ship rests in the centre, invulnerable for a while.
void emptyField(PlayGame& g) {
  g.start();
  g.tick();
  g.clearEffects();
  g.clearStars();
}

TEfeito& shot(PlayGame& g, int slot, double x, double y, double direcao = 0) {
  TEfeito& e = g.place(slot, kTiroEfeito, x, y);
  e.velocidade = 20;
  e.direcao = direcao;
  return e;
}

TEST(EffectPass, BoxesThatOnlyTouchDoNotCollide) {
  // Ship (400, 300), box 375..425 x 280..320; large meteor box +-25 x +-15.
  const struct {
    double dx, dy;
    bool hit;
  } shipRows[] = {
      {50, 0, false}, {49, 0, true}, {-50, 0, false}, {-49, 0, true},
      {0, 35, false}, {0, 34, true}, {0, -35, false}, {0, -34, true},
  };
  for (const auto& row : shipRows) {
    PlayGame g;
    emptyField(g);
    g.f().invulneravel = 0;
    g.place(1, kMeteoroGrande, 400 + row.dx, 300 + row.dy);
    g.tick();
    EXPECT_EQ(g.f().contamorte != 0, row.hit) << "ship, meteor at +" << row.dx << ", +" << row.dy;
  }
  // Shot box +-4 against a large meteor at (200, 200).
  const struct {
    double dx, dy;
    bool hit;
  } shotRows[] = {
      {29, 0, false}, {28, 0, true}, {-29, 0, false}, {-28, 0, true},
      {0, 19, false}, {0, 18, true}, {0, -19, false}, {0, -18, true},
  };
  for (const auto& row : shotRows) {
    PlayGame g;
    emptyField(g);
    g.place(1, kMeteoroGrande, 200, 200);
    shot(g, 2, 200 + row.dx, 200 + row.dy);
    const std::vector<uint8_t> waves = g.tick();
    EXPECT_EQ(g.f().pontos, row.hit ? 5u : 0u) << "shot at +" << row.dx << ", +" << row.dy;
    EXPECT_EQ(waves.size(), row.hit ? 1u : 0u);
    EXPECT_EQ(g.f().efeitos[1].tipo, row.hit ? kMeteoroMedio : kMeteoroGrande);
  }
}

TEST(EffectPass, AShotOverTwoMeteorsBreaksBoth) {
  PlayGame g;
  emptyField(g);
  g.place(1, kMeteoroMedio, 200, 200);
  g.place(2, kMeteoroMedio, 210, 200);
  shot(g, 3, 205, 200);
  EXPECT_EQ(g.tick(), (std::vector<uint8_t>{kSomPedraQuebrando, kSomPedraQuebrando}));
  EXPECT_EQ(g.f().pontos, 10u);
  EXPECT_EQ(g.count(kTiroEfeito), 0) << "the shot ends with its hits";
  EXPECT_EQ(g.count(kMeteoroMedio), 0);
  EXPECT_EQ(g.count(kMeteoroPequeno), 4);
  EXPECT_EQ(g.count(kExplosao), 2);
}

// A seed whose first Random(30) is 0 (want) or not.
uint64_t seedWithFirstDrawOf30(bool zero) {
  for (uint64_t s = 1;; ++s) {
    Rng r;
    r.seed(s);
    if ((r.Random(30) == 0) == zero) return s;
  }
}

// The meteor rests in slot 5 with slots 1 to 4 free and the shot in slot 6:
// the explosion takes slot 1 and the fragments the next free ones, all below
// the shot, so after the tick they are where they were made.
TEST(EffectPass, ABrokenMeteorLeavesItsFragmentsAroundIt) {
  const struct {
    const char* what;
    Tipo meteoro;
    bool bonusDraw;  // for the small meteor: Random(30) gives 0
    std::vector<std::pair<double, double>> fragments;
    uint8_t fragmentKind;
  } rows[] = {
      {"large", kMeteoroGrande, false, {{90, 200}, {110, 200}, {100, 190}}, kMeteoroMedio},
      {"medium", kMeteoroMedio, false, {{95, 200}, {105, 200}}, kMeteoroPequeno},
      {"small, no luck", kMeteoroPequeno, false, {}, kObjeto},
      {"small, a bonus object", kMeteoroPequeno, true, {{100, 200}}, kObjeto},
  };
  for (const auto& row : rows) {
    PlayGame g;
    emptyField(g);
    g.place(5, row.meteoro, 100, 200);
    shot(g, 6, 104, 203);
    if (row.meteoro == kMeteoroPequeno) g.f().rng.seed(seedWithFirstDrawOf30(row.bonusDraw));
    EXPECT_EQ(g.tick(), std::vector<uint8_t>{kSomPedraQuebrando}) << row.what;
    EXPECT_EQ(g.f().pontos, 5u) << row.what;
    const TEfeito& boom = g.f().efeitos[1];
    EXPECT_EQ(boom.tipo, kExplosao) << row.what;
    EXPECT_EQ(boom.x, 124) << "the explosion is at the shot, after its motion";
    EXPECT_EQ(boom.y, 203);
    EXPECT_EQ(g.f().efeitos[5].tipo, 0) << row.what << ": the meteor is gone";
    std::vector<std::pair<double, double>> made;
    for (int i = 2; i <= 5; ++i) {
      const TEfeito& e = g.f().efeitos[i];
      if (e.tipo == kLivre) continue;
      EXPECT_EQ(e.tipo, row.fragmentKind) << row.what << ", slot " << i;
      made.emplace_back(e.x, e.y);
    }
    EXPECT_EQ(made, row.fragments) << row.what;
    if (row.bonusDraw) {
      const uint8_t imagem = g.f().efeitos[2].imagem;
      EXPECT_TRUE(imagem >= 9 && imagem <= 13) << int(imagem);
    }
  }
}

TEST(EffectPass, WithThePoolFullABrokenLargeMeteorMakesOneMediumAndNoExplosion) {
  PlayGame g;
  emptyField(g);
  g.place(1, kMeteoroGrande, 100, 200);
  shot(g, 2, 104, 203);
  for (int i = 3; i <= kMaxEfeitos; ++i) g.place(i, kExplosao, 700, 500, 5);
  EXPECT_EQ(g.tick(), std::vector<uint8_t>{kSomPedraQuebrando});
  EXPECT_EQ(g.f().pontos, 5u);
  EXPECT_EQ(g.count(kMeteoroMedio), 1);
  EXPECT_EQ(g.f().efeitos[1].tipo, kMeteoroMedio);
  EXPECT_EQ(g.f().efeitos[1].x, 90);
  EXPECT_EQ(g.f().efeitos[1].y, 200);
  EXPECT_EQ(g.count(kExplosao), 298);
  EXPECT_EQ(g.f().efeitos[2].tipo, 0) << "the shot is gone";
}

// Z fires a pair from the ship at rest in the centre, heading up; a far,
// resting meteor in slot 1 keeps the phase from ending.
void fireAPair(PlayGame& g) {
  emptyField(g);
  g.place(1, kMeteoroGrande, 700, 550);
  g.tick(kZ);
  ASSERT_EQ(g.f().efeitos[2].tipo, kTiroEfeito);
  ASSERT_EQ(g.f().efeitos[3].tipo, kTiroEfeito);
}

TEST(EffectPass, AShotShowsTheBulletFor19TicksAndTheSplinterInIts20th) {
  PlayGame g;
  fireAPair(g);
  for (int t = 1; t <= 20; ++t) {
    g.tick();
    const TEfeito& e = g.f().efeitos[2];
    EXPECT_EQ(e.imagem, t < 20 ? 0 : 1) << "tick " << t;
    EXPECT_EQ(e.tipo, t < 20 ? kTiroEfeito : 0) << "tick " << t;
  }
}

// In its last tick a shot gets no new box: it still hits with the box of the
// place it was at in the tick before.
TEST(EffectPass, InItsLastTickAShotHitsWithTheBoxOfItsPreviousPlace) {
  const struct {
    const char* where;
    bool hit;
  } rows[] = {{"on the previous box", true}, {"on the shot itself", false}};
  for (const auto& row : rows) {
    PlayGame g;
    fireAPair(g);
    g.ticks(19);
    const TEfeito& s = g.f().efeitos[2];
    ASSERT_EQ(s.idade, 19);
    const double boxX = (s.area.esquerda + s.area.direita) / 2.0;
    const double boxY = (s.area.topo + s.area.baixo) / 2.0;
    ASSERT_GE(std::fabs(boxY - s.y), 19) << "the two places are apart";
    const double x = row.hit ? boxX : std::round(s.x);
    const double y = row.hit ? boxY : std::round(s.y);
    g.place(1, kMeteoroPequeno, x, y);
    const std::vector<uint8_t> waves = g.tick();
    EXPECT_EQ(g.f().pontos, row.hit ? 5u : 0u) << row.where;
    EXPECT_EQ(waves, row.hit ? std::vector<uint8_t>{kSomPedraQuebrando} : std::vector<uint8_t>{})
        << row.where;
  }
}

// A meteor moving right by 3 a tick: its box of the tick before (175..225)
// overlaps the shot's box (169..177), its box of this tick (178..228) does
// not. A shot in a lower slot than the meteor still sees the old box.
TEST(EffectPass, AShotSeesTheBoxesOfMeteorsInLaterSlotsFromTheTickBefore) {
  const struct {
    int shotSlot, meteorSlot;
    bool hit;
  } rows[] = {{1, 2, true}, {2, 1, false}};
  for (const auto& row : rows) {
    PlayGame g;
    emptyField(g);
    TEfeito& m = g.place(row.meteorSlot, kMeteoroGrande, 200, 200);
    m.velocidade = 3;
    g.tick();
    ASSERT_EQ(g.f().efeitos[row.meteorSlot].x, 203);
    shot(g, row.shotSlot, 173, 200, std::acos(-1.0));  // flying away to the left
    g.tick();
    EXPECT_EQ(g.f().pontos, row.hit ? 5u : 0u) << "shot in slot " << row.shotSlot;
  }
}

// A large meteor in slot 1 broken by the shot in slot 2: the explosion takes
// slot 3 and the mediums slots 1, 4 and 5. Those above the shot are moved,
// boxed, counted and aged in this same pass; the one in slot 1 waits.
TEST(EffectPass, EffectsMadeIntoLaterSlotsRunInTheSamePass) {
  PlayGame g;
  emptyField(g);
  g.place(1, kMeteoroGrande, 100, 200);
  shot(g, 2, 104, 203);
  g.tick();
  const TEfeito& first = g.f().efeitos[1];
  EXPECT_EQ(first.tipo, kMeteoroMedio);
  EXPECT_EQ(first.x, 90);
  EXPECT_EQ(first.y, 200);
  EXPECT_EQ(first.idade, 0);
  EXPECT_EQ(g.f().efeitos[3].tipo, kExplosao);
  EXPECT_EQ(g.f().efeitos[3].idade, 1);
  const std::pair<double, double> made[] = {{110, 200}, {100, 190}};
  for (int k = 0; k < 2; ++k) {
    const TEfeito& m = g.f().efeitos[4 + k];
    ASSERT_EQ(m.tipo, kMeteoroMedio);
    EXPECT_NEAR(m.x, made[k].first + std::cos(m.direcao) * m.velocidade, 1e-9);
    EXPECT_NEAR(m.y, made[k].second - std::sin(m.direcao) * m.velocidade, 1e-9);
    EXPECT_EQ(m.area.esquerda, made[k].first - 15);
    EXPECT_EQ(m.area.topo, made[k].second - 12);
  }
  EXPECT_EQ(g.f().meteoros, 3) << "the large one, then the two mediums above the shot";
}

TEST(EffectPass, SpinWrapsAroundTheCircleWithTwoCornerCasesForPositiveSpin) {
  const struct {
    int8_t giro;
    uint8_t before, after;
  } rows[] = {
      {2, 0, 1},    {2, 1, 2},    {2, 2, 4},      {2, 100, 102}, {2, 252, 254}, {2, 253, 0},
      {2, 254, 1},  {5, 250, 0},  {5, 3, 7},      {0, 0, 0},     {0, 200, 200}, {-1, 0, 255},
      {-3, 1, 254}, {-3, 0, 253}, {-4, 255, 251}, {-5, 100, 95},
  };
  for (const auto& row : rows) {
    PlayGame g;
    emptyField(g);
    TEfeito& m = g.place(1, kMeteoroGrande, 100, 100);
    m.giro = row.giro;
    m.angulo = row.before;
    g.tick();
    EXPECT_EQ(g.f().efeitos[1].angulo, row.after)
        << "giro " << int(row.giro) << " from " << int(row.before);
  }
}

TEST(EffectPass, EffectsWrapThirtyPixelsPastTheEdges) {
  const struct {
    double x, y;
    uint8_t velocidade;
    double xAfter, yAfter;
  } rows[] = {
      {831, 100, 0, -30, 100}, {-31, 100, 0, 830, 100}, {830, 100, 0, 830, 100},
      {-30, 100, 0, -30, 100}, {100, 631, 0, 100, -30}, {100, -31, 0, 100, 630},
      {100, 630, 0, 100, 630}, {100, -30, 0, 100, -30}, {829, 100, 2, -30, 100},
  };
  for (const auto& row : rows) {
    PlayGame g;
    emptyField(g);
    g.place(1, kMeteoroGrande, row.x, row.y).velocidade = row.velocidade;
    g.tick();
    EXPECT_EQ(g.f().efeitos[1].x, row.xAfter) << row.x << ", " << row.y;
    EXPECT_EQ(g.f().efeitos[1].y, row.yAfter) << row.x << ", " << row.y;
  }
}

// A spinning top (300 points) resting on the ship.
TEST(EffectPass, BonusObjectsAreCollectedEvenWhileInvulnerableButNotWhileDying) {
  const struct {
    uint8_t invulneravel, contamorte;
    bool collected;
  } rows[] = {{0, 0, true}, {30, 0, true}, {0, 5, false}};
  for (const auto& row : rows) {
    PlayGame g;
    emptyField(g);
    g.place(2, kMeteoroGrande, 700, 550);
    g.place(1, kObjeto, 400, 300, 11);
    g.f().invulneravel = row.invulneravel;
    g.f().contamorte = row.contamorte;
    g.tick();
    const TEfeito& e = g.f().efeitos[1];
    if (!row.collected) {
      EXPECT_EQ(e.tipo, kObjeto);
      EXPECT_EQ(g.f().pontos, 0u);
      continue;
    }
    // The score pop-up takes the object's slot and is aged at once.
    EXPECT_EQ(g.f().pontos, 300u) << int(row.invulneravel);
    EXPECT_EQ(e.tipo, kPontuacao);
    EXPECT_EQ(e.mensagem.view(), "300");
    EXPECT_EQ(e.x, 390);
    EXPECT_EQ(e.y, 295);
    EXPECT_EQ(e.idade, 1);
    EXPECT_EQ(g.shown("300"), nullptr) << "made after the texts of this pass";
    int shownTicks = 0;
    while (g.f().efeitos[1].tipo == kPontuacao && shownTicks < 40) {
      g.tick();
      if (g.shown("300") != nullptr) {
        ++shownTicks;
        expectText(g, "300", 390, 295, 'c', 20, kVermelho);
      }
    }
    EXPECT_EQ(shownTicks, 29);
  }
}

TEST(EffectPass, TwoMeteorsOnTheShipBlowItUpOnce) {
  PlayGame g;
  emptyField(g);
  g.f().invulneravel = 0;
  g.place(1, kMeteoroGrande, 400, 300);
  g.place(2, kMeteoroMedio, 410, 300);
  EXPECT_EQ(g.tick(), std::vector<uint8_t>{kSomExplosao});
  EXPECT_EQ(g.count(kExplosao), 30);
  EXPECT_EQ(g.count(kCabeca) + g.count(kBraco) + g.count(kPerna), 5);
  EXPECT_EQ(g.f().contamorte, 2);
}

}  // namespace
}  // namespace varleto::testing
