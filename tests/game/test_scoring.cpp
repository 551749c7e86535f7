// Around the ship and the meteors: the score and record texts, extra lives,
// the lives icons, the phase bonus and its countdown, the phase banner, and
// clearing a phase on to the next one and, after the tenth, to the ending.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/play_helpers.h"

namespace varleto::testing {
namespace {

constexpr uint8_t kCatorzeVidas =
    InputStates::kButton2 | InputStates::kButton3 | InputStates::kButton4;

// A resting medium meteor in slot 1 and a shot over it in slot 2: the next
// tick scores one hit of 5 points. Nothing else is in play.
void oneHitReady(PlayGame& g) {
  g.clearEffects();
  g.clearStars();
  g.place(1, kMeteoroMedio, 200, 200);
  TEfeito& s = g.place(2, kTiroEfeito, 200, 200);
  s.velocidade = 20;
  g.place(3, kMeteoroGrande, 700, 550);  // keeps the phase going
}

TEST(Scoring, TheTextsOfAPlayTick) {
  PlayGame g;
  g.start();
  g.tick();
  expectText(g, "PONTOS 0 ", 10, 10, '-', 20, kVerde);
  expectText(g, "RECORDE 5000 ", 400, 10, '-', 20, kVerde);
  expectText(g, "BONUS  1000", 400, 578, 'c', 18, kBranco);
  int coloured = 0;
  for (const auto& c : g.text.drawn) coloured += c.color != kPreto;
  EXPECT_EQ(coloured, 3) << "nothing else is written in this tick";
}

TEST(Scoring, AnExtraLifeAtEachTenThousand) {
  const struct {
    uint32_t before;
    bool life;
  } rows[] = {{9990, false}, {9995, true}, {10500, true}};
  for (const auto& row : rows) {
    PlayGame g;
    g.start();
    g.f().pontos = row.before;
    oneHitReady(g);
    const std::vector<uint8_t> waves = g.tick();
    EXPECT_EQ(g.f().pontos, row.before + 5);
    EXPECT_EQ(g.f().vidas, row.life ? 3 : 2) << row.before;
    EXPECT_EQ(g.f().proximavida, row.life ? 20000u : 10000u) << row.before;
    EXPECT_EQ(waves, row.life ? (std::vector<uint8_t>{kSomPedraQuebrando, kSomGanhandoVidas})
                              : std::vector<uint8_t>{kSomPedraQuebrando})
        << row.before;
  }
}

TEST(Scoring, AScorePastTwoMarksGetsOneLifePerTick) {
  PlayGame g;
  g.start();
  g.f().pontos = 20000;
  const uint8_t vidas = g.f().vidas;
  for (int t = 1; t <= 3; ++t) {
    const std::vector<uint8_t> waves = g.tick();
    const bool life = t <= 2;
    EXPECT_EQ(waves, life ? std::vector<uint8_t>{kSomGanhandoVidas} : std::vector<uint8_t>{});
    EXPECT_EQ(g.f().vidas, vidas + (t <= 2 ? t : 2)) << "tick " << t;
  }
  EXPECT_EQ(g.f().proximavida, 30000u);
}

TEST(Scoring, ALifeEarnedWhileDyingBringsTheShipBack) {
  PlayGame g;
  g.start();
  g.f().vidas = 0;
  g.f().pontos = 9995;
  oneHitReady(g);
  g.f().invulneravel = 0;
  g.place(4, kMeteoroGrande, g.f().navex, g.f().navey);
  g.tick();  // the hit on the meteor and on the ship, in one pass
  EXPECT_EQ(g.f().contamorte, 2);
  EXPECT_EQ(g.f().vidas, 1);
  g.ticks(58);
  EXPECT_EQ(g.f().contamorte, 0);
  EXPECT_EQ(g.f().vidas, 0);
  EXPECT_EQ(g.f().contafimjogo, 0) << "not the end of the game";
}

TEST(Scoring, TheRecordFollowsAHigherScoreAndItsTextATickLater) {
  PlayGame g;
  g.start();
  g.f().pontos = 5000;
  g.tick();
  EXPECT_EQ(g.f().recorde, 5000u) << "an equal score is the record already";
  oneHitReady(g);
  g.tick();
  EXPECT_EQ(g.f().recorde, 5005u);
  EXPECT_NE(g.shown("PONTOS 5005 "), nullptr);
  EXPECT_NE(g.shown("RECORDE 5000 "), nullptr);
  g.tick();
  EXPECT_NE(g.shown("RECORDE 5005 "), nullptr);
}

// Phase 1 with its seven meteors never broken (no shot is fired) and the
// ship never hit: the test renews its invulnerability before every tick.
TEST(Scoring, ThePhaseBonusFallsByTenEvery21TicksDownToNothing) {
  PlayGame g;
  g.start();
  ASSERT_EQ(g.f().bonus, 1000);
  std::vector<int> steps;  // ticks counted from the new game as tick 1
  for (int t = 2; t <= 2200; ++t) {
    g.f().invulneravel = 50;
    const uint16_t before = g.f().bonus;
    g.tick();
    ASSERT_GT(g.f().meteoros, 0);
    if (g.f().bonus != before) {
      ASSERT_EQ(g.f().bonus, before - 10) << "tick " << t;
      steps.push_back(t);
    }
  }
  ASSERT_EQ(steps.size(), 100u);
  EXPECT_EQ(steps.front(), 10);
  for (size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k] - steps[k - 1], 21) << k;
  EXPECT_EQ(steps.back() - steps.front(), 2079);
  EXPECT_EQ(g.f().bonus, 0);
}

// Ticks 2 to 19 of a new game hold one tick (the 10th) where the countdown
// may step. It steps while meteors remain, dying or not; not without
// meteors. (Nor while the game is over: see the end of the game in the ship
// tests.)
TEST(Scoring, TheBonusCountsDownOnlyWhileMeteorsRemain) {
  const struct {
    const char* what;
    void (*setup)(PlayGame&);
    bool dying;
    uint16_t after;
  } rows[] = {
      {"meteors left", [](PlayGame&) {}, false, 990},
      {"no meteors", [](PlayGame& g) { g.clearEffects(); }, false, 1000},
      {"ship dying",
       [](PlayGame& g) {
         g.f().invulneravel = 0;
         g.place(1, kMeteoroGrande, 400, 300);
       },
       true, 990},
  };
  for (const auto& row : rows) {
    PlayGame g;
    g.start();
    row.setup(g);
    g.ticks(18);
    EXPECT_EQ(g.f().bonus, row.after) << row.what;
    EXPECT_EQ(g.f().contamorte != 0, row.dying) << row.what;
  }
}

TEST(Scoring, ThePhaseBannerShowsFromThe11thTickAfterTheStartFor69Ticks) {
  PlayGame g;
  g.start();
  for (int t = 1; t <= 90; ++t) {
    g.f().invulneravel = 50;
    g.tick();
    const bool banner = t >= 11 && t <= 79;
    EXPECT_EQ(g.shown("FASE 1") != nullptr, banner) << t << " ticks after the start";
    if (banner) expectText(g, "FASE 1", 400, 400, 'c', 25, kBranco);
  }
}

// The last meteor gone: "MUITO BEM" on every tick without meteors, the
// bonus paid on the 20th (the score text shows it a tick later), phase 2 set
// up on the 50th with its nine meteors.
TEST(Scoring, ClearingAPhasePaysTheBonusAndSetsUpTheNext) {
  PlayGame g;
  g.start();
  g.clearEffects();
  for (int t = 1; t <= 51; ++t) {
    const std::vector<uint8_t> waves = g.tick();
    if (t <= 50) expectText(g, "MUITO BEM", 400, 400, 'c', 30, kBranco);
    if (t == 51) {
      EXPECT_EQ(g.shown("MUITO BEM"), nullptr);
    }
    EXPECT_EQ(g.f().pontos, t < 20 ? 0u : 1000u) << "tick " << t;
    if (t == 20) {
      EXPECT_NE(g.shown("PONTOS 0 "), nullptr);
    }
    if (t == 21) {
      EXPECT_NE(g.shown("PONTOS 1000 "), nullptr);
    }
    if (t == 49) {
      EXPECT_EQ(g.f().contamuitobem, 49);
    }
    if (t < 50) {
      EXPECT_EQ(g.f().fase, 1) << "tick " << t;
      EXPECT_TRUE(waves.empty()) << "tick " << t;
    }
    if (t == 50) {
      EXPECT_EQ(waves, std::vector<uint8_t>{kSomInicioDaFase});
      EXPECT_EQ(g.f().fase, 2);
      EXPECT_EQ(g.count(kMeteoroGrande), 9);
      EXPECT_EQ(g.f().bonus, 1200);
      EXPECT_EQ(g.f().contamuitobem, 0);
    }
  }
}

TEST(Scoring, ClearingTheTenthPhaseStartsTheEndingInTheSameTick) {
  PlayGame g;
  g.start();
  g.f().fase = 10;
  g.clearEffects();
  g.ticks(49);
  EXPECT_EQ(g.f().modo, 2);
  EXPECT_EQ(g.tick(), std::vector<uint8_t>{kSomInicioDaFase});
  EXPECT_EQ(g.f().fase, 11);
  EXPECT_EQ(g.f().modo, 3);
  EXPECT_EQ(g.f().contafinal, 1) << "the ending has run its first tick";
}

TEST(Scoring, APhaseSetUpWhileTheShipIsDyingBringsItBackWithoutLosingALife) {
  PlayGame g;
  g.start();
  g.clearEffects();
  g.f().invulneravel = 0;
  g.place(1, kMeteoroGrande, 400, 300);
  g.tick();
  ASSERT_EQ(g.f().contamorte, 2);
  g.f().efeitos[1].tipo = kLivre;  // as if shots in flight had broken it
  g.ticks(50);
  EXPECT_EQ(g.f().fase, 2);
  EXPECT_EQ(g.f().contamorte, 0);
  EXPECT_EQ(g.f().vidas, 2);
  EXPECT_EQ(g.f().invulneravel, 50);
}

// Fourteen lives: one icon each, 55 pixels apart from x = 10, the last at
// x = 725.
TEST(Scoring, OneIconPerLifeInReserve) {
  // Drawing is what is tested here: a surface that draws no pictures fails.
  ASSERT_TRUE(surfaceDrawsPictures()) << "the frame surface does not draw pictures";
  PlayGame g;
  constexpr uint32_t kIcon = 0x00C000C0u;
  Picture& vidas = g.catalogue.icones[kVidas];
  vidas.px.assign(vidas.px.size(), kIcon);
  g.start(kCatorzeVidas);
  ASSERT_EQ(g.f().vidas, 14);
  g.clearStars();
  g.tick();
  for (int i = 0; i < 14; ++i) {
    const int x = i * 55 + 10;
    EXPECT_EQ(g.surface.at(x, 35), kIcon) << "icon " << i;
    EXPECT_EQ(g.surface.at(x + 53, 35 + 64), kIcon) << "icon " << i;
    EXPECT_NE(g.surface.at(x + 54, 40), kIcon) << "gap after icon " << i;
    EXPECT_NE(g.surface.at(x, 34), kIcon) << "above icon " << i;
  }
  EXPECT_NE(g.surface.at(14 * 55 + 10 + 5, 40), kIcon) << "no fifteenth icon";
}

}  // namespace
}  // namespace varleto::testing
