// The star field: warp stars flying out of the centre, fixed stars, some of
// them twinkling, drawn where they are and then moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/game_fixture.h"

namespace varleto::testing {
namespace {

// Star slots are filled by hand through estrela() or by criaestrela(), then desenhaestrela() runs
// one pass at a time, and the tests look at the pixels it left and at the slot afterwards. Where
// chance is involved, a copy of the generator taken beforehand replays the draws, while a watch on
// the real one records the range asked for in each draw. Slots count from 1, and each case gets
// its own Game so that no star or generator state carries over.
constexpr Color kCorEstrela = rgb(10, 200, 30);

// The heading is compared byte by byte, so an untouched slot matches even if it holds a NaN, while
// 0.0 and -0.0 count as different.
bool iguais(const TEstrela& a, const TEstrela& b) {
  return a.x == b.x && a.y == b.y && std::memcmp(&a.direcao, &b.direcao, sizeof(double)) == 0 &&
         a.velocidade == b.velocidade && a.cor == b.cor && a.ativa == b.ativa &&
         a.cintila == b.cintila;
}

// Clears the frame, runs one pass of the star field, and returns the pixels
// it set.
std::vector<std::pair<int, int>> umapassada(Game& g) {
  Surface& s = g.surface;
  // With the frame at 0, every nonzero pixel comes from this pass; a star whose pixel value is 0
  // would go unnoticed.
  std::fill(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight, 0u);
  g.f().desenhaestrela();
  std::vector<std::pair<int, int>> out;
  // Scanned row by row, so expected lists must be ordered by y first, then x.
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x)
      if (s.at(x, y) != 0) out.emplace_back(x, y);
  return out;
}

using Pixels = std::vector<std::pair<int, int>>;

TEstrela estrela(int16_t x, int16_t y, double direcao, uint8_t velocidade, uint8_t cintila = 0) {
  TEstrela s;
  s.x = x;
  s.y = y;
  s.direcao = direcao;
  s.velocidade = velocidade;
  s.cor = kCorEstrela;
  s.ativa = 1;
  s.cintila = cintila;
  return s;
}

TEST(Estrelas, FullSkyCreatesNothingAndDrawsNoRandomNumber) {
  Game g(7);
  TForm1& f = g.f();
  for (int i = 0; i < kMaxEstrelas; ++i) f.criaestrela(2);
  ASSERT_EQ(g.activeStars(), 200);
  // A full copy of the slots, so that an overwritten star shows up as well as a wrongly counted
  // one.
  const auto antes = f.estrelas;
  std::vector<uint32_t> pedidos;
  f.rng.watch(&pedidos);
  for (uint8_t tipo : {1, 2}) f.criaestrela(tipo);
  // The watch points at a local vector, so it is taken off before that vector goes away.
  f.rng.watch(nullptr);
  EXPECT_TRUE(pedidos.empty());
  for (int i = 1; i <= kMaxEstrelas; ++i)
    EXPECT_TRUE(iguais(f.estrelas[i], antes[i])) << "slot " << i;
}

TEST(Estrelas, WarpStarRightwardIsDrawnEveryTenPixelsAndFreedAtTheEdge) {
  Game g;
  g.f().estrelas[1] = estrela(400, 300, 0.0, 10);
  for (int x = 400; x <= 790; x += 10) {
    ASSERT_EQ(g.f().estrelas[1].ativa, 1) << "before the pass at x " << x;
    EXPECT_EQ(umapassada(g), (Pixels{{x, 300}}));
    EXPECT_EQ(g.surface.at(x, 300), pixelFromColor(kCorEstrela));
  }
  // The pass that drew it at 790 moved it to 800 and freed it there.
  EXPECT_EQ(g.f().estrelas[1].ativa, 0);
  // Freeing clears ativa but leaves the position of the last step in the slot.
  EXPECT_EQ(g.f().estrelas[1].x, 800);
  EXPECT_TRUE(umapassada(g).empty());
}

struct Passo {
  double direcao;
  uint8_t velocidade;
  int dx, dy;
};

// The y axis points down, so the sine is subtracted: heading 3.10 at speed 14 gives cos x 14 =
// -13.99, a step of -14, and sin x 14 = 0.58, which rounds to 1 and moves the star up by one.
TEST(Estrelas, StepIsRoundedPerAxis) {
  const Passo casos[] = {
      {0.0, 10, 10, 0},
      {1.55, 10, 0, -10},  // cos 1.55 x 10 = 0.208 gives no x step
      {3.10, 14, -14, -1},
      {4.70, 12, 0, 12},
  };
  for (const Passo& c : casos) {
    Game g;
    g.f().estrelas[1] = estrela(400, 300, c.direcao, c.velocidade);
    umapassada(g);
    EXPECT_EQ(g.f().estrelas[1].x, 400 + c.dx) << c.direcao;
    EXPECT_EQ(g.f().estrelas[1].y, 300 + c.dy) << c.direcao;
  }
}

// Speed 0 keeps the star in place, so it is the position itself that frees it: a coordinate of 0
// already counts as outside, while 1 and the last pixel, 799 by 599, stay.
TEST(Estrelas, FixedStarOnTheEdgeIsDrawnOnceAndFreedInTheSamePass) {
  struct Caso {
    int16_t x, y;
    bool fica;
  };
  const Caso casos[] = {
      {0, 100, false}, {100, 0, false}, {0, 0, false}, {1, 1, true}, {799, 599, true}};
  for (const Caso& c : casos) {
    Game g;
    g.f().estrelas[1] = estrela(c.x, c.y, 2.0, 0);
    EXPECT_EQ(umapassada(g), (Pixels{{c.x, c.y}})) << c.x << "," << c.y;
    EXPECT_EQ(g.f().estrelas[1].ativa, c.fica ? 1 : 0) << c.x << "," << c.y;
    EXPECT_EQ(umapassada(g).size(), c.fica ? 1u : 0u) << c.x << "," << c.y;
  }
}

TEST(Estrelas, TwinklingStarIsMissingWhenItsDrawIsZero) {
  Game g(11);
  TForm1& f = g.f();
  f.estrelas[1] = estrela(100, 100, 0.0, 0, 1);
  f.estrelas[2] = estrela(200, 200, 0.0, 0, 0);
  // Copied before the watch is attached, and advanced once per pass to stay in step with the real
  // generator.
  Rng replay = f.rng;
  std::vector<uint32_t> pedidos;
  f.rng.watch(&pedidos);
  int faltou = 0;
  for (int t = 0; t < 60; ++t) {
    pedidos.clear();
    const Pixels px = umapassada(g);
    // One draw of Random(5) per pass, for the twinkling star only.
    ASSERT_EQ(pedidos, std::vector<uint32_t>{5});
    const bool aparece = replay.Random(5) != 0;
    faltou += !aparece;
    Pixels esperado;
    if (aparece) esperado.emplace_back(100, 100);
    // The steady star comes second because its row is lower on the surface.
    esperado.emplace_back(200, 200);
    EXPECT_EQ(px, esperado) << "pass " << t;
  }
  f.rng.watch(nullptr);
  // One draw in five is zero, so about 12 of the 60 passes should lack the star; the limits leave
  // wide room around that.
  EXPECT_GT(faltou, 3);
  EXPECT_LT(faltou, 30);
}

TEST(Estrelas, TwoHundredFixedStarsFillTheSlotsInOrderAboutHalfTwinkling) {
  for (uint64_t seed : {1u, 2u, 3u, 99u}) {
    Game g(seed);
    TForm1& f = g.f();
    // Leaves a speed and a twinkle flag behind in each slot before freeing it. A creation that
    // failed to reset them would show speed 12, or 200 twinkling stars.
    for (int i = 1; i <= kMaxEstrelas; ++i) f.estrelas[i] = estrela(5, 5, 1.0, 12, 1);
    for (int i = 1; i <= kMaxEstrelas; ++i) f.estrelas[i].ativa = 0;
    int cintilam = 0;
    for (int k = 1; k <= kMaxEstrelas; ++k) {
      f.criaestrela(2);
      EXPECT_EQ(f.estrelas[k].ativa, 1) << k;
      // Slot 200 is the last one, so there is no next slot to look at.
      if (k < kMaxEstrelas) {
        EXPECT_EQ(f.estrelas[k + 1].ativa, 0) << k;
      }
      const TEstrela& s = f.estrelas[k];
      EXPECT_EQ(s.velocidade, 0);
      EXPECT_TRUE(s.x >= 0 && s.x < 800 && s.y >= 0 && s.y < 600) << s.x << "," << s.y;
      cintilam += s.cintila;
    }
    // With an even chance the mean is 100 and the standard deviation about 7, so 70 and 130 lie
    // some four deviations away.
    EXPECT_GT(cintilam, 70) << seed;
    EXPECT_LT(cintilam, 130) << seed;
  }
}

// The draws of one creation, replayed on a copy of the generator: warp
// stars take a direction, a speed and a colour whose first draw is blue;
// fixed stars a place, a colour and the twinkle.
TEST(Estrelas, CreationDrawsInOrderAndTheColourStartsWithBlue) {
  for (uint64_t seed : {5u, 42u, 1234u}) {
    Game g(seed);
    TForm1& f = g.f();
    // The largest heading a draw can give is 125 x 0.05 = 6.25, so a leftover 9.0 cannot pass for
    // a new one.
    f.estrelas[1].direcao = 9.0;  // left behind by an earlier star

    Rng r = f.rng;
    std::vector<uint32_t> pedidos;
    f.rng.watch(&pedidos);
    f.criaestrela(1);
    EXPECT_EQ(pedidos, (std::vector<uint32_t>{126, 5, 255, 255, 255})) << seed;
    const TEstrela& w = f.estrelas[1];
    EXPECT_EQ(w.x, 400);
    EXPECT_EQ(w.y, 300);
    EXPECT_EQ(w.direcao, r.Random(126) * 0.05);
    EXPECT_EQ(w.velocidade, r.Random(5) + 10);
    {
      // Drawn into named variables because declarators run left to right, whereas the order of
      // calls inside the arguments of rgb() is not fixed.
      const uint32_t azul = r.Random(255), verde = r.Random(255), vermelho = r.Random(255);
      EXPECT_EQ(w.cor, rgb(uint8_t(vermelho), uint8_t(verde), uint8_t(azul)));
    }
    EXPECT_EQ(w.cintila, 0);

    // Emptied so that the next list holds the fixed star's draws alone; r carries on from where
    // the warp star left it.
    pedidos.clear();
    f.criaestrela(2);
    EXPECT_EQ(pedidos, (std::vector<uint32_t>{800, 600, 255, 255, 255, 2})) << seed;
    const TEstrela& p = f.estrelas[2];
    EXPECT_EQ(p.x, int16_t(r.Random(800)));
    EXPECT_EQ(p.y, int16_t(r.Random(600)));
    EXPECT_EQ(p.velocidade, 0);
    {
      const uint32_t azul = r.Random(255), verde = r.Random(255), vermelho = r.Random(255);
      EXPECT_EQ(p.cor, rgb(uint8_t(vermelho), uint8_t(verde), uint8_t(azul)));
    }
    // A draw of 0 means twinkling, the reverse of using the number itself as the flag.
    EXPECT_EQ(p.cintila, r.Random(2) == 0 ? 1 : 0);
    f.rng.watch(nullptr);
  }
}

}  // namespace
}  // namespace varleto::testing
