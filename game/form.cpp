/*
 * Sets the starting state, then draws, runs and presents one frame per tick.
 */
#include "game/form.h"

namespace varleto {

TForm1::TForm1(Devices& devices, const Catalogue& catalogue, Surface& surface)
    : devices_(devices), catalogue_(catalogue), surface_(surface) {}

void TForm1::FormCreate(uint64_t seed) {
  rng.seed(seed);
  modo = kTitulo;
  etapafinal = 1;
  contafinal = 0;
  recorde = 5000;
  apagaestrelas();
}

void TForm1::DXTimer1Timer() {
  liberacanvas();
  // The background: the space picture in 16 columns of 12, 50 pixels apart.
  surface_.drawGrid(catalogue_.icones[kEspaco], 0, 0, 50, 50, 16, 12);
  // Separate ifs: when titulo sets kJogo, jogo runs in this same tick.
  if (modo == kTitulo) titulo();
  if (modo == kJogo) jogo();
  if (modo == kFim) fim();
  liberacanvas();
  devices_.present(surface_);
  // Latched last: controlanave needs the previous tick's button to fire once per press.
  tiroanterior = estados.button1();
}

void TForm1::lerentrada() {
  estados = devices_.readInput();
}

}  // namespace varleto
