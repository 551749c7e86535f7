// The built-in pictures and sounds, addressed by list and index only: the
// three picture lists (icons, effects, the hero's poses) and the wave list.
// The files themselves are embedded into the executable at build time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/surface.h"

namespace varleto {

struct EmbeddedFile {
  const char* name;  // the file's name in assets/, for messages
  const unsigned char* data;
  size_t size;
};

struct PictureInfo {
  const char* name;  // the item's name in its list
  int w;
  int h;
  bool transparent;
};

constexpr int kIcones = 10;
constexpr int kEfeitos = 18;
constexpr int kPoses = 9;
constexpr int kWaves = 5;

// Picture indices of DXImageListIcones.
enum Icone : uint8_t {
  kLogo = 0,
  kNave01 = 1,
  kNave02 = 2,
  kVidas = 3,
  kEspaco = 4,
  kMarte = 5,
  kChaoDeMarte = 6,
  kNave03 = 7,
  kNave04 = 8,
  kBandeira = 9,
};

// Wave indices of DXWaveList1.
enum Wave : uint8_t {
  kSomTiro = 0,
  kSomPedraQuebrando = 1,
  kSomInicioDaFase = 2,
  kSomGanhandoVidas = 3,
  kSomExplosao = 4,
};

extern const std::array<PictureInfo, kIcones> kIconesInfo;
extern const std::array<PictureInfo, kEfeitos> kEfeitosInfo;
extern const std::array<PictureInfo, kPoses> kPosesInfo;

// Embedded files; an item without a picture (effect 14) has size 0, and so
// has every wave in the browser's build (its page fetches them as files).
const std::array<EmbeddedFile, kIcones>& iconesFiles();
const std::array<EmbeddedFile, kEfeitos>& efeitosFiles();
const std::array<EmbeddedFile, kPoses>& posesFiles();
const std::array<EmbeddedFile, kWaves>& waveFiles();
// The glyphs of the panel font baked at the game's sizes (frame/glyphs.h);
// size 0 when the build had none.
const EmbeddedFile& glyphAtlasFile();

// The decoded picture lists the game draws from.
struct Catalogue {
  std::array<Picture, kIcones> icones;    // DXImageListIcones
  std::array<Picture, kEfeitos> efeitos;  // DXImageListEfeitos
  std::array<Picture, kPoses> varleto;    // DXImageListVarleto
};

// Every embedded picture, decoded once at start-up by every build with the
// same decoder (decodePngPicture), so they are the same pixels everywhere
// (the page's program decodes them one by one with it, those of the title
// first: web/page/page_main.cpp). A
// picture that is missing or cannot be decoded draws nothing and *warning
// names it (the first few).
Catalogue loadCatalogue(std::string* warning);

// Makes *out a picture of the item's size that draws nothing: transparent
// white, or black for the opaque tile. What a decoder leaves behind when the
// bytes cannot be used.
void blankPicture(const PictureInfo& info, Picture* out);

// Decodes one embedded picture into *out, of the item's size, with stb's
// decoder (frame/png.h). False when the bytes are missing, cannot be decoded
// or have another size; the picture is then the item's size filled so that
// it draws nothing.
bool decodePngPicture(const unsigned char* data, size_t size, const PictureInfo& info,
                      Picture* out);

// Pictures of the right sizes in flat colours, for tests that need no
// decoder: every picture filled with one opaque grey, the tile dark.
Catalogue plainCatalogue();

}  // namespace varleto
