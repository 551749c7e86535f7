// Bakes the glyphs of the panel font for the builds that have no FreeType
// (the web build) and for a desktop without any font: printable ASCII at
// the game's six sizes, rasterised by the desktop's own text code, so that
// they are the desktop's glyphs exactly. Writes frame/panel-glyphs.atlas:
//
//   build/tools/bake_glyphs frame/panel-glyphs.atlas
//
// (or: cmake --build build --target bake-glyphs). The test
// GlyphAtlas.IsWhatTheDesktopRasterises says when it must be run again.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/ttf_text.h"
#include "frame/glyphs.h"

int main(int argc, char** argv) {
  using namespace varleto;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bake_glyphs OUT [FONT-FILE]\n");
    return 2;
  }
  const std::string font = argc == 3 ? argv[2] : TtfText::findFamily("DSEG14 Classic");
  if (font.empty()) {
    std::fprintf(stderr, "bake_glyphs: no DSEG14 Classic through fontconfig; install fonts-dseg\n");
    return 1;
  }
  std::array<GlyphFace, kGameTextSizes.size()> faces;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!TtfText::rasteriseFile(font, kGameTextSizes[i], &faces[i])) {
      std::fprintf(stderr, "bake_glyphs: cannot rasterise %s at %d points\n", font.c_str(),
                   kGameTextSizes[i]);
      return 1;
    }
  }
  const std::vector<uint8_t> bytes = packFaces(faces);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "bake_glyphs: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("bake_glyphs: %s from %s, %zu bytes\n", argv[1], font.c_str(), bytes.size());
  return 0;
}
