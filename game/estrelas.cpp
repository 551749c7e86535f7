// The sky: warp stars that fly out of the centre on the title screen, and
// fixed stars, about half of them twinkling, in play and in the ending.
#include <cmath>
#include <cstdint>

#include "frame/trig.h"
#include "game/form.h"
#include "game/rounding.h"

namespace varleto {

void TForm1::criaestrela(uint8_t tipo) {
  int i = 1;
  while (i <= kMaxEstrelas && estrelas[i].ativa != 0) ++i;
  if (i > kMaxEstrelas) return;  // the sky is full: no star, and no random number drawn

  TEstrela& s = estrelas[i];
  s.cintila = 0;
  if (tipo == 1) {
    s.x = 400;
    s.y = 300;
    s.direcao = Random(126) * 0.05;
    s.velocidade = uint8_t(Random(5) + 10);
    s.cor = coraleatoria();
  }
  if (tipo == 2) {
    s.x = int16_t(Random(800));
    s.y = int16_t(Random(600));
    s.velocidade = 0;
    s.cor = coraleatoria();
    if (Random(2) == 0) s.cintila = 1;
  }
  s.ativa = 1;
}

Color TForm1::coraleatoria() {
  // Blue is drawn first, then green, then red.
  uint32_t azul = Random(255);
  uint32_t verde = Random(255);
  uint32_t vermelho = Random(255);
  return rgb(uint8_t(vermelho), uint8_t(verde), uint8_t(azul));
}

void TForm1::desenhaestrela() {
  for (int i = 1; i <= kMaxEstrelas; ++i) {
    TEstrela& s = estrelas[i];
    if (s.ativa != 1) continue;
    // Drawn where it is, then moved: a star is freed in the pass that takes
    // it off the screen, without being drawn there.
    if (s.cintila == 0) surface_.setPixel(s.x, s.y, pixelFromColor(s.cor));
    if (s.cintila == 1) {
      if (Random(5) != 0) surface_.setPixel(s.x, s.y, pixelFromColor(s.cor));
    }
    liberacanvas();
    // A fixed star moves by a rounded zero: the sine and cosine (all the
    // cost of the sky in play) are needed only for warp stars.
    if (s.velocidade != 0) {
      s.x = int16_t(s.x + roundToInt(trig::cos(s.direcao) * s.velocidade));
      s.y = int16_t(s.y - roundToInt(trig::sin(s.direcao) * s.velocidade));
    }
    if (s.x <= 0 || s.x >= 800 || s.y <= 0 || s.y >= 600) s.ativa = 0;
  }
}

void TForm1::apagaestrelas() {
  for (int i = 1; i <= kMaxEstrelas; ++i) estrelas[i].ativa = 0;
}

void TForm1::novoceu() {
  apagaestrelas();
  for (int i = 0; i < kMaxEstrelas; ++i) criaestrela(2);
}

}  // namespace varleto
