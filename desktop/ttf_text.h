// The game font, rasterised by SDL_ttf (FreeType). The family is found by
// name through fontconfig: "Painel" if a family of exactly that name is
// installed, else "DSEG14 Classic", else fontconfig's best match for
// "Painel". Glyphs of printable ASCII are rasterised once per size and reused.
#pragma once

#include <memory>
#include <string>

#include "frame/devices.h"

namespace varleto {

class TtfText : public TextRasterizer {
 public:
  // Opens the font. Never fails: with no usable font at all the rasteriser
  // draws nothing, measures 0, and *warning says so (one line).
  static std::unique_ptr<TtfText> open(std::string* warning);
  ~TtfText() override;

  int textWidth(std::string_view text, uint8_t points) override;
  void drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                uint32_t color) override;

  // The file that is used, empty when none.
  const std::string& fontFile() const;

  struct Impl;

 private:
  explicit TtfText(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
