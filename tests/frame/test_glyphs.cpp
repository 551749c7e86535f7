#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "frame/surface.h"

namespace varleto::testing {
namespace {

// A face whose glyphs are solid boxes: every glyph w wide, advancing w + 1,
// except the space and the blank "!".
GlyphFace boxFace(int spaceAdvance, int blankAdvance, int digitAdvance) {
  GlyphFace f;
  f.ascent = 10;
  f.height = 12;
  for (int i = 0; i < kGlyphCount; ++i) {
    Glyph& g = f.glyphs[size_t(i)];
    g.advance = int16_t(digitAdvance);
    g.w = int16_t(digitAdvance - 1);
    g.h = 8;
    g.top = 2;
    g.offset = uint32_t(f.masks.size());
    f.masks.insert(f.masks.end(), size_t(g.w) * size_t(g.h), uint8_t(40 + i));
  }
  f.glyphs[size_t(glyphIndex(' '))] = Glyph{int16_t(spaceAdvance), 0, 0, 0, 0, 0};
  f.glyphs[size_t(glyphIndex('!'))].advance = int16_t(blankAdvance);
  return f;
}

TEST(Glyphs, ANarrowSpaceAdvancesLikeTheFullWidthBlank) {
  struct Case {
    int space, blank, digit;
    int expected;
  };
  const Case cases[] = {
      {5, 22, 22, 22},   // DSEG14 at 20 pt: the space becomes as wide as "!"
      {10, 22, 22, 22},  // still under half a digit
      {11, 22, 22, 11},  // exactly half a digit: a normal space, kept
      {7, 4, 12, 7},     // a text face (space 7, digit 12): unchanged
      {0, 9, 9, 9},      // a face without a space advance at all
  };
  for (const Case& c : cases) {
    GlyphFace f = boxFace(c.space, c.blank, c.digit);
    finishFace(&f);
    EXPECT_EQ(f.glyphs[size_t(glyphIndex(' '))].advance, c.expected)
        << "space " << c.space << ", blank " << c.blank << ", digit " << c.digit;
    // Only the space changes, and widths follow it (centred texts too).
    EXPECT_EQ(f.glyphs[size_t(glyphIndex('!'))].advance, c.blank);
    EXPECT_EQ(faceTextWidth(f, "PONTOS 0"), 7 * c.digit + c.expected);
  }
}

TEST(Glyphs, TextIsDrawnGlyphByGlyphFromTheAdvances) {
  GlyphFace f = boxFace(3, 9, 9);
  Surface s;
  std::fill(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight, 0u);
  drawFaceText(s, f, 100, 50, "A B", 0x00FFFFFFu);
  // "A" from x 100, the space advances 3, "B" from x 112.
  for (int x = 95; x < 130; ++x) {
    const bool inked = (x >= 100 && x < 108) || (x >= 112 && x < 120);
    EXPECT_EQ(s.at(x, 55) != 0, inked) << x;
  }
  EXPECT_EQ(s.at(104, 51), 0u) << "above the glyph's top";
  EXPECT_NE(s.at(104, 52), 0u);
  // Far off the surface: nothing drawn, nothing overflows.
  const std::vector<uint32_t> before(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight);
  drawFaceText(s, f, 2000000000, 50, "WWWW", 0x00FFFFFFu);
  drawFaceText(s, f, -2000000000, 50, "WWWW", 0x00FFFFFFu);
  drawFaceText(s, f, 100, 2000000000, "WWWW", 0x00FFFFFFu);
  drawFaceText(s, f, 100, -2000000000, "WWWW", 0x00FFFFFFu);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s.pixels())) << "drawn from far off";
}

TEST(Glyphs, FacesPackAndUnpackExactlyAndDamageIsRefused) {
  std::array<GlyphFace, kGameTextSizes.size()> faces;
  for (size_t i = 0; i < faces.size(); ++i) faces[i] = boxFace(int(i) + 2, 20, 10 + int(i));
  const std::vector<uint8_t> packed = packFaces(faces);
  std::array<GlyphFace, kGameTextSizes.size()> back;
  ASSERT_TRUE(unpackFaces(packed.data(), packed.size(), &back));
  EXPECT_TRUE(back == faces);
  for (size_t n = 0; n < packed.size(); n += 7)
    EXPECT_FALSE(unpackFaces(packed.data(), n, &back)) << "first " << n << " bytes";
  // A changed byte is refused, or (a match's distance to equal bytes, the
  // padding after the last code) changes nothing: never other glyphs.
  for (size_t i = 0; i < packed.size(); i += 5) {
    std::vector<uint8_t> bad = packed;
    bad[i] ^= 0x41;
    if (unpackFaces(bad.data(), bad.size(), &back)) {
      EXPECT_TRUE(back == faces) << "byte " << i;
    }
  }
}

// The glyphs this build embeds: every game size there, digits wider than
// the space (DSEG's narrow space made as wide as its blank).
TEST(Glyphs, TheEmbeddedAtlasHoldsEveryGameSize) {
  ASSERT_GT(glyphAtlasFile().size, 0u) << "frame/panel-glyphs.atlas is missing";
  AtlasText atlas;
  ASSERT_TRUE(atlas.ok());
  int previous = 0;
  for (uint8_t points : kGameTextSizes) {
    const GlyphFace* f = atlas.face(points);
    ASSERT_NE(f, nullptr) << int(points);
    const int digit = f->glyphs[size_t(glyphIndex('0'))].advance;
    EXPECT_GT(digit, previous) << int(points);
    previous = digit;
    EXPECT_EQ(f->glyphs[size_t(glyphIndex(' '))].advance,
              f->glyphs[size_t(glyphIndex('!'))].advance);
    EXPECT_EQ(atlas.textWidth("FIM", points), faceTextWidth(*f, "FIM"));
  }
  EXPECT_EQ(atlas.face(33), nullptr);
  EXPECT_EQ(atlas.textWidth("FIM", 33), 0);
}

}  // namespace
}  // namespace varleto::testing
