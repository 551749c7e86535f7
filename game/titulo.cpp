// The title screen: warp stars streaming out of the centre, the logo, score
// and record, the blinking prompt; button 1 starts a new game, with 14 lives
// instead of 2 when buttons 2, 3 and 4 are held in that same tick.
#include <cstdint>

#include "game/form.h"
#include "game/frase.h"

namespace varleto {

void TForm1::titulo() {
  for (int i = 0; i < 5; ++i) criaestrela(1);
  desenhaestrela();
  surface_.draw(catalogue_.icones[kLogo], 179, 100);
  texto(10, 10, (Frase() << "PONTOS " << pontos).view(), '-', 20, kVerde);
  texto(400, 10, (Frase() << "RECORDE " << recorde).view(), '-', 20, kVerde);
  if (pisca <= 15) texto(400, 525, "APERTE Z PARA INICIAR", 'c', 30, kVerde);

  lerentrada();
  // The level of button 1 starts the game, not a new press.
  if (estados.button1()) {
    modo = kJogo;
    contafimjogo = 0;
    contamorte = 0;
    pontos = 0;
    vidas = 2;
    fase = 1;
    proximavida = 10000;
    criafase(fase);
  }
  // Made in every title tick, after the start test.
  if (estados.button2() && estados.button3() && estados.button4()) vidas = 14;

  pisca = uint8_t(pisca + 1);
  if (pisca >= 20) pisca = 0;
}

}  // namespace varleto
