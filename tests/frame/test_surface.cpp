// The frame surface: pictures drawn plainly, stretched and turned, the shapes
// and glyph blending, with clipping at every edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/surface.h"

namespace varleto {
namespace {

constexpr uint32_t kBackground = 0x00102030u;
constexpr uint32_t kNose = 0x00FF0000u;
constexpr uint32_t kPen = 0x0000FF00u;
constexpr uint32_t kBrush = 0x000000FFu;

// Every pixel different and none white: (column, row) can be read back from
// the pixel value.
Picture numbered(int w, int h) {
  Picture pic;
  pic.w = w;
  pic.h = h;
  pic.px.resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      pic.px[size_t(r) * w + c] = uint32_t(r) << 12 | uint32_t(c) | 1u << 22;
  return pic;
}

uint32_t pixelOf(const Picture& pic, int c, int r) {
  return pic.px[size_t(r) * pic.w + c];
}

// A ship stored nose up: grey body, top row red, white all around the body.
Picture noseUp(int w, int h) {
  Picture pic = numbered(w, h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool body = c >= w / 4 && c < w - w / 4;
      pic.px[size_t(r) * w + c] = r == 0 ? kNose : body ? 0x00808080u : kTransparentPixel;
    }
  return pic;
}

// Surfaces are 1.9 MB: keep them on the heap.
std::unique_ptr<Surface> blank() {
  auto s = std::make_unique<Surface>();
  std::fill(s->pixels(), s->pixels() + kSurfaceWidth * kSurfaceHeight, kBackground);
  return s;
}

struct Box {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;  // inclusive
  int count = 0;
};

// Where pixels differ from the background (or equal `only` when given).
Box drawn(const Surface& s, uint32_t only = 0xFFFFFFFFu) {
  Box b;
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x) {
      const uint32_t p = s.at(x, y);
      if (only == 0xFFFFFFFFu ? p == kBackground : p != only) continue;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      ++b.count;
    }
  return b;
}

bool sameFrame(const Surface& a, const Surface& b) {
  return std::equal(a.pixels(), a.pixels() + kSurfaceWidth * kSurfaceHeight, b.pixels());
}

// ---------------------------------------------------------------- plain

struct PlainCase {
  int x, y;
  int visibleW, visibleH;
};

class SurfacePlain : public testing::TestWithParam<PlainCase> {};

TEST_P(SurfacePlain, ShowsExactlyTheVisiblePart) {
  const PlainCase& k = GetParam();
  const Picture pic = numbered(63, 43);
  auto s = blank();
  s->draw(pic, k.x, k.y);
  int count = 0;
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x) {
      const int64_t c = int64_t(x) - k.x, r = int64_t(y) - k.y;
      const bool inside = c >= 0 && c < pic.w && r >= 0 && r < pic.h;
      ASSERT_EQ(s->at(x, y), inside ? pixelOf(pic, int(c), int(r)) : kBackground) << x << "," << y;
      count += inside;
    }
  EXPECT_EQ(count, k.visibleW * k.visibleH);
}

INSTANTIATE_TEST_SUITE_P(Clipping, SurfacePlain,
                         testing::Values(PlainCase{-30, -30, 33, 13}, PlainCase{0, 0, 63, 43},
                                         PlainCase{780, 590, 20, 10}, PlainCase{-62, 100, 1, 43},
                                         PlainCase{100, 599, 63, 1}, PlainCase{-63, 0, 0, 0},
                                         PlainCase{800, 0, 0, 0}, PlainCase{0, 600, 0, 0},
                                         PlainCase{INT_MIN, INT_MAX, 0, 0},
                                         PlainCase{INT_MAX, INT_MIN, 0, 0}));

// ---------------------------------------------------------------- grid

// A grid of one picture is the picture drawn at each place in turn, column
// by column, whether it is laid as rows copied down (opaque tiles exactly
// the step's size) or tile by tile (everything else).
struct GridCase {
  const char* what;
  int w, h;
  bool transparent;
  int x, y, stepX, stepY, cols, rows;
};

void PrintTo(const GridCase& k, std::ostream* os) {
  *os << k.what;
}

class SurfaceGrid : public testing::TestWithParam<GridCase> {};

TEST_P(SurfaceGrid, IsEachTileDrawnInTurn) {
  const GridCase& k = GetParam();
  Picture pic = numbered(k.w, k.h);
  if (k.transparent)
    for (size_t i = 0; i < pic.px.size(); i += 3) pic.px[i] = kTransparentPixel;
  pic.transparent = k.transparent;
  auto grid = blank();
  auto each = blank();
  grid->drawGrid(pic, k.x, k.y, k.stepX, k.stepY, k.cols, k.rows);
  for (int c = 0; c < k.cols; ++c)
    for (int r = 0; r < k.rows; ++r) each->draw(pic, k.x + c * k.stepX, k.y + r * k.stepY);
  EXPECT_TRUE(sameFrame(*grid, *each)) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SurfaceGrid,
    testing::Values(
        GridCase{"the background", 50, 50, false, 0, 0, 50, 50, 16, 12},
        GridCase{"tiles not dividing the surface", 37, 23, false, 0, 0, 37, 23, 22, 27},
        GridCase{"hanging off every edge", 37, 23, false, -20, -11, 37, 23, 24, 28},
        GridCase{"one band of rows", 37, 23, false, -5, 590, 37, 23, 30, 3},
        GridCase{"narrower than the surface", 37, 23, false, 101, 57, 37, 23, 5, 9},
        GridCase{"a column clipped to a sliver", 37, 23, false, 790, -300, 37, 23, 1, 40},
        GridCase{"starting off the surface", 37, 23, false, -100, -100, 37, 23, 3, 3},
        GridCase{"wider than one tile, shorter than one", 37, 23, false, 10, -20, 37, 23, 4, 1},
        GridCase{"overlapping: later tiles on top", 50, 50, false, 3, 7, 40, 30, 9, 7},
        GridCase{"gaps between tiles", 20, 10, false, 3, 7, 31, 17, 9, 7},
        GridCase{"see-through tiles", 50, 50, true, 0, 0, 50, 50, 16, 12},
        GridCase{"no columns", 50, 50, false, 0, 0, 50, 50, 0, 12},
        GridCase{"no rows", 50, 50, false, 0, 0, 50, 50, 16, -1}),
    [](const testing::TestParamInfo<GridCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(SurfaceTransparency, WhiteIsLeftUndrawnUnlessThePictureIsOpaque) {
  Picture pic = numbered(10, 10);
  pic.px[3 * 10 + 4] = kTransparentPixel;
  pic.px[0] = 0x00FFFFFEu;  // almost white is a colour

  auto s = blank();
  s->draw(pic, 100, 100);
  EXPECT_EQ(s->at(104, 103), kBackground);
  EXPECT_EQ(s->at(100, 100), 0x00FFFFFEu);

  s = blank();
  s->stretchDraw(pic, 100, 100, 120, 120);
  EXPECT_EQ(s->at(108, 106), kBackground);
  EXPECT_EQ(s->at(109, 107), kBackground);

  s = blank();
  s->drawRotate(pic, 300, 300, 10, 10, 0.5, 0.5, 0);
  EXPECT_EQ(s->at(299, 298), kBackground);
  EXPECT_EQ(drawn(*s).count, 99);

  pic.transparent = false;  // the space tile
  s = blank();
  s->draw(pic, 100, 100);
  s->drawRotate(pic, 300, 300, 10, 10, 0.5, 0.5, 0);
  EXPECT_EQ(s->at(104, 103), kTransparentPixel);
  EXPECT_EQ(s->at(299, 298), kTransparentPixel);
}

// See-through rows of every length up to a few groups of four, white at
// scattered places, over a surface of all different pixels and clipped at
// either edge: each pixel is the picture's or, where white, the surface's.
TEST(SurfaceTransparency, EveryRowLengthKeepsExactlyTheWhitePixels) {
  const auto under = [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) | 1u; };
  for (int w = 1; w <= 19; ++w) {
    Picture pic = numbered(w, 3);
    for (size_t i = 0; i < pic.px.size(); ++i)
      if ((i * 7 + i / 5) % 3 == 0) pic.px[i] = kTransparentPixel;
    for (const int x : {0, 1, 2, 3, -1, -3, 800 - w + 2, 800 - w}) {
      auto s = blank();
      for (int y = 0; y < 6; ++y)
        for (int c = 0; c < kSurfaceWidth; ++c) s->pixels()[y * kSurfaceWidth + c] = under(c, y);
      s->draw(pic, x, 2);
      for (int y = 0; y < 6; ++y)
        for (int c = 0; c < kSurfaceWidth; ++c) {
          const bool inside = c >= x && c < x + w && y >= 2 && y < 5;
          const uint32_t p = inside ? pixelOf(pic, c - x, y - 2) : kTransparentPixel;
          ASSERT_EQ(s->at(c, y), p == kTransparentPixel ? under(c, y) : p)
              << "width " << w << " at " << x << ", pixel " << c << ", " << y;
        }
    }
  }
}

TEST(SurfacePictures, MissingOrShortPixelDataDrawsNothing) {
  Picture empty;
  Picture shortData = numbered(10, 10);
  shortData.px.resize(50);
  auto s = blank();
  for (const Picture* pic : {&empty, &shortData}) {
    s->draw(*pic, 10, 10);
    s->stretchDraw(*pic, 10, 10, 50, 50);
    s->drawRotate(*pic, 100, 100, 10, 10, 0.5, 0.5, 17);
  }
  EXPECT_EQ(drawn(*s).count, 0);
}

// ---------------------------------------------------------------- stretched

TEST(SurfaceStretch, EmptyOrInvertedRectanglesDrawNothing) {
  const Picture pic = numbered(63, 43);
  const int rects[][4] = {{100, 100, 100, 200},
                          {200, 100, 100, 200},
                          {100, 100, 200, 100},
                          {100, 200, 200, 100},
                          {INT_MAX, 0, INT_MIN, 10}};
  for (const auto& r : rects) {
    auto s = blank();
    s->stretchDraw(pic, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(drawn(*s).count, 0) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
  }
}

TEST(SurfaceStretch, OneToOneIsThePlainDrawing) {
  const Picture pic = numbered(63, 43);
  for (int x : {-40, 10, 770}) {
    auto a = blank(), b = blank();
    a->draw(pic, x, -5);
    b->stretchDraw(pic, x, -5, x + 63, -5 + 43);
    EXPECT_TRUE(sameFrame(*a, *b)) << x;
  }
}

TEST(SurfaceStretch, DoubleSizeRepeatsEachPixelTwiceEachWay) {
  const Picture pic = numbered(63, 43);
  for (int x : {200, -50}) {
    auto s = blank();
    s->stretchDraw(pic, x, 100, x + 126, 186);
    for (int y = 100; y < 186; ++y)
      for (int c = 0; c < 126; ++c)
        if (x + c >= 0) {
          ASSERT_EQ(s->at(x + c, y), pixelOf(pic, c / 2, (y - 100) / 2));
        }
    EXPECT_EQ(drawn(*s).count, (std::min(x + 126, 800) - std::max(x, 0)) * 86);
  }
}

TEST(SurfaceStretch, ShrinkingSamplesEvenly) {
  const Picture pic = numbered(60, 40);
  auto s = blank();
  s->stretchDraw(pic, 0, 0, 20, 10);  // a third across, a quarter down
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(s->at(x, y), pixelOf(pic, 3 * x + 1, 4 * y + 2));
  EXPECT_EQ(drawn(*s).count, 200);
}

// ---------------------------------------------------------------- rotated

// At angle 0 the rotated drawing is the plain drawing at
// (x - w / 2, y - h / 2), for odd and even sizes.
TEST(SurfaceRotate, AngleZeroIsThePlainDrawingAboutTheMiddle) {
  const int sizes[][2] = {{59, 79}, {63, 43}, {34, 32}, {22, 29}, {1, 1}, {2, 2}};
  for (const auto& sz : sizes) {
    const Picture pic = numbered(sz[0], sz[1]);
    for (int angle : {0, 256, -256}) {
      auto a = blank(), b = blank();
      a->draw(pic, 400 - sz[0] / 2, 300 - sz[1] / 2);
      b->drawRotate(pic, 400, 300, sz[0], sz[1], 0.5, 0.5, angle);
      EXPECT_TRUE(sameFrame(*a, *b)) << sz[0] << "x" << sz[1] << " angle " << angle;
    }
  }
}

TEST(SurfaceRotate, ShipExtentsAtAngleZero) {
  const Picture pic = numbered(59, 79);
  auto s = blank();
  s->drawRotate(pic, 400, 300, 59, 79, 0.5, 0.5, 0);
  const Box b = drawn(*s);
  EXPECT_EQ(b.x0, 371);
  EXPECT_EQ(b.x1, 429);
  EXPECT_EQ(b.y0, 261);
  EXPECT_EQ(b.y1, 339);
  EXPECT_EQ(b.count, 59 * 79);
}

// For odd sizes the quarter turns are exact rotations about the middle pixel.
TEST(SurfaceRotate, QuarterTurnsAreExactPixelRotations) {
  const Picture pic = numbered(59, 79);
  struct Turn {
    int angle;
    int (*col)(int a, int b);  // picture column shown at screen offset (a, b)
    int (*row)(int a, int b);
  };
  const Turn turns[] = {
      {64, [](int, int b) { return 29 + b; }, [](int a, int) { return 39 - a; }},
      {128, [](int a, int) { return 29 - a; }, [](int, int b) { return 39 - b; }},
      {192, [](int, int b) { return 29 - b; }, [](int a, int) { return 39 + a; }},
      {-64, [](int, int b) { return 29 - b; }, [](int a, int) { return 39 + a; }},
      {320, [](int, int b) { return 29 + b; }, [](int a, int) { return 39 - a; }},
  };
  for (const Turn& t : turns) {
    auto s = blank();
    s->drawRotate(pic, 400, 300, 59, 79, 0.5, 0.5, t.angle);
    int count = 0;
    for (int b = -60; b <= 60; ++b)
      for (int a = -60; a <= 60; ++a) {
        const int c = t.col(a, b), r = t.row(a, b);
        const bool inside = c >= 0 && c < 59 && r >= 0 && r < 79;
        ASSERT_EQ(s->at(400 + a, 300 + b), inside ? pixelOf(pic, c, r) : kBackground)
            << "angle " << t.angle << " at " << a << "," << b;
        count += inside;
      }
    EXPECT_EQ(count, 59 * 79);
    EXPECT_EQ(drawn(*s).count, 59 * 79);
  }
}

// Even and mixed sizes: a quarter turn still shows every picture pixel once.
TEST(SurfaceRotate, QuarterTurnsOfEvenSizesLoseNoPixel) {
  const int sizes[][2] = {{34, 32}, {22, 29}, {32, 50}, {18, 18}};
  for (const auto& sz : sizes) {
    const Picture pic = numbered(sz[0], sz[1]);
    for (int angle : {64, 128, 192}) {
      auto s = blank();
      s->drawRotate(pic, 400, 300, sz[0], sz[1], 0.5, 0.5, angle);
      std::vector<int> seen(pic.px.size(), 0);
      for (int y = 0; y < kSurfaceHeight; ++y)
        for (int x = 0; x < kSurfaceWidth; ++x)
          if (s->at(x, y) != kBackground)
            ++seen[(s->at(x, y) >> 12 & 0x3FF) * sz[0] + (s->at(x, y) & 0xFFF)];
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
          << sz[0] << "x" << sz[1] << " angle " << angle;
    }
  }
}

struct NoseCase {
  int angle;
  int dx, dy;  // where the nose points: sign of the nose's offset from the centre
};

class SurfaceRotateNose : public testing::TestWithParam<NoseCase> {};

TEST_P(SurfaceRotateNose, PointsWhereTheAngleSays) {
  const NoseCase& k = GetParam();
  const Picture pic = noseUp(59, 79);
  auto s = blank();
  s->drawRotate(pic, 400, 300, 59, 79, 0.5, 0.5, k.angle);
  const Box nose = drawn(*s, kNose);
  ASSERT_GT(nose.count, 20);
  const double nx = (nose.x0 + nose.x1) / 2.0 - 400, ny = (nose.y0 + nose.y1) / 2.0 - 300;
  const auto sign = [](double v) { return v > 5 ? 1 : v < -5 ? -1 : 0; };
  EXPECT_EQ(sign(nx), k.dx);
  EXPECT_EQ(sign(ny), k.dy);
  // The body is drawn, the white around it is not.
  EXPECT_NEAR(drawn(*s).count, 31 * 78 + 59, (31 * 78 + 59) * 0.04);
}

INSTANTIATE_TEST_SUITE_P(Angles, SurfaceRotateNose,
                         testing::Values(NoseCase{0, 0, -1}, NoseCase{64, 1, 0},
                                         NoseCase{-64, -1, 0}, NoseCase{192, -1, 0},
                                         NoseCase{128, 0, 1}, NoseCase{320, 1, 0},
                                         NoseCase{-192, 1, 0}, NoseCase{32, 1, -1},
                                         NoseCase{96, 1, 1}, NoseCase{-1000, 1, -1}));

TEST(SurfaceRotate, AnglesAreTakenModulo256) {
  const Picture pic = noseUp(59, 79);
  for (int angle : {1, 17, 64, 100, 200, 255}) {
    auto a = blank();
    a->drawRotate(pic, 400, 300, 59, 79, 0.5, 0.5, angle);
    for (int other : {angle + 256, angle - 256, angle + 256 * 1000, angle - 256 * 1000}) {
      auto b = blank();
      b->drawRotate(pic, 400, 300, 59, 79, 0.5, 0.5, other);
      EXPECT_TRUE(sameFrame(*a, *b)) << angle << " vs " << other;
    }
  }
}

// At every angle the turned picture covers about its own area, with no holes
// and nothing scattered.
TEST(SurfaceRotate, EveryAngleCoversThePictureArea) {
  const Picture pic = numbered(63, 43);
  for (int angle = 0; angle < 256; ++angle) {
    auto s = blank();
    s->drawRotate(pic, 400, 300, 63, 43, 0.5, 0.5, angle);
    const Box b = drawn(*s);
    EXPECT_NEAR(b.count, 63 * 43, 63 * 43 * 0.03) << "angle " << angle;
    const double r = std::hypot(63.0, 43.0) / 2 + 1;
    EXPECT_GE(b.x0, 400 - r);
    EXPECT_LE(b.x1, 400 + r);
    EXPECT_GE(b.y0, 300 - r);
    EXPECT_LE(b.y1, 300 + r);
    // Each row of the sprite is one unbroken run.
    for (int y = b.y0; y <= b.y1; ++y) {
      int runs = 0;
      for (int x = b.x0; x <= b.x1; ++x)
        runs += s->at(x, y) != kBackground && (x == b.x0 || s->at(x - 1, y) == kBackground);
      ASSERT_LE(runs, 1) << "angle " << angle << " row " << y;
    }
  }
}

// A sprite that leaves the surface keeps exactly the part that stays on it:
// the same sprite moved by a whole number of pixels is the same picture
// moved, cut at the edge.
TEST(SurfaceRotate, ClippingKeepsExactlyTheVisiblePart) {
  const Picture pic = numbered(63, 43);
  auto whole = blank(), cut = blank();
  const int shifts[][2] = {{-390, 0}, {390, 0}, {0, -290}, {0, 290}, {-385, -285}, {385, 285}};
  for (int angle = 0; angle < 256; angle += 5) {
    std::fill(whole->pixels(), whole->pixels() + kSurfaceWidth * kSurfaceHeight, kBackground);
    whole->drawRotate(pic, 400, 300, 63, 43, 0.5, 0.5, angle);
    for (const auto& sh : shifts) {
      std::fill(cut->pixels(), cut->pixels() + kSurfaceWidth * kSurfaceHeight, kBackground);
      cut->drawRotate(pic, 400 + sh[0], 300 + sh[1], 63, 43, 0.5, 0.5, angle);
      for (int y = 250; y < 350; ++y)
        for (int x = 350; x < 450; ++x) {
          const int cx = x + sh[0], cy = y + sh[1];
          if (cx < 0 || cy < 0 || cx >= kSurfaceWidth || cy >= kSurfaceHeight) continue;
          ASSERT_EQ(cut->at(cx, cy), whole->at(x, y))
              << "angle " << angle << " shift " << sh[0] << "," << sh[1];
        }
    }
  }
}

// Partly and far off the surface, at every angle and some odd sizes: no write
// outside the buffer (AddressSanitizer watches) and nothing drawn where the
// sprite cannot be.
TEST(SurfaceRotate, OffSurfacePositionsAtEveryAngleStayInBounds) {
  const Picture pic = numbered(63, 43);
  const int places[][2] = {{-10000, 5000},    {0, 0},         {799, 599},         {-20, 300},
                           {820, 300},        {400, -20},     {400, 620},         {-31, -21},
                           {831, 621},        {INT_MIN, 300}, {INT_MAX, INT_MAX}, {300, INT_MIN},
                           {-100000, -100000}};
  const int sizes[][2] = {{63, 43}, {1, 1}, {1, 400}, {1000, 3}, {2000, 1500}};
  auto s = blank();
  for (int angle = 0; angle < 256; ++angle)
    for (const auto& p : places)
      for (const auto& sz : sizes)
        if (sz[0] < 2000 || angle % 16 == 0)
          s->drawRotate(pic, p[0], p[1], sz[0], sz[1], 0.5, 0.5, angle);
  auto far = blank();
  for (int angle = 0; angle < 256; ++angle)
    far->drawRotate(pic, -10000, 5000, 63, 43, 0.5, 0.5, angle);
  EXPECT_EQ(drawn(*far).count, 0);
}

TEST(SurfaceRotate, ZeroOrNegativeSizesAndWildPivotsDrawNothing) {
  const Picture pic = numbered(63, 43);
  auto s = blank();
  s->drawRotate(pic, 400, 300, 0, 43, 0.5, 0.5, 0);
  s->drawRotate(pic, 400, 300, 63, 0, 0.5, 0.5, 10);
  s->drawRotate(pic, 400, 300, -63, 43, 0.5, 0.5, 20);
  s->drawRotate(pic, 400, 300, 63, 43, std::nan(""), 0.5, 30);
  s->drawRotate(pic, 400, 300, 63, 43, 0.5, INFINITY, 40);
  EXPECT_EQ(drawn(*s).count, 0);
}

TEST(SurfaceRotate, ScaledAtAngleZeroIsTheStretchedDrawing) {
  const Picture pic = numbered(63, 43);
  auto a = blank(), b = blank();
  a->stretchDraw(pic, 400 - 63, 300 - 43, 400 + 63, 300 + 43);
  b->drawRotate(pic, 400, 300, 126, 86, 0.5, 0.5, 0);
  EXPECT_TRUE(sameFrame(*a, *b));
}

TEST(SurfaceRotate, PivotAtTheCornerTurnsAboutTheCorner) {
  const Picture pic = numbered(20, 10);
  auto s = blank();
  s->drawRotate(pic, 400, 300, 20, 10, 0.0, 0.0, 64);  // top-left corner stays put
  const Box b = drawn(*s);
  EXPECT_EQ(b.count, 200);
  EXPECT_EQ(b.x1, 399);  // the picture now hangs down to the left of (400, 300)
  EXPECT_EQ(b.x0, 390);
  EXPECT_EQ(b.y0, 300);
  EXPECT_EQ(b.y1, 319);
  EXPECT_EQ(s->at(399, 300), pixelOf(pic, 0, 0));
}

// ---------------------------------------------------------------- shapes

TEST(SurfacePixel, IsClipped) {
  auto s = blank();
  const int points[][2] = {{-1, 0}, {0, -1}, {800, 0}, {0, 600}, {INT_MIN, INT_MAX}, {799, 599}};
  for (const auto& p : points) s->setPixel(p[0], p[1], kPen);
  EXPECT_EQ(drawn(*s).count, 1);
  EXPECT_EQ(s->at(799, 599), kPen);
}

struct RectCase {
  int l, t, r, b;
  int filled;  // fillRect
  int framed;  // frameRect
};

class SurfaceRects : public testing::TestWithParam<RectCase> {};

TEST_P(SurfaceRects, FillAndFrameCoverTheExpectedPixels) {
  const RectCase& k = GetParam();
  auto s = blank();
  s->fillRect(k.l, k.t, k.r, k.b, kBrush);
  EXPECT_EQ(drawn(*s).count, k.filled);
  s = blank();
  s->frameRect(k.l, k.t, k.r, k.b, kPen);
  const Box f = drawn(*s);
  EXPECT_EQ(f.count, k.framed);
  // Every framed pixel lies on the border of the rectangle.
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x)
      if (s->at(x, y) == kPen) {
        ASSERT_TRUE(x == k.l || x == k.r - 1 || y == k.t || y == k.b - 1) << x << "," << y;
      }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceRects,
    testing::Values(RectCase{0, 0, 10, 10, 100, 36}, RectCase{10, 10, 10, 20, 0, 0},
                    RectCase{20, 50, 100, 80, 80 * 30, 2 * 80 + 2 * 28},
                    RectCase{100, 50, 20, 80, 0, 0}, RectCase{20, 80, 100, 50, 0, 0},
                    RectCase{20, 50, 21, 80, 30, 30}, RectCase{20, 50, 100, 51, 80, 80},
                    RectCase{20, 50, 22, 52, 4, 4}, RectCase{-10, -10, 10, 10, 100, 19},
                    RectCase{790, 590, 900, 700, 100, 19},
                    RectCase{INT_MIN, INT_MIN, INT_MAX, INT_MAX, 800 * 600, 0},
                    RectCase{-5, -5, 805, 605, 800 * 600, 0}));

// The frame's outline is the same whichever way round the x values come;
// that swap is the caller's (retangulo), the surface only frames.
TEST(SurfaceRects, FrameOfTheSwappedRectangleIsTheSameOutline) {
  auto a = blank(), b = blank();
  a->frameRect(20, 50, 100, 80, kPen);
  b->frameRect(100, 50, 20, 80, kPen);
  b->frameRect(20, 50, 100, 80, kPen);
  EXPECT_TRUE(sameFrame(*a, *b));
}

// Pixels drawn by a shape in [left, right) x [top, bottom): checks that all
// stay inside, that pen pixels form the rim and that the drawing is symmetric.
struct ShapeStats {
  int pen = 0, brush = 0, outside = 0, asymmetric = 0, misplacedPen = 0;
  Box box;
};

ShapeStats shapeStats(const Surface& s, int l, int t, int r, int b) {
  ShapeStats st;
  st.box = drawn(s);
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x) {
      const uint32_t p = s.at(x, y);
      if (p == kBackground) continue;
      st.pen += p == kPen;
      st.brush += p == kBrush;
      if (x < l || x >= r || y < t || y >= b) {
        ++st.outside;
        continue;
      }
      const int mx = l + r - 1 - x, my = t + b - 1 - y;
      st.asymmetric += s.at(mx, y) != p || s.at(x, my) != p;
      // The pen takes exactly the pixels next to the outside of the shape.
      const auto out = [&](int nx, int ny) {
        return nx < 0 || ny < 0 || nx >= kSurfaceWidth || ny >= kSurfaceHeight ||
               s.at(nx, ny) == kBackground;
      };
      const bool rim = out(x - 1, y) || out(x + 1, y) || out(x, y - 1) || out(x, y + 1);
      st.misplacedPen += rim != (p == kPen);
    }
  return st;
}

struct ShapeCase {
  int l, t, r, b, corner;  // corner < 0: ellipse
};

class SurfaceShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(SurfaceShapes, StayInsideAndFillTheMiddle) {
  const ShapeCase& k = GetParam();
  auto s = blank();
  if (k.corner < 0) {
    s->ellipse(k.l, k.t, k.r, k.b, kPen, kBrush);
  } else {
    s->roundRect(k.l, k.t, k.r, k.b, k.corner, k.corner, kPen, kBrush);
  }
  const ShapeStats st = shapeStats(*s, k.l, k.t, k.r, k.b);
  EXPECT_EQ(st.outside, 0);
  EXPECT_EQ(st.asymmetric, 0);
  EXPECT_EQ(st.misplacedPen, 0);
  EXPECT_EQ(st.pen + st.brush, st.box.count);
  // It touches all four sides of its rectangle.
  EXPECT_EQ(st.box.x0, k.l);
  EXPECT_EQ(st.box.x1, k.r - 1);
  EXPECT_EQ(st.box.y0, k.t);
  EXPECT_EQ(st.box.y1, k.b - 1);
  const int mx = (k.l + k.r) / 2, my = (k.t + k.b) / 2;
  EXPECT_EQ(s->at(mx, my), kBrush);
  EXPECT_EQ(s->at(k.l, my), kPen);
  EXPECT_EQ(s->at(mx, k.t), kPen);
  EXPECT_EQ(s->at(k.r - 1, my), kPen);
  EXPECT_EQ(s->at(mx, k.b - 1), kPen);
  const int w = k.r - k.l, h = k.b - k.t;
  const double pi = 3.141592653589793;
  const double cw = k.corner < 0 ? w : std::min(k.corner, w);
  const double ch = k.corner < 0 ? h : std::min(k.corner, h);
  EXPECT_NEAR(st.box.count, w * h - cw * ch * (1 - pi / 4), w * h * 0.03);
  if (k.corner != 0) {
    EXPECT_EQ(s->at(k.l, k.t), kBackground);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceShapes,
    testing::Values(ShapeCase{100, 100, 200, 160, 20}, ShapeCase{100, 100, 201, 161, 21},
                    ShapeCase{300, 200, 340, 300, 60}, ShapeCase{10, 10, 60, 40, 0},
                    ShapeCase{100, 100, 200, 160, -1}, ShapeCase{100, 100, 201, 161, -1},
                    ShapeCase{400, 50, 420, 550, -1}, ShapeCase{0, 0, 800, 600, -1}));

TEST(SurfaceShapes, RoundRectWithFullCornersIsTheEllipse) {
  auto a = blank(), b = blank();
  a->ellipse(100, 100, 181, 150, kPen, kBrush);
  b->roundRect(100, 100, 181, 150, 81, 50, kPen, kBrush);
  EXPECT_TRUE(sameFrame(*a, *b));
  a = blank(), b = blank();
  a->ellipse(100, 100, 181, 150, kPen, kBrush);
  b->roundRect(100, 100, 181, 150, 500, 500, kPen, kBrush);  // corners cut to the size
  EXPECT_TRUE(sameFrame(*a, *b));
}

TEST(SurfaceShapes, RoundRectWithoutCornersIsFrameAndFill) {
  auto a = blank(), b = blank();
  a->fillRect(50, 60, 150, 90, kBrush);
  a->frameRect(50, 60, 150, 90, kPen);
  b->roundRect(50, 60, 150, 90, 0, 0, kPen, kBrush);
  EXPECT_TRUE(sameFrame(*a, *b));
}

TEST(SurfaceShapes, EmptyRectanglesDrawNothingAndThinOnesAreAllRim) {
  auto s = blank();
  s->ellipse(100, 100, 100, 200, kPen, kBrush);
  s->roundRect(100, 100, 200, 100, 10, 10, kPen, kBrush);
  EXPECT_EQ(drawn(*s).count, 0);
  s->ellipse(100, 100, 102, 140, kPen, kBrush);
  s->roundRect(200, 100, 300, 101, 10, 10, kPen, kBrush);
  EXPECT_EQ(drawn(*s, kBrush).count, 0);
  EXPECT_GT(drawn(*s, kPen).count, 100);
}

TEST(SurfaceShapes, SwappedCornersDrawTheSameShape) {
  auto a = blank(), b = blank();
  a->ellipse(100, 100, 200, 160, kPen, kBrush);
  a->roundRect(300, 300, 400, 360, 30, 20, kPen, kBrush);
  b->ellipse(200, 160, 100, 100, kPen, kBrush);
  b->roundRect(400, 300, 300, 360, 30, 20, kPen, kBrush);
  EXPECT_TRUE(sameFrame(*a, *b));
}

TEST(SurfaceShapes, HugeShapesAreClipped) {
  auto s = blank();
  s->ellipse(-100000, -100000, 100000, 100000, kPen, kBrush);
  EXPECT_EQ(drawn(*s, kBrush).count, 800 * 600);
  s = blank();
  s->roundRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, kPen, kBrush);
  EXPECT_EQ(drawn(*s, kBrush).count, 800 * 600);
  s = blank();
  s->ellipse(-50, -50, 50, 50, kPen, kBrush);  // only the lower right quarter shows
  const Box b = drawn(*s);
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.x1, 49);
  EXPECT_EQ(b.y1, 49);
  EXPECT_EQ(s->at(0, 0), kBrush);
  EXPECT_EQ(s->at(49, 0), kPen);
}

// ---------------------------------------------------------------- glyphs

TEST(SurfaceBlend, BlendsByCoverageAndClips) {
  // 4 x 2 mask in a pitch of 6: coverage 0, 255, 128, 64 / 255 x 4.
  const uint8_t mask[] = {0, 255, 128, 64, 9, 9, 255, 255, 255, 255, 9, 9};
  const uint32_t white = 0x00FFFFFFu;
  auto s = blank();
  s->blendMask(mask, 4, 2, 6, 10, 20, white);
  EXPECT_EQ(s->at(10, 20), kBackground);
  EXPECT_EQ(s->at(11, 20), white);
  // 0x10,0x20,0x30 blended with 255 at 128/255.
  const auto mix = [](uint32_t d, uint32_t a) { return (255 * a + d * (255 - a) + 127) / 255; };
  EXPECT_EQ(s->at(12, 20), mix(0x10, 128) << 16 | mix(0x20, 128) << 8 | mix(0x30, 128));
  EXPECT_EQ(s->at(13, 20), mix(0x10, 64) << 16 | mix(0x20, 64) << 8 | mix(0x30, 64));
  EXPECT_EQ(s->at(14, 20), kBackground);  // past the mask width, not the pitch
  EXPECT_EQ(drawn(*s).count, 7);

  s = blank();
  s->blendMask(mask, 4, 2, 6, -3, -1, white);  // only mask (3, 1) is on the surface
  EXPECT_EQ(drawn(*s).count, 1);
  EXPECT_EQ(s->at(0, 0), white);
  s->blendMask(mask, 4, 2, 6, 797, 599, white);  // mask (0..2, 0): the first is empty
  EXPECT_EQ(drawn(*s).count, 3);
  s->blendMask(mask, 4, 2, 6, INT_MAX, INT_MIN, white);
  s->blendMask(nullptr, 4, 2, 6, 0, 0, white);
  EXPECT_EQ(drawn(*s).count, 3);
}

// Every coverage against varied surface pixels (top bytes set too), in rows
// of every length up to a few groups of four and at every starting column
// modulo four: each pixel follows the rule of one pixel alone.
TEST(SurfaceBlend, EveryCoverageFollowsTheOnePixelRule) {
  const uint32_t colour = 0x00C86432u;
  const auto expected = [&](uint32_t d, uint32_t a) {
    if (a == 0) return d;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const uint32_t s = (colour >> shift) & 0xFFu, t = (d >> shift) & 0xFFu;
      out |= ((s * a + t * (255 - a) + 127) / 255) << shift;
    }
    return out;
  };
  const auto under = [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u); };
  uint8_t mask[256 + 16];
  for (int i = 0; i < int(sizeof mask); ++i) mask[i] = uint8_t(i * 37 + (i >> 3) * 101);
  for (int i = 0; i < 256; ++i) mask[i] = uint8_t(i);  // every coverage, in order
  for (const auto& [w, x] :
       {std::pair{256, 0}, {256 + 16, 3}, {7, 1}, {5, 2}, {3, 797}, {9, -2}, {4, 796}, {13, 790}}) {
    auto s = blank();
    for (int y = 0; y < 3; ++y)
      for (int c = 0; c < kSurfaceWidth; ++c) s->pixels()[y * kSurfaceWidth + c] = under(c, y);
    s->blendMask(mask, w, 1, w, x, 1, colour);
    for (int c = 0; c < kSurfaceWidth; ++c) {
      const int i = c - x;
      const uint32_t want = i >= 0 && i < w ? expected(under(c, 1), mask[i]) : under(c, 1);
      ASSERT_EQ(s->at(c, 1), want) << "width " << w << " at " << x << ", column " << c;
      ASSERT_EQ(s->at(c, 0), under(c, 0));
      ASSERT_EQ(s->at(c, 2), under(c, 2));
    }
  }
}

// A game colour is never taken for a surface pixel, nor the other way round:
// only pixelFromColor() turns one into the other, swapping red and blue.
static_assert(!std::is_convertible_v<Color, Pixel>);
static_assert(!std::is_convertible_v<Pixel, Color>);
static_assert(!std::is_constructible_v<Pixel, Color>);
static_assert(pixelFromColor(rgb(0x12, 0x34, 0x56)) == 0x00123456u);
static_assert(rgb(0x12, 0x34, 0x56).value == 0x00563412u);

}  // namespace
}  // namespace varleto
