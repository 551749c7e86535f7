// The player's ship: drawn at the place the previous tick left, then steered,
// thrust, braked, moved, fired and wrapped around the screen.
#include <cmath>

#include "frame/trig.h"
#include "game/form.h"
#include "game/rounding.h"

namespace varleto {

void TForm1::desenhanave() {
  // A dying ship is hidden; an invulnerable one shows on even blink ticks.
  const bool vivo = contamorte == 0 && invulneravel == 0;
  const bool pisca_visivel = invulneravel != 0 && isMultiple(pisca, 2);
  if (!(vivo || pisca_visivel) || quadro >= kIcones) return;
  const int angulo = int(64 - roundToInt(naveangulo * 40.605));
  surface_.drawRotate(catalogue_.icones[quadro], int(roundToInt(navex)), int(roundToInt(navey)), 59,
                      79, 0.5, 0.5, angulo);
}

void TForm1::controlanave() {
  // 17. The input read of the play tick; everything below, and the fire
  // latch at the end of the tick, uses these states.
  lerentrada();
  const bool vivo = contamorte == 0;

  // 18, 19. Turning and keeping the heading within 0 to 6.28.
  if (vivo) {
    if (estados.left()) naveangulo = naveangulo + 0.1;
    if (estados.right()) naveangulo = naveangulo - 0.1;
  }
  if (naveangulo > 6.28) naveangulo = naveangulo - 6.28;
  if (naveangulo < 0) naveangulo = naveangulo + 6.28;

  // 20. Thrust, each component limited by itself.
  if (estados.up() && vivo) {
    quadro = 2;
    navevx = navevx + trig::cos(naveangulo) * 1;
    navevy = navevy - trig::sin(naveangulo) * 1;
    if (navevx > 15) navevx = 15;
    if (navevy > 15) navevy = 15;
    if (navevx < -15) navevx = -15;
    if (navevy < -15) navevy = -15;
  }

  // 21. Brake: the second test sees what the first left, so a fraction
  // below 1 never quite comes to rest.
  if (estados.down() && vivo) {
    quadro = 1;
    if (navevx > 0) navevx = navevx - 1;
    if (navevx < 0) navevx = navevx + 1;
    if (navevy > 0) navevy = navevy - 1;
    if (navevy < 0) navevy = navevy + 1;
  }

  // 22. Motion.
  if (vivo) {
    navex = navex + navevx;
    navey = navey + navevy;
  }

  // 23. Twin shots on a new press, 15 pixels either side of the heading.
  if (estados.button1() && !tiroanterior && vivo) {
    criaefeito(roundToInt16(navex + trig::sin(naveangulo) * 15),
               roundToInt16(navey + trig::cos(naveangulo) * 15), kTiroEfeito, "");
    criaefeito(roundToInt16(navex - trig::sin(naveangulo) * 15),
               roundToInt16(navey - trig::cos(naveangulo) * 15), kTiroEfeito, "");
    devices_.playWave(kSomTiro);
  }

  // 24. Flame off.
  if (!estados.up()) quadro = 1;

  // 25. Wrap-around, 30 pixels beyond each edge.
  if (navex > 830) navex = -30;
  if (navex < -30) navex = 830;
  if (navey > 630) navey = -30;
  if (navey < -30) navey = 630;
}

}  // namespace varleto
