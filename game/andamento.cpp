// The play tick, and the course of a game that it runs after the ship and
// the effects: the death and game-over sequences, invulnerability, score and
// record, extra lives, the lives icons, the phase bonus and banner, clearing
// a phase, the blink counter.
#include <cassert>
#include <cstdint>

#include "game/form.h"
#include "game/frase.h"

namespace varleto {

void TForm1::jogo() {
  desenhaestrela();  // 1
  desenhaefeitos();  // 2
  desenhanave();     // 3
  andamento();       // 4 to 16
  controlanave();    // 17 to 25
}

void TForm1::andamento() {
  // 4. Death counter: the respawn, or the start of the game over.
  if (contamorte != 0) {
    contamorte = uint8_t(contamorte + 1);
    if (contamorte >= kDeathTicks) {
      contamorte = kDeathTicks;
      if (vidas == 0 && contafimjogo == 0) contafimjogo = 1;
      if (vidas != 0) {
        vidas = uint8_t(vidas - 1);
        contamorte = 0;
        novanave();
      }
    }
  }

  // 5. Game over: "FIM DO JOGO" in a pulsing grey, then back to the title.
  if (contafimjogo != 0) {
    contafimjogo = uint8_t(contafimjogo + 1);
    const uint8_t v = uint8_t(255 - 3 * pisca);
    texto(400, 300, "FIM DO JOGO", 'c', 30, rgb(v, v, v));
    if (contafimjogo >= kGameOverTicks) {
      modo = kTitulo;
      pontos = 0;
      apagaestrelas();
    }
  }

  // 6. Invulnerability countdown.
  if (invulneravel != 0) invulneravel = uint8_t(invulneravel - 1);

  // 7, 8. Score and record texts; 9. the record, raised after its text.
  texto(10, 10, (Frase() << "PONTOS " << pontos << " ").view(), '-', 20, kVerde);
  texto(400, 10, (Frase() << "RECORDE " << recorde << " ").view(), '-', 20, kVerde);
  if (pontos >= recorde) recorde = pontos;

  // 10. One extra life per tick at each mark.
  if (pontos >= proximavida) {
    vidas = uint8_t(vidas + 1);
    proximavida += 10000;
    devices_.playWave(kSomGanhandoVidas);
  }

  // 11. One icon per life in reserve.
  for (int i = 0; i < vidas; ++i) surface_.draw(catalogue_.icones[kVidas], i * 55 + 10, 35);

  // 12, 13. The phase bonus, counting down once per blink cycle.
  texto(400, 578, (Frase() << "BONUS  " << uint32_t(bonus)).view(), 'c', 18, kBranco);
  // The bonus starts at a multiple of 10, so it stops at 0 and never wraps.
  assert(bonus % 10 == 0 && "the phase bonus counts down in tens");
  if (pisca == 10 && meteoros != 0 && bonus != 0 && contafimjogo == 0) bonus = uint16_t(bonus - 10);

  // 14. Phase banner.
  if (contafase != 0) {
    if (contafase < 70)
      texto(400, 400, (Frase() << "FASE " << uint32_t(fase)).view(), 'c', 25, kBranco);
    contafase = uint8_t(contafase - 1);
  }

  // 15. Phase cleared: the bonus on the 20th meteor-free tick, the next
  // phase (or the ending after the tenth) on the 50th.
  if (meteoros == 0) {
    texto(400, 400, "MUITO BEM", 'c', 30, kBranco);
    contamuitobem = uint8_t(contamuitobem + 1);
    if (contamuitobem == 20) {
      pontos += bonus;
      bonus = 0;
    }
    if (contamuitobem == kPhaseClearedTicks) {
      fase = uint8_t(fase + 1);
      if (fase > 10) modo = kFim;
      criafase(fase);
    }
  }

  // 16. Blink counter, 0 to 20.
  pisca = uint8_t(pisca + 1);
  if (pisca > 20) pisca = 0;
}

}  // namespace varleto
