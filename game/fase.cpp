// Setting up a phase: a new sky, an empty pool, the ship at rest in the
// centre and briefly invulnerable, the phase counters and bonus, and the
// phase's large meteors placed away from the ship.
#include <cstdint>

#include "game/form.h"

namespace varleto {

void TForm1::criafase(uint8_t n) {
  devices_.playWave(kSomInicioDaFase);
  novoceu();
  bonus = uint16_t(n * 200 + 800);
  contafase = 80;
  contamuitobem = 0;
  pisca = 0;
  contamorte = 0;
  novanave();
  for (int i = 1; i <= kMaxEfeitos; ++i) efeitos[i].tipo = kLivre;
  // The ship is in its place before the meteors are laid out, so each one
  // starts away from it.
  const int16_t quantos = int16_t(n * 2 + 5);
  for (int16_t k = 0; k < quantos; ++k) {
    int16_t y = int16_t(Random(600));
    int16_t x = int16_t(Random(800));
    criaefeito(x, y, kMeteoroGrande, "");
  }
}

void TForm1::novanave() {
  naveangulo = 1.57;  // the double nearest 1.57, not half of pi
  navex = 400;
  navey = 300;
  navevx = 0;
  navevy = 0;
  invulneravel = 50;
}

}  // namespace varleto
