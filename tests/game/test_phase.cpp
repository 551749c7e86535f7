// Setting up a phase: sound, sky, counters, the ship at rest in the centre,
// an empty pool and the phase's large meteors away from the ship.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_fixture.h"

namespace varleto::testing {
namespace {

using Draws = std::vector<uint32_t>;

// Fills the state with values a phase in full swing could leave.
void sujar(TForm1& f) {
  f.modo = kJogo;
  f.fase = 4;
  f.pisca = 13;
  f.contafase = 3;
  f.contamuitobem = 49;
  f.meteoros = 6;
  f.bonus = 370;
  f.contafimjogo = 0;
  f.navex = 12.5;
  f.navey = 590;
  f.navevx = -7;
  f.navevy = 3.5;
  f.naveangulo = 5.0;
  f.quadro = 2;
  f.invulneravel = 0;
  f.contamorte = 17;
  f.tiroanterior = true;
  f.pontos = 4321;
  f.recorde = 9000;
  f.vidas = 3;
  f.proximavida = 20000;
  for (int i = 1; i <= kMaxEfeitos; i += 3) f.efeitos[i].tipo = Tipo(1 + i % 10);
  for (int i = 1; i <= kMaxEstrelas; i += 2) {
    f.estrelas[i].ativa = 1;
    f.estrelas[i].velocidade = 12;
  }
}

struct Fase {
  uint8_t n;
  int meteoros;
  uint16_t bonus;
};

class CriaFase : public ::testing::TestWithParam<Fase> {};

TEST_P(CriaFase, LaysOutThePhaseAndLeavesTheRestAlone) {
  const Fase& c = GetParam();
  Game g(c.n);
  TForm1& f = g.f();
  sujar(f);
  g.devices.clearWaves();
  f.criafase(c.n);

  EXPECT_EQ(g.devices.waves(), std::vector<uint8_t>{kSomInicioDaFase});
  for (int i = 1; i <= kMaxEfeitos; ++i)
    EXPECT_EQ(f.efeitos[i].tipo, i <= c.meteoros ? kMeteoroGrande : 0) << "slot " << i;
  for (int i = 1; i <= kMaxEstrelas; ++i) {
    EXPECT_EQ(f.estrelas[i].ativa, 1) << "star " << i;
    EXPECT_EQ(f.estrelas[i].velocidade, 0) << "star " << i;
  }
  EXPECT_EQ(f.bonus, c.bonus);
  EXPECT_EQ(f.contafase, 80);
  EXPECT_EQ(f.contamuitobem, 0);
  EXPECT_EQ(f.pisca, 0);
  EXPECT_EQ(f.contamorte, 0);
  EXPECT_EQ(f.naveangulo, 1.57);
  EXPECT_EQ(f.navex, 400.0);
  EXPECT_EQ(f.navey, 300.0);
  EXPECT_EQ(f.navevx, 0.0);
  EXPECT_EQ(f.navevy, 0.0);
  EXPECT_EQ(f.invulneravel, 50);

  // What belongs to the callers stays as it was.
  EXPECT_EQ(f.modo, 2);
  EXPECT_EQ(f.fase, 4);
  EXPECT_EQ(f.meteoros, 6);
  EXPECT_EQ(f.contafimjogo, 0);
  EXPECT_EQ(f.quadro, 2);
  EXPECT_TRUE(f.tiroanterior);
  EXPECT_EQ(f.pontos, 4321u);
  EXPECT_EQ(f.recorde, 9000u);
  EXPECT_EQ(f.vidas, 3);
  EXPECT_EQ(f.proximavida, 20000u);
}

INSTANTIATE_TEST_SUITE_P(Phases, CriaFase,
                         ::testing::Values(Fase{1, 7, 1000}, Fase{2, 9, 1200}, Fase{10, 25, 2800},
                                           Fase{11, 27, 3000}),
                         [](const auto& info) { return "phase_" + std::to_string(info.param.n); });

TEST(CriaFase, NoMeteorStartsNearTheShip) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    Game g(seed);
    g.f().criafase(11);
    for (int i = 1; i <= 27; ++i) {
      const TEfeito& e = g.f().efeitos[i];
      EXPECT_FALSE(e.x > 150 && e.x < 650 && e.y > 50 && e.y < 550)
          << "seed " << seed << " slot " << i << " at " << e.x << "," << e.y;
    }
  }
}

// The generator is drawn by the 200 stars first, then for each meteor y,
// then x, then whatever the meteor's creation draws.
TEST(CriaFase, DrawsTheStarsFirstThenEachMeteorYThenX) {
  for (uint64_t seed : {1u, 8u, 500u}) {
    Game g(seed);
    TForm1& f = g.f();
    Rng r = f.rng;
    Draws d;
    f.rng.watch(&d);
    f.criafase(3);
    f.rng.watch(nullptr);

    const Draws estrela = {800, 600, 255, 255, 255, 2};
    ASSERT_GE(d.size(), kMaxEstrelas * estrela.size());
    for (size_t k = 0; k < 200 * estrela.size(); ++k) {
      ASSERT_EQ(d[k], estrela[k % estrela.size()]) << "draw " << k;
      r.Random(d[k]);
    }
    size_t k = 200 * estrela.size();
    int ficaram = 0;  // meteors left where the phase first put them
    for (int m = 1; m <= 11; ++m) {
      SCOPED_TRACE("meteor " + std::to_string(m));
      ASSERT_LE(k + 5, d.size());
      ASSERT_EQ(d[k], 600u);
      ASSERT_EQ(d[k + 1], 800u);
      const double y = r.Random(600);
      const double x = r.Random(800);
      k += 2;
      bool movido = false;
      double mx = x, my = y;
      while (d[k] == 800) {  // redrawn: too close to the ship
        ASSERT_EQ(d[k + 1], 600u);
        mx = r.Random(800);
        my = r.Random(600);
        k += 2;
        movido = true;
      }
      ASSERT_EQ((Draws{d[k], d[k + 1], d[k + 2]}), (Draws{126, 2, 5}));
      for (int j = 0; j < 3; ++j) r.Random(d[k + j]);
      k += 3;
      EXPECT_EQ(f.efeitos[m].x, mx);
      EXPECT_EQ(f.efeitos[m].y, my);
      ficaram += !movido;
    }
    EXPECT_EQ(k, d.size());
    EXPECT_GT(ficaram, 0);
  }
}

TEST(CriaFase, DuringTheDeathSequenceBringsTheShipBackWithoutTakingALife) {
  Game g(4);
  g.start();
  TForm1& f = g.f();
  g.ticks(60);
  f.contamorte = 30;
  f.invulneravel = 0;
  f.navex = 100;
  f.navey = 100;
  const uint8_t vidas = f.vidas;
  f.criafase(f.fase);
  EXPECT_EQ(f.contamorte, 0);
  EXPECT_EQ(f.navex, 400.0);
  EXPECT_EQ(f.navey, 300.0);
  EXPECT_EQ(f.invulneravel, 50);
  g.ticks(40);  // longer than the rest of the death sequence
  EXPECT_EQ(f.contamorte, 0);
  EXPECT_EQ(f.vidas, vidas);
}

}  // namespace
}  // namespace varleto::testing
