/*
 * Sets the starting state of a run and draws its ticks: the background, then the screen modo
 * selects, then the finished surface goes to devices_. A tick uses whatever input lerentrada
 * stored last; it does not read any itself.
 */
#include "app/form.h"

namespace varleto {

TForm1::TForm1(Devices& devices, const Catalogue& catalogue, Surface& surface)
    : devices_(devices), catalogue_(catalogue), surface_(surface) {}

void TForm1::FormCreate(uint64_t seed) {
  rng.seed(seed);
  modo = 1;
  etapafinal = 1;
  contafinal = 0;
  recorde = 5000;
  apagaestrelas();
}

void TForm1::apagaestrelas() {
  // The stars are counted from 1, so element 0 is left alone.
  for (int i = 1; i <= 200; ++i) estrelas[i].ativa = 0;
}

void TForm1::DXTimer1Timer() {
  liberacanvas();
  const Picture& espaco = catalogue_.icones[kEspaco];
  // 16 columns by 12 rows at steps of 50, the last tile at (750, 550).
  for (int c = 0; c <= 15; ++c)
    for (int r = 0; r <= 11; ++r) surface_.draw(espaco, 50 * c, 50 * r);
  if (modo == 1) titulo();
  if (modo == 2) jogo();
  if (modo == 3) fim();
  liberacanvas();
  devices_.present(surface_);
  // Stored last, so during a tick tiroanterior still holds button 1 as the previous tick left it.
  tiroanterior = estados.button1();
}

void TForm1::lerentrada() { estados = devices_.readInput(); }

void TForm1::titulo() {}
void TForm1::jogo() {}
void TForm1::fim() {}
void TForm1::criaestrela(uint8_t) {}
void TForm1::desenhaestrela() {}
void TForm1::criaefeito(int16_t, int16_t, uint8_t, std::string_view) {}
void TForm1::definearea(int, int16_t, int16_t, int16_t, int16_t) {}
void TForm1::desenhaefeitos() {}
void TForm1::criafase(uint8_t) {}
void TForm1::texto(int, int, std::string_view, char, uint8_t, uint32_t) {}
void TForm1::retangulo(int, int, int, int, uint32_t) {}
void TForm1::barra(int, int, int, int, uint32_t) {}
void TForm1::barraredonda(int, int, int, int, int, uint32_t, uint32_t) {}
void TForm1::circulopintado(int, int, int, int, uint32_t, uint32_t) {}
void TForm1::desenhanave() {}
void TForm1::placar() {}
void TForm1::controlanave() {}
void TForm1::direcaoaleatoria(TEfeito&) {}

}  // namespace varleto
