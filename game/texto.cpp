// The one text routine of every screen, with its two-step black shadow, and
// the four shape routines.
#include <cstdint>
#include <string_view>

#include "game/form.h"
#include "game/rounding.h"

namespace varleto {

void TForm1::texto(int x, int y, std::string_view frase, char alinhamento, uint8_t tamanho,
                   Color cor) {
  // The effect pass calls this for every effect every tick, nearly always
  // with an empty text: that must cost nothing.
  if (frase.empty()) return;
  TextRasterizer& fonte = devices_.text();
  int w = 0;
  if (alinhamento == 'c') {
    w = int(roundHalfEven(fonte.textWidth(frase, tamanho) / 2.0));
  } else if (alinhamento == 'e') {
    w = fonte.textWidth(frase, tamanho);
  }
  fonte.drawText(surface_, x - w + 1, y + 1, frase, tamanho, kPreto);
  fonte.drawText(surface_, x - w + 2, y + 2, frase, tamanho, kPreto);
  fonte.drawText(surface_, x - w, y, frase, tamanho, cor);
  liberacanvas();
}

void TForm1::retangulo(int x1, int y1, int x2, int y2, Color cor) {
  // The outline is drawn whichever way round the two x values come; an
  // inverted y draws nothing.
  surface_.frameRect(x1, y1, x2, y2, pixelFromColor(cor));
  if (x1 > x2) surface_.frameRect(x2, y1, x1, y2, pixelFromColor(cor));
  liberacanvas();
}

void TForm1::barra(int x1, int y1, int x2, int y2, Color cor) {
  surface_.fillRect(x1, y1, x2, y2, pixelFromColor(cor));
  liberacanvas();
}

void TForm1::barraredonda(int x1, int y1, int x2, int y2, int canto, Color corlinha,
                          Color corfundo) {
  surface_.roundRect(x1, y1, x2, y2, canto, canto, pixelFromColor(corlinha),
                     pixelFromColor(corfundo));
  liberacanvas();
}

void TForm1::circulopintado(int x1, int y1, int x2, int y2, Color corlinha, Color corfundo) {
  surface_.ellipse(x1, y1, x2, y2, pixelFromColor(corlinha), pixelFromColor(corfundo));
  liberacanvas();
}

}  // namespace varleto
