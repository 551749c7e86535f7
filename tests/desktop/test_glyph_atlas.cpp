// The glyphs baked into the program (frame/panel-glyphs.atlas) against
// the desktop's own FreeType text with DSEG14 Classic: the same glyph data,
// so the same pixels for every text the game draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ttf_text.h"
#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "frame/surface.h"

namespace varleto {
namespace {

const char* const kDseg14 = "/usr/share/fonts/truetype/dseg/DSEG14Classic-Regular.ttf";

// Every text of the title, play and ending screens, with the longest values
// their numbers take, and all of printable ASCII.
std::vector<std::string> gameTexts() {
  std::vector<std::string> texts = {
      "APERTE Z PARA INICIAR",
      "PONTOS 0",
      "PONTOS 4294967295 ",
      "RECORDE 5000",
      "RECORDE 5000 ",
      "FIM DO JOGO",
      "MUITO BEM",
      "FASE 1",
      "FASE 10",
      "BONUS  2990",
      "FIM",
      "PONTOS  4294967295",
      "100",
      "200",
      "300",
      "400",
      "500",
      "0123456789",
      "",
  };
  std::string ascii;
  for (int c = kFirstGlyph; c <= kLastGlyph; ++c) ascii += char(c);
  texts.push_back(ascii);
  texts.push_back("\x01\xe9\x7f");  // outside printable ASCII: drawn as '?'
  return texts;
}

TEST(GlyphAtlas, IsWhatTheDesktopRasterises) {
  std::array<GlyphFace, kGameTextSizes.size()> fresh;
  for (size_t i = 0; i < fresh.size(); ++i)
    ASSERT_TRUE(TtfText::rasteriseFile(kDseg14, kGameTextSizes[i], &fresh[i]));
  const std::vector<uint8_t> bytes = packFaces(fresh);
  const EmbeddedFile& embedded = glyphAtlasFile();
  EXPECT_TRUE(embedded.size == bytes.size() &&
              std::equal(bytes.begin(), bytes.end(), embedded.data))
      << "frame/panel-glyphs.atlas is not what this machine's FreeType rasterises: run "
         "cmake --build build --target bake-glyphs and commit the file";
}

TEST(GlyphAtlas, DrawsThePixelsOfTheDesktopsTextForEveryGameTextAtEverySize) {
  std::string warning;
  std::unique_ptr<TtfText> ttf = TtfText::open(&warning);
  ASSERT_EQ(std::string(ttf->fontFile()), kDseg14) << "this test needs fonts-dseg";
  AtlasText atlas;
  ASSERT_TRUE(atlas.ok());
  Surface a, b;
  const Color colours[] = {rgb(50, 255, 50), rgb(255, 255, 255), rgb(0, 0, 0), rgb(255, 20, 20),
                           rgb(128, 128, 128)};
  const int places[][2] = {{10, 10}, {400, 300}, {-30, -12}, {780, 590}};
  for (uint8_t points : kGameTextSizes) {
    for (const std::string& text : gameTexts()) {
      EXPECT_EQ(atlas.textWidth(text, points), ttf->textWidth(text, points))
          << text << " at " << int(points);
      for (const auto& place : places) {
        int x = place[0], y = place[1];
        std::fill(a.pixels(), a.pixels() + kSurfaceWidth * kSurfaceHeight, 0x00203040u);
        std::fill(b.pixels(), b.pixels() + kSurfaceWidth * kSurfaceHeight, 0x00203040u);
        for (Color colour : colours) {
          atlas.drawText(a, x, y, text, points, colour);
          ttf->drawText(b, x, y, text, points, colour);
          x += 1;  // overlapping, as the shadow steps do
          y += 1;
        }
        ASSERT_TRUE(std::equal(a.pixels(), a.pixels() + kSurfaceWidth * kSurfaceHeight, b.pixels()))
            << text << " at " << int(points) << " points";
      }
    }
  }
}

// DSEG's own space is a narrow 5 px against 22 px letters at 20 pt: a space
// advances like its blank "!", so "PONTOS 0" reads as two words; a text
// face keeps its own space.
TEST(GlyphAtlas, PanelSpacesAdvanceLikeADigitTextFacesKeepTheirs) {
  std::string warning;
  std::unique_ptr<TtfText> dseg = TtfText::open(&warning);
  for (uint8_t points : kGameTextSizes) {
    const GlyphFace* f = dseg->face(points);
    ASSERT_NE(f, nullptr);
    const int blank = f->glyphs[size_t(glyphIndex('!'))].advance;
    EXPECT_GE(2 * blank, f->glyphs[size_t(glyphIndex('0'))].advance) << int(points);
    EXPECT_EQ(dseg->textWidth("PONTOS 0", points),
              dseg->textWidth("PONTOS", points) + blank + dseg->textWidth("0", points));
    GlyphFace raw;
    ASSERT_TRUE(TtfText::rasteriseFile(kDseg14, points, &raw));
    EXPECT_LT(2 * raw.glyphs[size_t(glyphIndex(' '))].advance,
              raw.glyphs[size_t(glyphIndex('0'))].advance)
        << "DSEG14's own space is narrow";
  }
  const std::string sans = TtfText::findFamily("DejaVu Sans");
  if (sans.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  GlyphFace raw;
  ASSERT_TRUE(TtfText::rasteriseFile(sans, 20, &raw));
  GlyphFace finished = raw;
  finishFace(&finished);
  EXPECT_TRUE(finished == raw) << "a face with a normal space is unchanged";
}

}  // namespace
}  // namespace varleto
