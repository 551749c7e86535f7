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
  const Picture& espaco = catalogue_.icones[kEspaco];
  for (int c = 0; c <= 15; ++c)
    for (int r = 0; r <= 11; ++r) surface_.draw(espaco, 50 * c, 50 * r);
  if (modo == kTitulo) titulo();
  if (modo == kJogo) jogo();
  if (modo == kFim) fim();
  liberacanvas();
  devices_.present(surface_);
  tiroanterior = estados.button1();
}

void TForm1::lerentrada() {
  estados = devices_.readInput();
}

}  // namespace varleto
