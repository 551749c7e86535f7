// The ending after the tenth phase: the small ship flies towards Mars,
// circling in and shrinking into the distance; then the large ship lands on
// the red ground, the hero walks out, plants the flag and poses, the ship
// lifts off empty, and the hero dances under "FIM" and the final score. The
// last 20 ticks repeat for ever. No input is read here.
#include <cstdint>

#include "game/form.h"
#include "game/frase.h"
#include "game/rounding.h"

namespace varleto {

namespace {
int arredonda(double v) {
  return int(roundToInt(v));
}
}  // namespace

void TForm1::fim() {
  // The flight's last tick hands over to the ground, which runs in that same
  // tick.
  if (etapafinal == 1) viagemaoplaneta();
  if (etapafinal == 2) nosolo();
}

void TForm1::iniciaetapa(double x, double y) {
  novoceu();
  navex = x;
  navey = y;
  navevx = 0;
  navevy = 5.0;
}

void TForm1::viagemaoplaneta() {
  if (contafinal == 0) {
    iniciaetapa(-50.0, 400.0);
    escala = 1.0;
  }
  desenhaestrela();
  surface_.draw(catalogue_.icones[kMarte], 290, 200);
  surface_.stretchDraw(catalogue_.icones[kNave01], arredonda(navex), arredonda(navey),
                       arredonda(navex + 59 * escala), arredonda(navey + 79 * escala));
  navex = navex + navevx;
  navey = navey + navevy;
  escala = escala - 0.002;
  rumoaoplaneta();
  contafinal = uint16_t(contafinal + 1);
  if (contafinal > 500) {
    contafinal = 0;
    etapafinal = 2;
  }
}

void TForm1::rumoaoplaneta() {
  if (navex < 400) navevx = navevx + 0.1;
  if (navex > 400) navevx = navevx - 0.1;
  if (navey < 250) navevy = navevy + 0.1;
  if (navey > 250) navevy = navevy - 0.1;
  if (navevx > 3) navevx = 3.0;
  if (navevx < -3) navevx = -3.0;
  if (navevy > 3) navevy = 3.0;
  if (navevy < -3) navevy = -3.0;
}

void TForm1::nosolo() {
  if (contafinal == 0) {
    iniciaetapa(30.0, -50.0);
    heroix = 60;
    quadro = 0;
  }
  desenhaestrela();
  for (int i = 0; i <= 5; ++i) surface_.draw(catalogue_.icones[kChaoDeMarte], i * 142, 472);
  if (contafinal >= 180) heroinosolo();
  navedopouso();
  contafinal = uint16_t(contafinal + 1);
  if (contafinal >= 700) contafinal = 680;
}

void TForm1::heroinosolo() {
  // His picture changes after he is drawn, so each new pose shows from the
  // next tick, with its offset.
  if (quadro < kPoses) surface_.draw(catalogue_.varleto[quadro], heroix - heroidesloc, 320);
  if (contafinal >= 325) surface_.draw(catalogue_.icones[kBandeira], 480, 360);
  if (contafinal < 305) {
    heroix = int16_t(heroix + 3);
    if (pisca == 0) quadro = 0;
    if (pisca == 10) quadro = 1;
    if (pisca == 20) quadro = 0;
    if (pisca == 30) quadro = 2;
  }
  if (contafinal == 310) quadro = 3;
  if (contafinal == 325) quadro = 4;
  if (contafinal == 350) quadro = 5;
  if (contafinal == 480) quadro = 6;
  if (contafinal > 550 && isMultiple(contafinal, 20)) quadro = quadro == 7 ? 8 : 7;
  if (contafinal >= 650) {
    texto(400, 150, "FIM", 'c', 60, kBranco);
    if (pisca < 30) texto(400, 250, (Frase() << "PONTOS  " << pontos).view(), 'c', 40, kBranco);
  }
  if (quadro == 0) heroidesloc = 0;
  if (quadro == 1) heroidesloc = 30;
  if (quadro >= 2 && quadro <= 8) heroidesloc = 20;
  pisca = uint8_t(pisca + 1);
  if (pisca > 40) pisca = 0;
}

void TForm1::navedopouso() {
  // Drawn last, over the hero, the flag and the texts.
  surface_.draw(catalogue_.icones[contafinal < 180 ? kNave04 : kNave03], arredonda(navex),
                arredonda(navey));
  navex = navex + navevx;
  navey = navey + navevy;
  if (contafinal < 150) navevy = navevy - 0.03;
  if (contafinal == 150) navevy = 0;
  if (400 < contafinal && contafinal < 600) navevy = navevy - 0.03;
  if (navey < -200) navevy = 0;
}

}  // namespace varleto
