// The game font. fontconfig finds the file by family name, SDL_ttf
// (FreeType) rasterises each printable ASCII glyph once per size into an
// 8-bit coverage mask, and drawing blends those masks onto the frame surface.
// Measuring and drawing the sizes the game uses touch no allocator.
#include "desktop/ttf_text.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "frame/glyphs.h"
#include "frame/surface.h"

namespace varleto {

namespace {

// The family every text asks for, and the panel-style face that stands in
// for it where it is not installed.
constexpr const char* kFamily = "Painel";
constexpr const char* kSubstitute = "DSEG14 Classic";

constexpr int kDpi = 96;

// The inked box of a rendered glyph (alpha > 0); false when nothing is inked.
bool inkedBox(const SDL_Surface* s, int* x0, int* y0, int* x1, int* y1) {
  *x0 = s->w;
  *y0 = s->h;
  *x1 = -1;
  *y1 = -1;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        size_t(y) * size_t(s->pitch));
    for (int x = 0; x < s->w; ++x) {
      if ((row[x] >> 24) == 0) continue;
      *x0 = std::min(*x0, x);
      *x1 = std::max(*x1, x);
      *y0 = std::min(*y0, y);
      *y1 = std::max(*y1, y);
    }
  }
  return *x1 >= 0;
}

// Rasterises the printable ASCII glyphs of one size, as they come from
// FreeType (finishFace makes them ready for the game). False when the font
// cannot be opened at that size.
bool rasterise(const std::string& file, int points, GlyphFace* size) {
  *size = GlyphFace{};
  TTF_Font* font = TTF_OpenFontDPI(file.c_str(), points, kDpi, kDpi);
  if (font == nullptr) return false;
  // Texts are laid out glyph by glyph from their advances, as measured.
  TTF_SetFontKerning(font, 0);
  size->ascent = TTF_FontAscent(font);
  size->height = TTF_FontHeight(font);
  size->lineSkip = TTF_FontLineSkip(font);
  for (int i = 0; i < kGlyphCount; ++i) {
    const Uint32 ch = Uint32(kFirstGlyph + i);
    Glyph& g = size->glyphs[size_t(i)];
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(font, ch, &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
    g.advance = int16_t(advance);
    SDL_Surface* s = TTF_RenderGlyph32_Blended(font, ch, SDL_Color{255, 255, 255, 255});
    if (s == nullptr) continue;  // nothing to ink (a blank glyph)
    SDL_Surface* argb = s;
    if (s->format->format != SDL_PIXELFORMAT_ARGB8888) {
      argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      if (argb == nullptr) continue;
    }
    SDL_LockSurface(argb);
    int x0, y0, x1, y1;
    if (inkedBox(argb, &x0, &y0, &x1, &y1)) {
      // SDL_ttf renders a glyph as a one-character text: the pen starts
      // right of any negative bearing, and row 0 is the ascent line, unless
      // the glyph reaches above it and the surface grew (then its top row
      // is the glyph's own top).
      const int penColumn = std::max(0, -minx);
      const int rowShift = argb->h == size->height ? 0 : (size->ascent - maxy) - y0;
      g.left = int16_t(x0 - penColumn);
      g.top = int16_t(y0 + rowShift);
      g.w = int16_t(x1 - x0 + 1);
      g.h = int16_t(y1 - y0 + 1);
      g.offset = uint32_t(size->masks.size());
      for (int y = y0; y <= y1; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(argb->pixels) + size_t(y) * size_t(argb->pitch));
        for (int x = x0; x <= x1; ++x) size->masks.push_back(uint8_t(row[x] >> 24));
      }
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
  }
  size->masks.shrink_to_fit();
  TTF_CloseFont(font);
  return true;
}

bool hasFamily(FcPattern* font, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  }
  return false;
}

// fontconfig's best regular, upright face for the family; when exactOnly,
// only a face that really belongs to that family. Empty when none.
std::string matchFile(FcConfig* config, const char* family, bool exactOnly) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  if (font != nullptr) {
    FcChar8* path = nullptr;
    if ((!exactOnly || hasFamily(font, family)) &&
        FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(font);
  }
  return file;
}

// The one lookup of a font file: the first of the families that fontconfig
// has under exactly that name, else (when closest is given) whatever
// fontconfig thinks comes closest to that one. Empty when none.
std::string lookUpFont(std::initializer_list<const char*> families, const char* closest) {
  // A configuration of our own, read afresh (FONTCONFIG_FILE is honoured)
  // and dropped once the file is known.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return {};
  std::string file;
  for (const char* family : families) {
    file = matchFile(config, family, true);
    if (!file.empty()) break;
  }
  if (file.empty() && closest != nullptr) file = matchFile(config, closest, false);
  FcConfigDestroy(config);
  return file;
}

}  // namespace

struct TtfText::Impl {
  std::string file;
  bool ttfOpen = false;
  // Every size rasterised so far; bySize points into it (or into the
  // built-in glyphs), so looking a size up is one index.
  std::vector<std::unique_ptr<GlyphFace>> sizes;
  std::unique_ptr<AtlasText> builtIn;
  std::array<const GlyphFace*, 256> bySize{};
  std::array<bool, 256> failed{};

  ~Impl() {
    sizes.clear();
    if (ttfOpen) TTF_Quit();
  }

  const GlyphFace* size(uint8_t points) {
    if (const GlyphFace* s = bySize[points]) return s;
    if (!ttfOpen || points == 0 || failed[points]) return nullptr;
    // A size the game does not normally use: rasterised now, kept for later.
    auto s = std::make_unique<GlyphFace>();
    if (!rasterise(file, points, s.get())) {
      failed[points] = true;
      return nullptr;
    }
    finishFace(s.get());
    bySize[points] = s.get();
    sizes.push_back(std::move(s));
    return bySize[points];
  }

  // Without a usable font: the glyphs of the panel font baked into the
  // program, at the game's sizes.
  void useBuiltIn() {
    file.clear();
    sizes.clear();
    bySize.fill(nullptr);
    if (ttfOpen) TTF_Quit();
    ttfOpen = false;
    builtIn = std::make_unique<AtlasText>();
    for (uint8_t points : kGameTextSizes) bySize[points] = builtIn->face(points);
  }
};

TtfText::TtfText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TtfText::~TtfText() = default;

std::unique_ptr<TtfText> TtfText::open(std::string* warning) {
  auto impl = std::make_unique<Impl>();
  // "Painel" where it is installed, else the panel-style substitute, else
  // whatever fontconfig thinks comes closest to "Painel".
  const std::string file = lookUpFont({kFamily, kSubstitute}, kFamily);
  const char* builtIn =
      "texts use the built-in panel glyphs at the game's sizes; install the package "
      "fonts-dseg";
  if (file.empty()) {
    if (warning) *warning = std::string("no font found through fontconfig: ") + builtIn;
    impl->useBuiltIn();
    return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
  }
  // TTF_Init counts its users, so other parts of the program may use SDL_ttf
  // too; it needs no display.
  if (TTF_Init() != 0) {
    if (warning)
      *warning = std::string("cannot start SDL_ttf (") + TTF_GetError() + "): " + builtIn;
    impl->useBuiltIn();
    return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
  }
  impl->ttfOpen = true;
  impl->file = file;
  for (uint8_t points : kGameTextSizes) {
    if (impl->size(points) == nullptr) {
      if (warning) {
        *warning = "cannot open the font " + file + " (" + TTF_GetError() + "): " + builtIn;
      }
      impl->useBuiltIn();
      break;
    }
  }
  return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
}

bool TtfText::rasteriseFile(const std::string& file, uint8_t points, GlyphFace* face) {
  if (TTF_Init() != 0) return false;
  const bool ok = rasterise(file, points, face);
  TTF_Quit();
  return ok;
}

std::string TtfText::findFamily(const char* family) {
  return lookUpFont({family}, nullptr);
}

const std::string& TtfText::fontFile() const {
  return impl_->file;
}

const GlyphFace* TtfText::face(uint8_t points) {
  return impl_->size(points);
}

int TtfText::textWidth(std::string_view text, uint8_t points) {
  if (text.empty()) return 0;
  const GlyphFace* size = impl_->size(points);
  return size ? faceTextWidth(*size, text) : 0;
}

void TtfText::drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                       Color color) {
  if (text.empty()) return;
  if (const GlyphFace* size = impl_->size(points))
    drawFaceText(surface, *size, x, y, text, pixelFromColor(color));
}

}  // namespace varleto
