// The game font, rasterised by SDL_ttf (FreeType). The family is found by
// name through fontconfig: "Painel" if a family of exactly that name is
// installed, else "DSEG14 Classic", else fontconfig's best match for
// "Painel". Glyphs of printable ASCII are rasterised once per size and
// reused; measuring and drawing is the frame's glyph code (frame/glyphs.h),
// the same that draws the glyphs baked into the program, which stand in
// when no font can be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/devices.h"
#include "frame/glyphs.h"

namespace varleto {

class TtfText : public TextRasterizer {
 public:
  // Opens the font. Never fails: with no usable font at all the built-in
  // glyphs of DSEG14 Classic are drawn at the game's sizes (other sizes
  // measure 0 and draw nothing), and *warning says so (one line).
  static std::unique_ptr<TtfText> open(std::string* warning);

  // The glyphs of one size of a font file as FreeType rasterises them here,
  // before finishFace: what the build's glyph baker stores. False when the
  // file cannot be opened at that size.
  static bool rasteriseFile(const std::string& file, uint8_t points, GlyphFace* face);
  // The file of a family that fontconfig has under exactly that name; empty
  // when none.
  static std::string findFamily(const char* family);
  ~TtfText() override;

  int textWidth(std::string_view text, uint8_t points) override;
  void drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                Color color) override;

  // The file that is used, empty when none (the built-in glyphs).
  const std::string& fontFile() const;
  // The face of a size, ready to draw; null when there is none.
  const GlyphFace* face(uint8_t points);

  struct Impl;

 private:
  explicit TtfText(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
