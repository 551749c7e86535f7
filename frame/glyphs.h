// Text from rasterised glyphs: one face per size, each glyph an 8-bit
// coverage mask with its advance, blended onto the frame surface. Whoever
// rasterises the glyphs (FreeType on the desktop, or the atlas baked from it
// at build time) hands the faces to this code, so a text is measured and
// drawn the same way from either source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "frame/devices.h"

namespace varleto {

class Surface;

// The glyphs of printable ASCII; any other character is drawn as '?'.
constexpr int kFirstGlyph = 32;
constexpr int kLastGlyph = 126;
constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;

// The sizes the title, play and ending screens use (points at 96 dpi).
constexpr std::array<uint8_t, 6> kGameTextSizes = {18, 20, 25, 30, 40, 60};

inline int glyphIndex(char c) {
  const int u = static_cast<unsigned char>(c);
  return (u >= kFirstGlyph && u <= kLastGlyph) ? u - kFirstGlyph : '?' - kFirstGlyph;
}

// One glyph: its advance, and its mask (the inked box only) placed relative
// to the pen position and the top of the text cell.
struct Glyph {
  int16_t advance = 0;
  int16_t left = 0;  // mask column 0 relative to the pen
  int16_t top = 0;   // mask row 0 relative to the top of the text cell
  int16_t w = 0;
  int16_t h = 0;
  uint32_t offset = 0;  // first byte of the mask in GlyphFace::masks
  bool operator==(const Glyph&) const = default;
};

// The glyphs of one size of a font.
struct GlyphFace {
  int ascent = 0;
  int height = 0;
  int lineSkip = 0;
  std::array<Glyph, kGlyphCount> glyphs{};
  std::vector<uint8_t> masks;
  bool operator==(const GlyphFace&) const = default;
};

// Makes a rasterised face ready for the game's texts. Panel faces (DSEG)
// have a narrow space, 5 px against 22 px letters at 20 pt, which runs
// "PONTOS 0" together: where the space advances less than half a digit, it
// advances like the face's full-width blank, "!" in DSEG faces. A face with
// a normal space is left as it is.
void finishFace(GlyphFace* face);

// Width in pixels of the text drawn in the face.
int faceTextWidth(const GlyphFace& face, std::string_view text);
// Draws the text with its cell's top-left corner at (x, y) in the surface
// pixel colour given. Allocates nothing; returns at once while the surface's
// drawing is off.
void drawFaceText(Surface& surface, const GlyphFace& face, int x, int y, std::string_view text,
                  uint32_t pixel);

// The faces of the game's sizes as a byte string (zlib-packed), and back.
std::vector<uint8_t> packFaces(const std::array<GlyphFace, kGameTextSizes.size()>& faces);
bool unpackFaces(const uint8_t* data, size_t size,
                 std::array<GlyphFace, kGameTextSizes.size()>* faces);

// The text rasteriser of the builds without FreeType (and of the desktop
// when no font is installed): the glyphs of "DSEG14 Classic" at the game's
// sizes, rasterised by the desktop's own FreeType code at build time and
// embedded (glyphAtlasFile). Other sizes measure 0 and draw nothing.
class AtlasText : public TextRasterizer {
 public:
  // The embedded atlas; empty (nothing drawn) if it cannot be read.
  AtlasText();
  // True when the embedded atlas was read.
  bool ok() const { return ok_; }
  const GlyphFace* face(uint8_t points) const;

  int textWidth(std::string_view text, uint8_t points) override;
  void drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                Color color) override;

 private:
  std::array<GlyphFace, kGameTextSizes.size()> faces_;
  bool ok_ = false;
};

}  // namespace varleto
