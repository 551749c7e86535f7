// The shadowed text routine and the four shapes on the frame surface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_text.h"

namespace varleto::testing {
namespace {

// Text goes to a recorder that returns preset widths and keeps what was drawn, so alignment is
// checked as exact positions without a real font. Shapes go to the frame surface and are read back
// as the list of pixels holding their colour. The expected text output comes from shadowed(),
// which covers the coloured copy together with its shadow.
constexpr Color kAzul = rgb(10, 20, 200);

struct Alinhado {
  // Becomes part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* caso;
  char alinhamento;
  int largura;  // measured width of the text
  int x;
  int esquerda;  // where the coloured copy starts
};

class Texto : public ::testing::TestWithParam<Alinhado> {};

// The width is preset for the exact string "ABC", so the call must use the same text. Centred at
// 400, a width of 101 halves to 50.5, rounds to 50 and starts at 350, while 103 halves to 51.5,
// rounds to 52 and starts at 348.
TEST_P(Texto, PlacesTheTextAndItsBlackShadowByAlignment) {
  const Alinhado& c = GetParam();
  TextGame g;
  g.text.widths["ABC"] = c.largura;
  g.f().texto(c.x, 150, "ABC", c.alinhamento, 60, kAzul);
  EXPECT_EQ(g.text.drawn, shadowed(c.esquerda, 150, "ABC", 60, kAzul));
}

INSTANTIATE_TEST_SUITE_P(Offsets, Texto,
                         ::testing::Values(
                             // Centred: half the width, rounded with halves to even.
                             Alinhado{"centred_101_wide", 'c', 101, 400, 350},
                             Alinhado{"centred_103_wide", 'c', 103, 400, 348},
                             Alinhado{"centred_5_wide", 'c', 5, 400, 398},
                             Alinhado{"centred_6_wide", 'c', 6, 400, 397},
                             Alinhado{"centred_7_wide", 'c', 7, 400, 396},
                             // Ending at x: the text covers x - width up to x - 1.
                             Alinhado{"ending_90_wide", 'e', 90, 500, 410},
                             // Anything else starts at x.
                             Alinhado{"dash", '-', 90, 500, 500},
                             Alinhado{"letter_x", 'x', 90, 500, 500},
                             Alinhado{"capital_C", 'C', 90, 500, 500}),
                         [](const auto& info) { return std::string(info.param.caso); });

// Black text is among the colours, so both copies are expected even when they look the same.
TEST(Texto, ShadowIsBlackWhateverTheColour) {
  for (Color cor : {rgb(0, 0, 0), rgb(255, 255, 255), rgb(255, 20, 20), rgb(50, 255, 50)}) {
    TextGame g;
    g.f().texto(10, 20, "PONTOS 5", '-', 20, cor);
    EXPECT_EQ(g.text.drawn, shadowed(10, 20, "PONTOS 5", 20, cor)) << std::hex << cor.value;
  }
}

// Each alignment is tried because each works out its start differently.
TEST(Texto, EmptyTextDrawsNothing) {
  for (char alinhamento : {'c', 'e', '-'}) {
    TextGame g;
    g.f().texto(400, 300, "", alinhamento, 20, kAzul);
    EXPECT_TRUE(g.text.drawn.empty()) << alinhamento;
  }
}

// --- shapes ---------------------------------------------------------------

constexpr Color kCor = rgb(200, 100, 50);

// The pixels of the surface that hold the shape colour.
std::vector<std::pair<int, int>> pintados(const Surface& s) {
  // The fixed scan order lets two results be compared directly with ==.
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x)
      if (s.at(x, y) == pixelFromColor(kCor)) out.emplace_back(x, y);
  return out;
}

// Swapping the two x values must give the same pixels. The right and bottom edges are exclusive,
// so 20 to 100 covers columns 20 to 99; the four corners belong to two sides each, which leaves
// 160 + 60 - 4 = 216 pixels.
TEST(Formas, RectangleOutlineEitherWayRoundInX) {
  TextGame a;
  a.f().retangulo(20, 50, 100, 80, kCor);
  TextGame b;
  b.f().retangulo(100, 50, 20, 80, kCor);
  const auto contorno = pintados(a.surface);
  // The border along the inside of 80 x 30 pixels.
  EXPECT_EQ(contorno.size(), size_t(2 * 80 + 2 * 30 - 4));
  // The outline has exactly 216 positions, so the count together with these two checks proves that
  // it has no gaps.
  for (auto [x, y] : contorno) {
    EXPECT_TRUE(x == 20 || x == 99 || y == 50 || y == 79) << x << "," << y;
    EXPECT_TRUE(x >= 20 && x <= 99 && y >= 50 && y <= 79) << x << "," << y;
  }
  EXPECT_EQ(pintados(b.surface), contorno);
}

// Unlike x, the y values are not put in order: a bottom above the top gives an empty shape.
TEST(Formas, RectangleUpsideDownDrawsNothing) {
  TextGame g;
  g.f().retangulo(20, 80, 100, 50, kCor);
  EXPECT_TRUE(pintados(g.surface).empty());
}

TEST(Formas, BarFillsWithExclusiveRightAndBottomEdges) {
  TextGame g;
  g.f().barra(0, 0, 10, 10, kCor);
  const auto cheio = pintados(g.surface);
  ASSERT_EQ(cheio.size(), 100u);
  // Scanned coordinates start at 0, so 100 different pixels below 10 on both axes must be the
  // whole square.
  for (auto [x, y] : cheio) EXPECT_TRUE(x < 10 && y < 10) << x << "," << y;

  // Equal left and right edges make a bar of zero width, although its height is 10.
  TextGame vazio;
  vazio.f().barra(10, 10, 10, 20, kCor);
  EXPECT_TRUE(pintados(vazio.surface).empty());
}

}  // namespace
}  // namespace varleto::testing
