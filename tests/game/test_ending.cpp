// The ending, reached the game's own way: the tenth phase is cleared on its
// 50th meteor-free tick, and the flight to Mars starts in that same tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "game/rounding.h"
#include "tests/support/recording_text.h"

namespace varleto::testing {
namespace {

// A game in its tenth phase with no meteor left, 49 meteor-free ticks
// before the ending; zeroScore also takes away the phase bonus.
struct Final : TextGame {
  explicit Final(bool zeroScore = false) : TextGame(9) {
    tick(InputStates::kButton1);
    TForm1& g = f();
    g.fase = 10;
    g.criafase(10);
    for (int i = 1; i <= kMaxEfeitos; ++i) g.efeitos[i].tipo = kLivre;
    if (zeroScore) {
      g.pontos = 0;
      g.bonus = 0;
    }
    for (int t = 0; t < 49; ++t) tick();
  }

  // The tick in which the tenth phase is cleared and the ending begins.
  std::vector<uint8_t> entra() {
    leituras = devices.reads();
    return tick();
  }

  // Runs ticks until the next one is stage-2 tick c.
  void ateEtapa2(uint16_t c) {
    for (int t = 0; t < 2000 && !(f().etapafinal == 2 && f().contafinal == c); ++t) tick();
    ASSERT_EQ(f().etapafinal, 2);
    ASSERT_EQ(f().contafinal, c);
  }

  // Whether the frame shows a picture there: the flat pictures are all grey,
  // the sky tile dark, the stars single pixels of other colours.
  bool plano(int x, int y) const { return surface.at(x, y) == 0x00808080u; }

  // Where the hero's picture lands in the tick about to run.
  int heroiDesenhado() { return f().heroix - f().heroidesloc; }

  uint64_t leituras = 0;
};

TEST(Final, TenthPhaseClearedOnItsFiftiethMeteorFreeTickStartsTheEnding) {
  Final g;
  TForm1& f = g.f();
  ASSERT_EQ(f.modo, 2);
  ASSERT_EQ(f.contamuitobem, 49);
  EXPECT_EQ(f.pontos, 2800u);  // the bonus of phase 10, paid on the 20th tick

  EXPECT_EQ(g.entra(), std::vector<uint8_t>{kSomInicioDaFase});
  EXPECT_EQ(f.modo, 3);
  EXPECT_EQ(f.fase, 11);
  // criafase(11) ran in full before the ending took over, unseen.
  int meteoros = 0;
  for (int i = 1; i <= kMaxEfeitos; ++i) meteoros += f.efeitos[i].tipo == kMeteoroGrande;
  EXPECT_EQ(meteoros, 27);
  EXPECT_EQ(f.bonus, 3000);
  // The ending's first tick ran too: the ship drawn at full size at
  // (-50, 400), then moved 5 down and slowed to the clamp.
  EXPECT_EQ(f.etapafinal, 1);
  EXPECT_EQ(f.contafinal, 1);
  EXPECT_EQ(f.navex, -50.0);
  EXPECT_EQ(f.navey, 405.0);
  EXPECT_EQ(f.navevx, 0.1);
  EXPECT_EQ(f.navevy, 3.0);
  EXPECT_DOUBLE_EQ(f.escala, 0.998);
  EXPECT_EQ(f.pisca, 1);
  EXPECT_EQ(g.devices.reads(), g.leituras + 1);  // play's read only
  // Its frame: Nave01 at 59 x 79 from (-50, 400), so columns 0 to 8 of
  // rows 400 to 478 show.
  for (int y = 399; y <= 479; ++y)
    for (int x = 0; x <= 9; ++x)
      EXPECT_EQ(g.plano(x, y), x <= 8 && y >= 400 && y <= 478) << x << "," << y;
}

TEST(Final, FlightThenLandingThenTheHeroFollowTheirTimeline) {
  Final g;
  TForm1& f = g.f();
  g.entra();

  // Stage 1, after 100 of its ticks: circling the target, shrunk to 0.8.
  for (int t = 1; t < 100; ++t) g.tick();
  EXPECT_EQ(f.contafinal, 100);
  EXPECT_NEAR(f.navex, 203.5, 0.05);
  EXPECT_NEAR(f.navey, 291.0, 0.05);
  EXPECT_EQ(f.navevx, 3.0);
  EXPECT_EQ(f.navevy, -3.0);
  EXPECT_NEAR(f.escala, 0.8, 1e-9);

  // Stage 1 ends with its tick 500, which also runs stage 2's first tick.
  while (f.contafinal != 500) g.tick();
  ASSERT_EQ(f.etapafinal, 1);
  g.tick();
  EXPECT_EQ(f.etapafinal, 2);
  EXPECT_EQ(f.contafinal, 1);
  EXPECT_EQ(f.navex, 30.0);
  EXPECT_EQ(f.navey, -45.0);
  EXPECT_EQ(f.heroix, 60);
  EXPECT_EQ(f.quadro, 0);

  // The hero, as stage-2 tick c is about to draw him: picture and place.
  struct Heroi {
    uint16_t c;
    uint8_t quadro;
    int x;
  };
  const Heroi heroi[] = {
      {180, 0, 60},  {190, 1, 60},  {200, 0, 120}, {210, 2, 130}, {305, 0, 435}, {310, 0, 435},
      {311, 3, 415}, {324, 3, 415}, {325, 3, 415}, {326, 4, 415}, {351, 5, 415}, {481, 6, 415},
      {560, 6, 415}, {561, 7, 415}, {580, 7, 415}, {581, 8, 415}, {600, 8, 415}, {601, 7, 415},
  };
  const Heroi* proximo = heroi;
  for (uint16_t c = 1; c <= 699; ++c) {
    g.ateEtapa2(c);
    SCOPED_TRACE("stage-2 tick " + std::to_string(c));
    ASSERT_EQ(f.navex, 30.0);
    // Landed: the top at 365.25 from tick 151 until the ship rises after
    // 402, drawn at 365 from tick 150.
    if (c >= 151 && c <= 402) {
      ASSERT_NEAR(f.navey, 365.25, 1e-9);
    }
    if (c >= 150 && c <= 402) {
      ASSERT_EQ(roundHalfEven(f.navey), 365.0);
    }
    if (c == 403) {
      EXPECT_LT(f.navey, 365.25);
    }
    if (c == 180) {
      EXPECT_EQ(f.pisca, 1);  // untouched since the ending began
    }
    if (proximo != std::end(heroi) && proximo->c == c) {
      EXPECT_EQ(f.quadro, proximo->quadro);
      EXPECT_EQ(g.heroiDesenhado(), proximo->x);
      // And the frame: the picture's row 10 spans exactly its width there.
      const int x = proximo->x, w = g.catalogue.varleto[proximo->quadro].w;
      g.tick();
      EXPECT_TRUE(g.plano(x, 330));
      EXPECT_FALSE(g.plano(x - 1, 330));
      EXPECT_TRUE(g.plano(x + w - 1, 330));
      EXPECT_FALSE(g.plano(x + w, 330));
      // The flag, 76 wide at (480, 360), from tick 325.
      EXPECT_EQ(g.plano(555, 365), c >= 325);
      EXPECT_FALSE(g.plano(556, 365));
      ++proximo;
    }
  }
  EXPECT_EQ(proximo, std::end(heroi));
  EXPECT_LT(f.navey, -200.0);  // the ship has flown off the top

  // The last 20 ticks repeat: 699 is followed by 680, and each pass through
  // 680 toggles the dance.
  for (int volta = 0; volta < 3; ++volta) {
    g.tick();  // tick 699
    ASSERT_EQ(f.contafinal, 680);
    const uint8_t antes = f.quadro;
    g.tick();  // tick 680
    EXPECT_EQ(f.quadro, antes == 7 ? 8 : 7);
    for (int t = 681; t < 699; ++t) {
      g.tick();
      ASSERT_EQ(f.quadro, antes == 7 ? 8 : 7) << t;
    }
    ASSERT_EQ(f.contafinal, 699);
  }
  EXPECT_EQ(f.etapafinal, 2);
  EXPECT_EQ(f.modo, 3);
}

TEST(Final, FimAndTheBlinkingScoreReadNoInput) {
  Final g(true);
  TForm1& f = g.f();
  g.entra();
  const uint64_t leituras = g.devices.reads();
  const bool tiro = f.tiroanterior;
  // Nothing held in the ending counts: Z is held all along.
  while (!(f.etapafinal == 2 && f.contafinal == 649)) ASSERT_TRUE(g.tick(kZ).empty());
  g.tick(kZ);
  EXPECT_TRUE(g.text.drawn.empty()) << "tick 649 draws no text";

  const auto fim = shadowed(400 - 45, 150, "FIM", 60, kBranco);           // 90 wide
  const auto placar = shadowed(400 - 90, 250, "PONTOS  0", 40, kBranco);  // 180 wide
  int com = 0, sem = 0;
  for (int t = 0; t < 200; ++t) {
    const uint8_t pisca = f.pisca;
    const uint16_t c = f.contafinal;
    ASSERT_TRUE(g.tick(kZ).empty());
    std::vector<DrawnText> esperado = fim;
    if (pisca < 30) esperado.insert(esperado.end(), placar.begin(), placar.end());
    EXPECT_EQ(g.text.drawn, esperado) << "tick " << c << " pisca " << int(pisca);
    if (c >= 680) (pisca < 30 ? com : sem)++;
  }
  EXPECT_GT(com, 0);
  EXPECT_GT(sem, 0);
  EXPECT_EQ(g.devices.reads(), leituras);
  EXPECT_EQ(f.tiroanterior, tiro);
}

}  // namespace
}  // namespace varleto::testing
