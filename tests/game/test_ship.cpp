// The player's ship: twin shots on each new press of Z, turning, thrust,
// braking and the wrap-around at the edges, and what the player sees when a
// meteor hits it: the ship blowing apart, the new ship in the centre, or the
// end of the game.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/rounding.h"
#include "tests/support/play_helpers.h"

namespace varleto::testing {
namespace {

// Shots created by this tick's firing step are still at age 0 after it.
int newShots(PlayGame& g) {
  int n = 0;
  for (int i = 1; i <= kMaxEfeitos; ++i)
    n += g.f().efeitos[i].tipo == kTiroEfeito && g.f().efeitos[i].idade == 0;
  return n;
}

bool played(const std::vector<uint8_t>& waves, uint8_t wave) {
  for (uint8_t w : waves)
    if (w == wave) return true;
  return false;
}

// A game just started, Z released again, with an empty sky and no effects:
// the ship at rest in the centre, still invulnerable.
void inFlight(PlayGame& g) {
  g.start();
  g.tick();
  g.clearEffects();
  g.clearStars();
}

TEST(Firing, TheFirstTickOfANewGameFiresAPairBesideTheShip) {
  PlayGame g;
  EXPECT_EQ(g.start(), (std::vector<uint8_t>{kSomInicioDaFase, kSomTiro}));
  std::vector<std::pair<double, double>> shots;
  for (int i = 1; i <= kMaxEfeitos; ++i) {
    const TEfeito& e = g.f().efeitos[i];
    if (e.tipo == kTiroEfeito) {
      shots.emplace_back(e.x, e.y);
      EXPECT_EQ(e.direcao, 1.57);
    }
  }
  EXPECT_EQ(shots, (std::vector<std::pair<double, double>>{{415, 300}, {385, 300}}));
}

TEST(Firing, HoldingZFiresOncePerPress) {
  PlayGame g;
  g.start();
  // Each row is one tick: what is held, and whether a pair goes off.
  const struct {
    uint8_t held;
    bool fires;
  } script[] = {
      {kZ, false},     {kZ, false}, {0, false}, {kZ, true}, {kZ | kL, false}, {0, false},
      {kZ | kU, true}, {kZ, false}, {0, false}, {0, false}, {kZ, true},       {kZ | kD, false},
  };
  int t = 1;
  for (const auto& row : script) {
    ++t;
    const std::vector<uint8_t> waves = g.tick(row.held);
    EXPECT_EQ(played(waves, kSomTiro), row.fires) << "tick " << t;
    EXPECT_EQ(newShots(g), row.fires ? 2 : 0) << "tick " << t;
  }
}

// Puts a meteor at rest right on the ship once it can be hit.
void meteorOnShip(PlayGame& g) {
  g.f().invulneravel = 0;
  g.place(1, kMeteoroGrande, g.f().navex, g.f().navey);
}

TEST(Firing, NothingWhileDyingAndAButtonHeldThroughTheRespawnNeedsANewPress) {
  PlayGame g;
  inFlight(g);
  meteorOnShip(g);
  // The hit tick is tick 1; Z is pressed and released all through the death.
  for (int t = 1; t <= 50; ++t) {
    const std::vector<uint8_t> waves = g.tick(t % 2 ? kZ : 0);
    ASSERT_NE(g.f().contamorte, 0) << "tick " << t;
    EXPECT_FALSE(played(waves, kSomTiro)) << "tick " << t;
    EXPECT_EQ(newShots(g), 0) << "tick " << t;
  }
  // Held from tick 51 through the respawn in tick 59 and after it.
  for (int t = 51; t <= 65; ++t) {
    EXPECT_FALSE(played(g.tick(kZ), kSomTiro)) << "tick " << t;
    EXPECT_EQ(g.f().contamorte, t < 59 ? t + 1 : 0) << "tick " << t;
  }
  g.tick();
  EXPECT_EQ(g.tick(kZ), std::vector<uint8_t>{kSomTiro});
  EXPECT_EQ(newShots(g), 2);
}

TEST(Ship, BrakingTakesOneOffEachTickAndNeverQuiteStopsAFraction) {
  const struct {
    double start;
    double after[4];
  } rows[] = {
      {3, {2, 1, 0, 0}},           {-3, {-2, -1, 0, 0}},
      {0.5, {0.5, 0.5, 0.5, 0.5}}, {-0.5, {0.5, 0.5, 0.5, 0.5}},
      {2.5, {1.5, 0.5, 0.5, 0.5}}, {-2.5, {-1.5, -0.5, 0.5, 0.5}},
      {0, {0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    PlayGame g;
    inFlight(g);
    g.f().navevx = row.start;
    g.f().navevy = row.start;
    for (int t = 0; t < 4; ++t) {
      g.tick(kD);
      EXPECT_EQ(g.f().navevx, row.after[t]) << "from " << row.start << ", tick " << t + 1;
      EXPECT_EQ(g.f().navevy, row.after[t]) << "from " << row.start << ", tick " << t + 1;
      EXPECT_EQ(g.f().quadro, 1);
    }
  }
}

TEST(Ship, TurningKeepsTheHeadingWithinAFullTurnOf628) {
  const struct {
    double start;
    uint8_t held;
    double after;
  } rows[] = {
      {6.25, kL, 0.07}, {0.05, kR, 6.23}, {1.0, kL | kR, 1.0}, {1.0, kL, 1.1},
      {1.0, kR, 0.9},   {6.28, kL, 0.1},  {0.0, kR, 6.18},     {3.0, 0, 3.0},
  };
  for (const auto& row : rows) {
    PlayGame g;
    inFlight(g);
    g.f().naveangulo = row.start;
    g.tick(row.held);
    EXPECT_NEAR(g.f().naveangulo, row.after, 1e-9) << "from " << row.start;
  }
}

TEST(Ship, ThrustPushesAlongTheHeadingUpToFifteenAndBrakeWinsTheFlame) {
  const double pi = std::acos(-1.0);
  const struct {
    const char* what;
    double heading, vx, vy;
    uint8_t held;
    double vxAfter, vyAfter;
    uint8_t quadro;
  } rows[] = {
      {"right", 0, 0, 0, kU, 1, 0, 2},
      {"up", 1.57, 0, 0, kU, std::cos(1.57), -std::sin(1.57), 2},
      {"limit right", 0, 14.5, 0, kU, 15, 0, 2},
      {"limit left", pi, -14.5, 0, kU, -15, -std::sin(pi), 2},
      {"limit up", pi / 2, 0, -14.5, kU, std::cos(pi / 2), -15, 2},
      {"limit down", 3 * pi / 2, 0, 14.5, kU, std::cos(3 * pi / 2), 15, 2},
      {"no limit without thrust", 0, 15.5, -15.5, 0, 15.5, -15.5, 1},
      // Thrust, then brake: 1 is subtracted from the small positive x and
      // added back; y goes from about -1 to about 0.
      {"up and down", 1.57, 0, 0, kU | kD, std::cos(1.57), -std::sin(1.57) + 1, 1},
  };
  for (const auto& row : rows) {
    PlayGame g;
    inFlight(g);
    g.f().naveangulo = row.heading;
    g.f().navevx = row.vx;
    g.f().navevy = row.vy;
    g.tick(row.held);
    EXPECT_NEAR(g.f().navevx, row.vxAfter, 1e-12) << row.what;
    EXPECT_NEAR(g.f().navevy, row.vyAfter, 1e-12) << row.what;
    EXPECT_EQ(g.f().quadro, row.quadro) << row.what;
  }
}

TEST(Ship, FliesThirtyPixelsPastAnEdgeAndComesInAtTheOtherSide) {
  const struct {
    double x, y, xAfter, yAfter;
  } rows[] = {
      {830, 300, 830, 300},   {830.5, 300, -30, 300}, {-30, 300, -30, 300},
      {-30.5, 300, 830, 300}, {400, 630, 400, 630},   {400, 630.5, 400, -30},
      {400, -30, 400, -30},   {400, -30.5, 400, 630}, {831, 631, -30, -30},
  };
  for (const auto& row : rows) {
    PlayGame g;
    inFlight(g);
    g.f().navex = row.x;
    g.f().navey = row.y;
    g.tick();
    EXPECT_EQ(g.f().navex, row.xAfter) << row.x << ", " << row.y;
    EXPECT_EQ(g.f().navey, row.yAfter) << row.x << ", " << row.y;
  }
}

TEST(Ship, MovesByItsVelocityAndCarriesItAcrossTheEdge) {
  PlayGame g;
  inFlight(g);
  g.f().navex = 820;
  g.f().navevx = 7;
  g.f().navevy = -2;
  g.tick();
  EXPECT_EQ(g.f().navex, 827);
  EXPECT_EQ(g.f().navey, 298);
  g.tick();
  EXPECT_EQ(g.f().navex, -30);  // 834 is past the edge
  EXPECT_EQ(g.f().navevx, 7);
  g.tick();
  EXPECT_EQ(g.f().navex, -23);
}

// The ship picture turned to the heading: the frame must show exactly what
// the surface draws for that angle. The ship's picture gets a marked nose so
// that a half turn shows.
TEST(Ship, PictureIsTurnedToTheHeading) {
  // Drawing is what is tested here: a surface that draws no pictures fails.
  ASSERT_TRUE(surfaceDrawsPictures()) << "the frame surface does not draw pictures";
  const struct {
    double heading;
    int angle;
  } rows[] = {{0, 64}, {1.57, 0}, {3.14, -63}, {6.28, -191}, {0.8, 32}};
  for (const auto& row : rows) {
    PlayGame g;
    Picture& nave = g.catalogue.icones[kNave01];
    for (int x = 0; x < nave.w; ++x) nave.px[size_t(x)] = 0x00FF0000u;  // a red nose row
    inFlight(g);
    g.f().vidas = 0;
    g.f().invulneravel = 0;
    g.f().naveangulo = row.heading;
    g.tick();

    auto expected = [&](int angle) {
      Surface s;
      for (int c = 0; c <= 15; ++c)
        for (int r = 0; r <= 11; ++r) s.draw(g.catalogue.icones[kEspaco], 50 * c, 50 * r);
      s.drawRotate(nave, 400, 300, 59, 79, 0.5, 0.5, angle);
      return std::vector<uint32_t>(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight);
    };
    const std::vector<uint32_t> frame(g.surface.pixels(),
                                      g.surface.pixels() + kSurfaceWidth * kSurfaceHeight);
    ASSERT_NE(expected(row.angle), expected(row.angle + 1));
    EXPECT_EQ(frame, expected(row.angle)) << "heading " << row.heading;
  }
}

// What the player sees of the ship, tick by tick, through the blinking of a
// new game, a hit, the death and the blinking new ship: the ship's picture
// and the lives icons are painted in colours of their own.
TEST(Ship, BlinksWhileInvulnerableAndIsHiddenWhileDying) {
  // Drawing is what is tested here: a surface that draws no pictures fails.
  ASSERT_TRUE(surfaceDrawsPictures()) << "the frame surface does not draw pictures";
  constexpr uint32_t kShip = 0x0000FF00u;
  constexpr uint32_t kIcon = 0x00C000C0u;
  PlayGame g;
  for (int q : {kNave01, kNave02}) {
    Picture& p = g.catalogue.icones[q];
    p.px.assign(p.px.size(), kShip);
  }
  Picture& icon = g.catalogue.icones[kVidas];
  icon.px.assign(icon.px.size(), kIcon);
  inFlight(g);
  g.place(2, kMeteoroGrande, 700, 550);  // keeps the phase going
  auto shipShows = [&] { return g.surface.at(400, 300) == kShip; };
  auto icons = [&] {
    return int(g.surface.at(10, 35) == kIcon) + int(g.surface.at(65, 35) == kIcon);
  };

  // Blinking: drawn on the ticks that start with an even blink counter.
  int shown = 0;
  while (g.f().invulneravel != 0) {
    const bool even = g.f().pisca % 2 == 0;
    g.tick();
    EXPECT_EQ(shipShows(), even) << "invulneravel " << int(g.f().invulneravel);
    shown += even;
  }
  EXPECT_GT(shown, 20);
  g.tick();
  EXPECT_TRUE(shipShows()) << "no longer invulnerable: drawn every tick";
  g.tick();
  EXPECT_TRUE(shipShows());
  EXPECT_EQ(icons(), 2);

  // Hit: hidden from the hit tick on; the icon goes in the respawn tick.
  g.place(1, kMeteoroGrande, 400, 300);
  for (int t = 1; t <= 59; ++t) {
    g.tick();
    EXPECT_FALSE(shipShows()) << "tick " << t;
    EXPECT_EQ(icons(), t < 59 ? 2 : 1) << "tick " << t;
  }
  for (int t = 60; t <= 80; ++t) {
    const bool even = g.f().pisca % 2 == 0;
    g.tick();
    EXPECT_EQ(shipShows(), even) << "tick " << t;
  }
}

// --- the ship destroyed ------------------------------------------------

TEST(ShipHit, BlowsApartIntoThirtyExplosionsAndTheFivePiecesOfTheHero) {
  PlayGame g(5);
  inFlight(g);
  // The ship sits still away from the centre; a meteor comes to rest on it.
  g.f().navex = 200;
  g.f().navey = 150;
  meteorOnShip(g);
  // With no stars and nothing else in play, the hit makes the first draws of
  // the tick: each explosion's x number, then its y number.
  Rng draws = g.f().rng;
  EXPECT_EQ(g.tick(), std::vector<uint8_t>{kSomExplosao});
  EXPECT_EQ(g.f().contamorte, 2);
  EXPECT_EQ(g.f().efeitos[1].tipo, kMeteoroGrande) << "the meteor flies on";

  // Explosions in slots 2 to 31, in the order made; the pass reaches them in
  // this same tick, so they are already a tick old.
  for (int k = 0; k < 30; ++k) {
    const TEfeito& e = g.f().efeitos[2 + k];
    ASSERT_EQ(e.tipo, kExplosao) << k;
    const double x = draws.Random(60) + 200 - 30;
    const double y = draws.Random(60) + 150 - 30;
    EXPECT_EQ(e.x, x) << k;
    EXPECT_EQ(e.y, y) << k;
    EXPECT_EQ(e.idade, 1) << k;
  }
  // Then head, two arms, two legs, made within 10 pixels of the ship and
  // flown one step already.
  const uint8_t pieces[5] = {kCabeca, kBraco, kBraco, kPerna, kPerna};
  for (int k = 0; k < 5; ++k) {
    const TEfeito& e = g.f().efeitos[32 + k];
    ASSERT_EQ(e.tipo, pieces[k]) << k;
    const double x = e.x - std::cos(e.direcao) * e.velocidade;
    const double y = e.y + std::sin(e.direcao) * e.velocidade;
    EXPECT_NEAR(x, draws.Random(20) + 190, 1e-9) << k;
    EXPECT_NEAR(y, draws.Random(20) + 140, 1e-9) << k;
    EXPECT_EQ(e.imagem, 15 + (pieces[k] - kCabeca)) << k;
    EXPECT_EQ(e.duracao, 50);
    draws.Random(126);  // the piece's direction,
    draws.Random(4);    // speed
    draws.Random(11);   // and spin
  }
  EXPECT_EQ(g.count(kExplosao), 30);
  EXPECT_EQ(g.count(kCabeca) + g.count(kBraco) + g.count(kPerna), 5);
}

TEST(ShipHit, TheNewShipIsInTheCentreInThe59thTickWithOneLifeFewer) {
  PlayGame g;
  inFlight(g);
  EXPECT_EQ(g.f().vidas, 2);
  g.f().navex = 200;
  g.f().navey = 150;
  g.f().naveangulo = 0.5;
  meteorOnShip(g);
  for (int t = 1; t <= 58; ++t) {
    g.tick(kU | kL);  // the dead ship neither moves nor turns
    ASSERT_EQ(g.f().contamorte, t + 1) << "tick " << t;
    ASSERT_EQ(g.f().vidas, 2) << "tick " << t;
    ASSERT_EQ(g.f().navex, 200);
    ASSERT_EQ(g.f().naveangulo, 0.5);
  }
  g.f().navevx = 3;
  g.tick();
  EXPECT_EQ(g.f().contamorte, 0);
  EXPECT_EQ(g.f().vidas, 1);
  EXPECT_EQ(g.f().navex, 400);
  EXPECT_EQ(g.f().navey, 300);
  EXPECT_EQ(g.f().naveangulo, 1.57);
  EXPECT_EQ(g.f().navevx, 0);
  EXPECT_EQ(g.f().navevy, 0);
  EXPECT_EQ(g.f().invulneravel, 49);
  EXPECT_EQ(g.f().contafimjogo, 0);
  EXPECT_EQ(g.f().modo, 2);
}

// With no life in reserve: "FIM DO JOGO" for 149 ticks, pulsing with the
// blink counter, then the title with the score cleared and the record kept.
// Z held through the end starts the next game one tick later without a shot.
TEST(ShipHit, WithNoLifeLeftTheGameEndsAndTheTitleComesBack) {
  for (bool holdZ : {false, true}) {
    SCOPED_TRACE(holdZ ? "Z held through the end" : "Z released");
    PlayGame g;
    inFlight(g);
    g.place(2, kMeteoroGrande, 700, 500);  // keeps the phase going
    g.f().vidas = 0;
    g.f().pontos = 7000;
    meteorOnShip(g);
    for (int t = 1; t <= 58; ++t) {
      g.tick();
      ASSERT_EQ(g.shown("FIM DO JOGO"), nullptr) << "tick " << t;
    }
    EXPECT_EQ(g.f().recorde, 7000u);
    const uint16_t bonus = g.f().bonus;
    for (int t = 59; t <= 207; ++t) {
      const uint8_t pisca = g.f().pisca;
      g.tick(holdZ && t >= 190 ? kZ : 0);
      const uint8_t v = uint8_t(255 - 3 * pisca);
      expectText(g, "FIM DO JOGO", 400, 300, 'c', 30, rgb(v, v, v));
      ASSERT_EQ(g.f().contamorte, 60) << "tick " << t;
      EXPECT_EQ(g.f().bonus, bonus) << "tick " << t;
      ASSERT_EQ(g.f().modo, t < 207 ? 2 : 1) << "tick " << t;
    }
    EXPECT_EQ(g.f().pontos, 0u);
    EXPECT_EQ(g.f().contafimjogo, 150);
    EXPECT_EQ(g.activeStars(), 0);

    const std::vector<uint8_t> waves = g.tick(holdZ ? kZ : 0);
    EXPECT_EQ(g.shown("FIM DO JOGO"), nullptr);
    EXPECT_NE(g.shown("PONTOS 0"), nullptr);
    EXPECT_NE(g.shown("RECORDE 7000"), nullptr);
    if (holdZ) {
      EXPECT_EQ(waves, std::vector<uint8_t>{kSomInicioDaFase}) << "a new game, no shot";
      EXPECT_EQ(g.f().modo, 2);
      EXPECT_EQ(g.count(kTiroEfeito), 0);
    } else {
      EXPECT_TRUE(waves.empty());
      EXPECT_EQ(g.f().modo, 1);
    }
    EXPECT_EQ(g.f().recorde, 7000u);
  }
}

}  // namespace
}  // namespace varleto::testing
