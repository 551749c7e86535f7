#include "frame/catalogue.h"

#include "frame/png.h"

namespace varleto {

const std::array<PictureInfo, kIcones> kIconesInfo = {{
    {"Logo", 442, 408, true},
    {"Nave01", 59, 79, true},
    {"Nave02", 59, 79, true},
    {"Vidas", 54, 65, true},
    {"Espaço", 50, 50, false},
    {"Marte", 221, 225, true},
    {"Chao de marte", 142, 129, true},
    {"Nave03", 118, 136, true},
    {"Nave04", 118, 136, true},
    {"Bandeira", 76, 121, true},
}};

const std::array<PictureInfo, kEfeitos> kEfeitosInfo = {{
    {"Efeito01-Bala", 5, 5, true},
    {"Efeito02-Estilhaco", 5, 5, true},
    {"Efeito03-Meteoro", 63, 43, true},
    {"Efeito04-Meteoro", 34, 32, true},
    {"Efeito05-Meteoro", 18, 18, true},
    {"Efeito06-Explosao", 22, 29, true},
    {"Efeito07-Explosao", 24, 25, true},
    {"Efeito08-Explosao", 25, 31, true},
    {"Efeito09-Explosao", 26, 32, true},
    {"Efeito10-Bola", 32, 31, true},
    {"Efeito11-Patinete", 38, 40, true},
    {"Efeito12-Disco", 47, 35, true},
    {"Efeito13-Barril", 32, 50, true},
    {"Efeito14-Chapeu", 35, 33, true},
    {"Efeito15-TEXTO", 0, 0, true},
    {"Efeito16-Cabeça", 23, 26, true},
    {"Efeito17-Braço", 14, 37, true},
    {"Efeito18-Perna", 17, 43, true},
}};

const std::array<PictureInfo, kPoses> kPosesInfo = {{
    {"Varleto01", 45, 168, true},
    {"Varleto02", 98, 168, true},
    {"Varleto03", 99, 168, true},
    {"Varleto04", 59, 168, true},
    {"Varleto05", 74, 168, true},
    {"Varleto06", 68, 168, true},
    {"Varleto07", 72, 168, true},
    {"Varleto08", 72, 168, true},
    {"Varleto09", 72, 168, true},
}};

namespace {

template <size_t N>
void fillPlain(std::array<Picture, N>& pics, const std::array<PictureInfo, N>& info) {
  for (size_t i = 0; i < N; ++i) {
    Picture& p = pics[i];
    p.w = info[i].w;
    p.h = info[i].h;
    p.transparent = info[i].transparent;
    p.px.assign(size_t(p.w) * size_t(p.h), info[i].transparent ? 0x00808080u : 0x00101018u);
  }
}

constexpr int kNamedPictures = 5;

template <size_t N>
void decodeList(PictureDecoder decoder, std::array<Picture, N>& pictures,
                const std::array<PictureInfo, N>& info, const std::array<EmbeddedFile, N>& files,
                std::string* bad, int* badCount) {
  for (size_t i = 0; i < N; ++i) {
    if (info[i].w == 0 && info[i].h == 0) {
      // An item without a picture (the effect list's text slot).
      pictures[i] = Picture{0, 0, info[i].transparent, {}};
      continue;
    }
    if (!decoder(files[i].data, files[i].size, info[i], &pictures[i])) {
      // The message names the first few; the line stays readable.
      if (++*badCount <= kNamedPictures) {
        if (!bad->empty()) *bad += ", ";
        *bad += files[i].name;
      }
    }
  }
}

}  // namespace

Catalogue decodeCatalogue(PictureDecoder decoder, std::string* warning) {
  Catalogue c;
  std::string bad;
  int badCount = 0;
  decodeList(decoder, c.icones, kIconesInfo, iconesFiles(), &bad, &badCount);
  decodeList(decoder, c.efeitos, kEfeitosInfo, efeitosFiles(), &bad, &badCount);
  decodeList(decoder, c.varleto, kPosesInfo, posesFiles(), &bad, &badCount);
  if (badCount > kNamedPictures)
    bad += " and " + std::to_string(badCount - kNamedPictures) + " more";
  if (badCount > 0 && warning) {
    *warning =
        "missing or bad pictures (drawn as nothing): " + bad + "; rebuild from a clean checkout";
  }
  return c;
}

bool decodePngPicture(const unsigned char* data, size_t size, const PictureInfo& info,
                      Picture* out) {
  out->w = info.w;
  out->h = info.h;
  out->transparent = info.transparent;
  const size_t count = size_t(info.w) * size_t(info.h);
  // A picture that is not there draws nothing: all transparent white, or
  // for the opaque tile a black one.
  out->px.assign(count, info.transparent ? kTransparentPixel : 0x00000000u);
  if (data == nullptr || size == 0) return false;
  int w = 0;
  int h = 0;
  std::vector<uint32_t> pixels;
  if (!png::decode(data, size, &w, &h, &pixels) || w != info.w || h != info.h) return false;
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
