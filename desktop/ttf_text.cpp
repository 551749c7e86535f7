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
#include <vector>

#include "frame/surface.h"

namespace varleto {

namespace {

// The family every text asks for, and the panel-style face that stands in
// for it where it is not installed.
constexpr const char* kFamily = "Painel";
constexpr const char* kSubstitute = "DSEG14 Classic";

constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr int kGlyphs = kLastChar - kFirstChar + 1;
constexpr int kDpi = 96;

// The sizes the title, play and ending screens use, rasterised at open.
constexpr std::array<uint8_t, 6> kGameSizes = {18, 20, 25, 30, 40, 60};

// One glyph: its advance, and its mask (the inked box only) placed relative
// to the pen position on the ascent line.
struct Glyph {
  int16_t advance = 0;
  int16_t left = 0;  // mask column 0 relative to the pen
  int16_t top = 0;   // mask row 0 relative to the top of the text cell
  int16_t w = 0;
  int16_t h = 0;
  uint32_t offset = 0;  // first byte of the mask in FontSize::masks
};

struct FontSize {
  int ascent = 0;
  int height = 0;
  int lineSkip = 0;
  std::array<Glyph, kGlyphs> glyphs{};
  std::vector<uint8_t> masks;
};

// Characters outside printable ASCII are shown as '?'.
inline int glyphIndex(char c) {
  const int u = static_cast<unsigned char>(c);
  return (u >= kFirstChar && u <= kLastChar) ? u - kFirstChar : '?' - kFirstChar;
}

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

// Rasterises the printable ASCII glyphs of one size. nullptr when the font
// cannot be opened at that size.
std::unique_ptr<FontSize> rasterise(const std::string& file, int points) {
  TTF_Font* font = TTF_OpenFontDPI(file.c_str(), points, kDpi, kDpi);
  if (font == nullptr) return nullptr;
  // Texts are laid out glyph by glyph from their advances, as measured.
  TTF_SetFontKerning(font, 0);
  auto size = std::make_unique<FontSize>();
  size->ascent = TTF_FontAscent(font);
  size->height = TTF_FontHeight(font);
  size->lineSkip = TTF_FontLineSkip(font);
  for (int i = 0; i < kGlyphs; ++i) {
    const Uint32 ch = Uint32(kFirstChar + i);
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
  return size;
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

// "Painel" where it is installed, else the panel-style substitute, else
// whatever fontconfig thinks comes closest to "Painel".
std::string findFontFile() {
  // A configuration of our own, read afresh (FONTCONFIG_FILE is honoured)
  // and dropped once the file is known.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return {};
  std::string file = matchFile(config, kFamily, true);
  if (file.empty()) file = matchFile(config, kSubstitute, true);
  if (file.empty()) file = matchFile(config, kFamily, false);
  FcConfigDestroy(config);
  return file;
}

}  // namespace

struct TtfText::Impl {
  std::string file;
  bool ttfOpen = false;
  // Every size rasterised so far; bySize points into it, so looking a size
  // up is one index.
  std::vector<std::unique_ptr<FontSize>> sizes;
  std::array<const FontSize*, 256> bySize{};
  std::array<bool, 256> failed{};

  ~Impl() {
    sizes.clear();
    if (ttfOpen) TTF_Quit();
  }

  const FontSize* size(uint8_t points) {
    if (const FontSize* s = bySize[points]) return s;
    if (!ttfOpen || points == 0 || failed[points]) return nullptr;
    // A size the game does not normally use: rasterised now, kept for later.
    std::unique_ptr<FontSize> s = rasterise(file, points);
    if (s == nullptr) {
      failed[points] = true;
      return nullptr;
    }
    bySize[points] = s.get();
    sizes.push_back(std::move(s));
    return bySize[points];
  }
};

TtfText::TtfText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TtfText::~TtfText() = default;

std::unique_ptr<TtfText> TtfText::open(std::string* warning) {
  auto impl = std::make_unique<Impl>();
  const std::string file = findFontFile();
  const char* install = "texts will not be drawn; install the package fonts-dseg";
  if (file.empty()) {
    if (warning) *warning = std::string("no font found through fontconfig: ") + install;
    return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
  }
  // TTF_Init counts its users, so other parts of the program may use SDL_ttf
  // too; it needs no display.
  if (TTF_Init() != 0) {
    if (warning)
      *warning = std::string("cannot start SDL_ttf (") + TTF_GetError() + "): " + install;
    return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
  }
  impl->ttfOpen = true;
  impl->file = file;
  for (uint8_t points : kGameSizes) {
    if (impl->size(points) == nullptr) {
      if (warning) {
        *warning = "cannot open the font " + file + " (" + TTF_GetError() + "): " + install;
      }
      impl->file.clear();
      impl->sizes.clear();
      impl->bySize.fill(nullptr);
      TTF_Quit();
      impl->ttfOpen = false;
      break;
    }
  }
  return std::unique_ptr<TtfText>(new TtfText(std::move(impl)));
}

const std::string& TtfText::fontFile() const {
  return impl_->file;
}

int TtfText::textWidth(std::string_view text, uint8_t points) {
  if (text.empty()) return 0;
  const FontSize* size = impl_->size(points);
  if (size == nullptr) return 0;
  int width = 0;
  for (char c : text) width += size->glyphs[size_t(glyphIndex(c))].advance;
  return width;
}

void TtfText::drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                       uint32_t color) {
  if (text.empty()) return;
  const FontSize* size = impl_->size(points);
  if (size == nullptr) return;
  const uint32_t pixel = pixelFromColor(color);
  int64_t pen = x;
  for (char c : text) {
    const Glyph& g = size->glyphs[size_t(glyphIndex(c))];
    const int64_t gx = pen + g.left;
    const int64_t gy = int64_t(y) + g.top;
    // Glyphs wholly off the surface are skipped, which also keeps far-off
    // positions from overflowing an int.
    if (g.w > 0 && gx < kSurfaceWidth && gx + g.w > 0 && gy < kSurfaceHeight && gy + g.h > 0) {
      surface.blendMask(size->masks.data() + g.offset, g.w, g.h, g.w, int(gx), int(gy), pixel);
    }
    pen += g.advance;
  }
}

}  // namespace varleto
