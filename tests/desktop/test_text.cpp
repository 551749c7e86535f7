// The game font: which face fontconfig gives us, how texts measure, and
// where their glyphs land on the frame surface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ttf_text.h"
#include "frame/glyphs.h"
#include "frame/surface.h"

namespace varleto {
namespace {

namespace fs = std::filesystem;

constexpr Color kWhite = rgb(255, 255, 255);
// The built-in glyphs are tested at these sizes too, in
// WithNoFontAtAllDrawsTheBuiltInGlyphsAndWarns. A size added here must therefore also exist in
// AtlasText, or its width there comes out 0 and that test fails.
constexpr uint8_t kGameSizes[] = {18, 20, 25, 30, 40, 60};
// The FontSetup tests link to, copy from or scan this folder, so the DSEG fonts must be installed
// at exactly this path.
const char* const kDsegDir = "/usr/share/fonts/truetype/dseg";

// The box of lit (non-black) pixels of a surface; empty when none.
struct Box {
  // The limits start inside out, so the first lit pixel replaces all four through min and max, and
  // a box that never met one still has right < left. Being inclusive, a box from 3 to 5 is 5 - 3 +
  // 1 = 3 pixels wide.
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
  bool empty() const { return right < left; }
};

// Any non-zero pixel counts, so the faint blended edges of a glyph widen the box as much as its
// solid core.
Box litBox(const Surface& s) {
  Box b;
  for (int y = 0; y < kSurfaceHeight; ++y) {
    for (int x = 0; x < kSurfaceWidth; ++x) {
      if (s.at(x, y) == 0) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

Surface blackSurface() {
  Surface s;
  std::fill(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight, 0u);
  return s;
}

// One font shared by the tests that only measure and draw.
TtfText& font() {
  // Opened at the first call and kept for the rest of the run, under whatever fontconfig setup
  // holds at that moment. FontSetup restores the environment after each of its tests, so the order
  // of the tests doesn't decide which face is shared here.
  static std::string warning;
  static std::unique_ptr<TtfText> f = TtfText::open(&warning);
  return *f;
}

// Runs under the machine's own fontconfig setup: it needs the DSEG14 Classic face installed and no
// family named Painel.
TEST(TtfText, UsesTheRegularPanelSubstituteWhenPainelIsMissing) {
  std::string warning;
  auto f = TtfText::open(&warning);
  EXPECT_EQ(fs::path(f->fontFile()).filename(), "DSEG14Classic-Regular.ttf");
  EXPECT_EQ(warning, "") << "a substitute face is no reason to warn";
}

TEST(TtfText, WidthsArePositiveAndAddUp) {
  const char* texts[] = {"APERTE Z PARA INICIAR", "PONTOS 0123456789", "FIM", "MUITO BEM"};
  for (uint8_t points : kGameSizes) {
    for (const char* t : texts) {
      const std::string s = t;
      const int whole = font().textWidth(s, points);
      EXPECT_GT(whole, 0) << s << " at " << int(points);
      // Cutting anywhere must not change the total, so a width has to be a plain sum over
      // characters, with no kerning across the cut. "MUITO BEM" is cut at 1, 4 and 7, "FIM" at 1
      // alone.
      for (size_t cut = 1; cut < s.size(); cut += 3) {
        EXPECT_EQ(whole, font().textWidth(s.substr(0, cut), points) +
                             font().textWidth(s.substr(cut), points))
            << s << " cut at " << cut << ", size " << int(points);
      }
    }
    EXPECT_EQ(font().textWidth("", points), 0);
  }
  // Larger sizes measure wider.
  EXPECT_LT(font().textWidth("RECORDE", 18), font().textWidth("RECORDE", 60));
}

// At 96 dots per inch, 20 points are 20 * 96 / 72 = 26.7 pixels. The bounds of 20 and 32 leave
// room for a digit whose ink is somewhat shorter or taller than that.
TEST(TtfText, TwentyPointsAreAboutTwentySevenPixelsHigh) {
  Surface s = blackSurface();
  font().drawText(s, 100, 100, "8", 20, kWhite);
  const Box b = litBox(s);
  ASSERT_FALSE(b.empty());
  const int height = b.bottom - b.top + 1;
  EXPECT_GE(height, 20);
  EXPECT_LE(height, 32);
}

struct Placed {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;
  uint8_t points;
  int x;
  int y;
};

class TextPlacement : public ::testing::TestWithParam<Placed> {};

// The ink stays inside the text's cell: from x over its measured width, and
// from y (the ascent line) down over about a line.
TEST_P(TextPlacement, InkStaysInsideTheCell) {
  const Placed& c = GetParam();
  Surface s = blackSurface();
  font().drawText(s, c.x, c.y, c.text, c.points, kWhite);
  const Box b = litBox(s);
  // Must stop the test here: on an empty box the width sum below would overflow int.
  ASSERT_FALSE(b.empty()) << "nothing drawn";
  const int width = font().textWidth(c.text, c.points);
  // Points to pixels at 96 dpi, then 1.3 times that for a line, in whole numbers from left to
  // right: 20 points give 1920 / 72 = 26, then 338 / 10 = 33 rows.
  const int lineHeight = c.points * 96 / 72 * 13 / 10;
  EXPECT_GE(b.left, c.x);
  EXPECT_LT(b.right, c.x + width);
  EXPECT_GE(b.top, c.y);
  EXPECT_LT(b.bottom, c.y + lineHeight);
  // ...and fills most of it across.
  EXPECT_GT(b.right - b.left + 1, width / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextPlacement,
    ::testing::Values(Placed{"title_prompt", "APERTE Z PARA INICIAR", 20, 150, 500},
                      Placed{"score", "PONTOS 12345", 18, 10, 10},
                      Placed{"phase_banner", "FASE 10", 40, 250, 250},
                      Placed{"ending", "FIM", 60, 300, 200}, Placed{"pop_up", "500", 25, 600, 40},
                      Placed{"record", "RECORDE 5000", 30, 20, 400},
                      Placed{"size_not_pre_rasterised", "BONUS 900", 33, 50, 300},
                      Placed{"lowercase", "muito bem", 20, 50, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TtfText, DrawsInTheGameColour) {
  // Game colours hold red in the low byte; the surface holds it high.
  const Color red = rgb(255, 20, 20);
  Surface s = blackSurface();
  font().drawText(s, 100, 100, "8888", 60, red);
  int solid = 0;
  for (int y = 100; y < 200; ++y) {
    for (int x = 100; x < 400; ++x) {
      const uint32_t p = s.at(x, y);
      if (p == 0) continue;
      if (p == pixelFromColor(red)) {
        ++solid;
      } else {
        // Green and blue are both 20 in this red, so any blend of it over black keeps the two low
        // bytes equal. With red and blue swapped, the low byte would carry the 255 and differ from
        // green.
        EXPECT_EQ(p & 0xFFu, (p >> 8) & 0xFFu) << "edge pixels blend red over black";
      }
    }
  }
  EXPECT_GT(solid, 100);
}

TEST(TtfText, EmptyTextMeasuresZeroAndDrawsNothing) {
  Surface s = blackSurface();
  font().drawText(s, 100, 100, "", 20, kWhite);
  EXPECT_TRUE(litBox(s).empty());
  EXPECT_EQ(font().textWidth("", 20), 0);
}

TEST(TtfText, CharactersOutsidePrintableAsciiShowAsQuestionMarks) {
  const std::string odd = "A\x01\x7f\xc3\xa9";
  EXPECT_EQ(font().textWidth(odd, 20), font().textWidth("A????", 20));
  Surface s = blackSurface();
  font().drawText(s, 10, 10, odd, 20, kWhite);
  EXPECT_FALSE(litBox(s).empty());
}

TEST(TtfText, TextsPartlyOrWhollyOffTheSurfaceAreClipped) {
  // The places near INT_MAX and INT_MIN are there for the arithmetic: from INT_MAX - 5, adding a
  // glyph's width to x would overflow int, so clipping has to cope without wrapping round onto the
  // surface.
  struct Off {
    int x, y;
    bool shows;
  } cases[] = {
      {-30, -10, true},          {780, 590, true},        {-100000, 0, false},
      {100000, 0, false},        {INT_MAX - 5, 0, false}, {0, INT_MAX - 5, false},
      {INT_MIN, INT_MIN, false},
  };
  for (const Off& c : cases) {
    Surface s = blackSurface();
    font().drawText(s, c.x, c.y, "VARLETO", 40, kWhite);
    EXPECT_EQ(!litBox(s).empty(), c.shows) << "at " << c.x << ", " << c.y;
  }
}

TEST(TtfText, SizeZeroDrawsNothing) {
  Surface s = blackSurface();
  font().drawText(s, 10, 10, "FIM", 0, kWhite);
  EXPECT_TRUE(litBox(s).empty());
  EXPECT_EQ(font().textWidth("FIM", 0), 0);
}

// Opens the font under a fontconfig setup of our own: only the given font
// folders, optionally with one family renamed as it is scanned.
class FontSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/varleto-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied into a string because the later setenv may invalidate the pointer getenv returned. An
    // empty saved_ means TearDown unsets the variable.
    if (const char* old = std::getenv("FONTCONFIG_FILE")) saved_ = old;
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("FONTCONFIG_FILE");
    } else {
      setenv("FONTCONFIG_FILE", saved_.c_str(), 1);
    }
    // With an error code, a failed clean-up doesn't throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Each call rewrites the same fonts.conf and leaves FONTCONFIG_FILE pointing at it until
  // TearDown. Folders and family names go into the XML as they are, so they must hold no
  // characters special to it.
  std::unique_ptr<TtfText> openWith(const std::vector<std::string>& dirs, std::string* warning,
                                    const std::string& renameFrom = "",
                                    const std::string& renameTo = "") {
    const std::string conf = dir_ + "/fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const std::string& d : dirs) out << "  <dir>" << d << "</dir>\n";
    // The cache lies in the test's own folder: it stays out of the user's, is shared by successive
    // calls within one test, and goes away with dir_.
    out << "  <cachedir>" << dir_ << "/cache</cachedir>\n";
    if (!renameFrom.empty()) {
      out << "  <match target=\"scan\"><test name=\"family\"><string>" << renameFrom
          << "</string></test><edit name=\"family\" mode=\"assign\"><string>" << renameTo
          << "</string></edit></match>\n";
    }
    out << "</fontconfig>\n";
    // Flushes the text to disk before fontconfig reads it; still buffered, the file could be empty
    // or cut short.
    out.close();
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    return TtfText::open(warning);
  }

  std::string dir_;
  std::string saved_;
};

TEST_F(FontSetup, PrefersAFamilyNamedPainel) {
  std::string warning;
  // No font of that name is needed: the scan rule lists DSEG7 Classic as Painel, while the file
  // name still tells which face was chosen.
  auto f = openWith({kDsegDir}, &warning, "DSEG7 Classic", "Painel");
  EXPECT_EQ(fs::path(f->fontFile()).filename(), "DSEG7Classic-Regular.ttf");
  EXPECT_EQ(warning, "");
}

TEST_F(FontSetup, FallsBackToTheBestMatchWithoutPainelOrTheSubstitute) {
  // A folder with two faces of a family that is neither: the regular one.
  const std::string fonts = dir_ + "/fonts";
  fs::create_directory(fonts);
  for (const char* face : {"DSEG7Modern-Bold.ttf", "DSEG7Modern-Regular.ttf"}) {
    // Linking just these two files keeps the rest of the DSEG folder, the substitute included, out
    // of the scan.
    fs::create_symlink(std::string(kDsegDir) + "/" + face, fonts + "/" + face);
  }
  std::string warning;
  auto f = openWith({fonts}, &warning);
  EXPECT_EQ(fs::path(f->fontFile()).filename(), "DSEG7Modern-Regular.ttf");
  EXPECT_EQ(warning, "");
  EXPECT_GT(f->textWidth("FIM", 20), 0);
}

TEST_F(FontSetup, WithNoFontAtAllDrawsTheBuiltInGlyphsAndWarns) {
  const std::string empty = dir_ + "/empty";
  fs::create_directory(empty);
  std::string warning;
  auto f = openWith({empty}, &warning);
  EXPECT_EQ(f->fontFile(), "");
  EXPECT_NE(warning.find("built-in panel glyphs"), std::string::npos) << warning;
  EXPECT_NE(warning.find("fonts-dseg"), std::string::npos) << warning;
  EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
  // The game's sizes come from the built-in glyphs, as the atlas draws them.
  AtlasText atlas;
  for (uint8_t points : kGameSizes) {
    EXPECT_GT(f->textWidth("APERTE Z", points), 0);
    EXPECT_EQ(f->textWidth("APERTE Z", points), atlas.textWidth("APERTE Z", points));
    Surface s = blackSurface(), t = blackSurface();
    f->drawText(s, 10, 10, "APERTE Z", points, kWhite);
    atlas.drawText(t, 10, 10, "APERTE Z", points, kWhite);
    // Without this, two blank surfaces would pass the comparison below.
    EXPECT_FALSE(litBox(s).empty());
    EXPECT_TRUE(std::equal(s.pixels(), s.pixels() + kSurfaceWidth * kSurfaceHeight, t.pixels()));
  }
  // Other sizes are not built in.
  EXPECT_EQ(f->textWidth("APERTE Z", 33), 0);
  Surface s = blackSurface();
  f->drawText(s, 10, 10, "APERTE Z", 33, kWhite);
  EXPECT_TRUE(litBox(s).empty());
}

TEST_F(FontSetup, AFontFileThatCannotBeOpenedWarns) {
  // fontconfig lists the file, but it is not a font SDL_ttf can read any
  // more (truncated after the scan).
  const std::string fonts = dir_ + "/fonts";
  fs::create_directory(fonts);
  const std::string file = fonts + "/Broken-Regular.ttf";
  // A copy, not a link as in the test above: resize_file follows links and would truncate the
  // installed font itself.
  fs::copy_file(std::string(kDsegDir) + "/DSEG7Classic-Regular.ttf", file);
  std::string warning;
  openWith({fonts}, &warning);  // scans the good file into the cache
  ASSERT_EQ(warning, "");
  // Shrinking a file in place leaves its folder's modification time alone, and that is what
  // fontconfig checks its cache against. The second open thus still finds the face listed, and
  // fails only on reading the file.
  fs::resize_file(file, 16);
  auto f = openWith({fonts}, &warning);
  EXPECT_EQ(f->fontFile(), "");
  EXPECT_NE(warning.find("Broken-Regular.ttf"), std::string::npos) << warning;
  EXPECT_NE(warning.find("fonts-dseg"), std::string::npos) << warning;
  EXPECT_EQ(f->textWidth("FIM", 20), AtlasText().textWidth("FIM", 20)) << "the built-in glyphs";
}

}  // namespace
}  // namespace varleto
