#include "frame/catalogue.h"

#include <vector>

#include "frame/png.h"

namespace varleto {

// The tables kIconesInfo, kEfeitosInfo and kPosesInfo and the embedded
// files are made by the build from assets/manifest.txt.

namespace {

template <size_t N>
void fillPlain(std::array<Picture, N>& pics, const std::array<PictureInfo, N>& info) {
  for (size_t i = 0; i < N; ++i) {
    Picture& p = pics[i];
    p.w = info[i].w;
    p.h = info[i].h;
    p.transparent = info[i].transparent;
    p.px.assign(size_t(p.w) * size_t(p.h), info[i].transparent ? pixelFromRgb(0x80, 0x80, 0x80)
                                                               : pixelFromRgb(0x10, 0x10, 0x18));
  }
}

constexpr int kNamedPictures = 5;

template <size_t N>
void decodeList(std::array<Picture, N>& pictures, const std::array<PictureInfo, N>& info,
                const std::array<EmbeddedFile, N>& files, std::string* bad, int* badCount) {
  for (size_t i = 0; i < N; ++i) {
    if (info[i].w == 0 && info[i].h == 0) {
      // An item without a picture (the effect list's text slot).
      pictures[i] = Picture{0, 0, info[i].transparent, {}};
      continue;
    }
    if (!decodePngPicture(files[i].data, files[i].size, info[i], &pictures[i])) {
      // The message names the first few; the line stays readable.
      if (++*badCount <= kNamedPictures) {
        if (!bad->empty()) *bad += ", ";
        *bad += files[i].name;
      }
    }
  }
}

}  // namespace

Catalogue loadCatalogue(std::string* warning) {
  Catalogue c;
  std::string bad;
  int badCount = 0;
  decodeList(c.icones, kIconesInfo, iconesFiles(), &bad, &badCount);
  decodeList(c.efeitos, kEfeitosInfo, efeitosFiles(), &bad, &badCount);
  decodeList(c.varleto, kPosesInfo, posesFiles(), &bad, &badCount);
  if (badCount > kNamedPictures)
    bad += " and " + std::to_string(badCount - kNamedPictures) + " more";
  if (badCount > 0 && warning) {
    *warning =
        "missing or bad pictures (drawn as nothing): " + bad + "; rebuild from a clean checkout";
  }
  return c;
}

void blankPicture(const PictureInfo& info, Picture* out) {
  out->w = info.w;
  out->h = info.h;
  out->transparent = info.transparent;
  out->px.assign(size_t(info.w) * size_t(info.h),
                 info.transparent ? kTransparentPixel : pixelFromRgb(0, 0, 0));
}

bool decodePngPicture(const unsigned char* data, size_t size, const PictureInfo& info,
                      Picture* out) {
  blankPicture(info, out);
  if (data == nullptr || size == 0) return false;
  // A file whose header gives another size is refused before it costs
  // anything.
  std::vector<uint32_t> pixels;
  if (!png::decodeSized(data, size, info.w, info.h, &pixels)) return false;
  out->px = std::move(pixels);
  return true;
}

Catalogue plainCatalogue() {
  Catalogue c;
  fillPlain(c.icones, kIconesInfo);
  fillPlain(c.efeitos, kEfeitosInfo);
  fillPlain(c.varleto, kPosesInfo);
  return c;
}

}  // namespace varleto
