// The effect pool: shots, meteors, explosions, bonus objects, score pop-ups
// and the flying pieces of the hero. One pass per play tick picks each
// effect's sprite, gives it a hit box, draws it, spins, moves and ages it,
// and lets it collide with the ship and the shots.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "frame/trig.h"
#include "game/form.h"
#include "game/rounding.h"

namespace varleto {

namespace {

bool ehmeteoro(uint8_t tipo) {
  return tipo == kMeteoroGrande || tipo == kMeteoroMedio || tipo == kMeteoroPequeno;
}

// Hit box offsets (left, top, right, bottom) of each effect sprite; sprites
// without one leave the slot's box as it was.
struct Caixa {
  bool tem;
  int16_t esquerda, topo, direita, baixo;
};

constexpr Caixa kCaixas[kEfeitos] = {
    {true, -4, -4, 4, 4},      // 0 shot
    {false, 0, 0, 0, 0},       // 1 shot in its last tick
    {true, -25, -15, 25, 15},  // 2 large meteor
    {true, -15, -12, 15, 12},  // 3 medium meteor
    {true, -7, -7, 7, 7},      // 4 small meteor
    {false, 0, 0, 0, 0},       // 5..8 explosion
    {false, 0, 0, 0, 0},      {false, 0, 0, 0, 0},
    {false, 0, 0, 0, 0},      {true, -14, -14, 14, 14},  // 9 ball
    {true, -14, -14, 14, 14},                            // 10 scooter
    {true, -14, -14, 14, 14},                            // 11 spinning top
    {true, -15, -22, 15, 22},                            // 12 barrel
    {true, -14, -14, 14, 14},                            // 13 cap
    {false, 0, 0, 0, 0},                                 // 14 no picture
    {false, 0, 0, 0, 0},                                 // 15..17 pieces of the hero
    {false, 0, 0, 0, 0},      {false, 0, 0, 0, 0},
};

// What each bonus object is worth, by its sprite.
std::string_view valordoobjeto(uint8_t imagem) {
  switch (imagem) {
    case 9:
      return "100";
    case 10:
      return "200";
    case 11:
      return "300";
    case 12:
      return "400";
    case 13:
      return "500";
    default:
      return "";
  }
}

uint32_t lenumero(std::string_view s) {
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + uint32_t(c - '0');
  }
  return n;
}

}  // namespace

void TForm1::direcaoaleatoria(TEfeito& e) {
  e.direcao = Random(126) * 0.05;
}

void TForm1::criaefeito(int16_t x, int16_t y, Tipo tipo, std::string_view mensagem) {
  int i = 1;
  while (i <= kMaxEfeitos && efeitos[i].tipo != kLivre) ++i;
  if (i > kMaxEfeitos) return;  // pool full: dropped, and a pop-up then scores nothing
  if (i > ultimoefeito_) ultimoefeito_ = i;

  // The hit box is left as the slot's last occupant left it, until the next
  // pass gives the new effect its own.
  TEfeito& e = efeitos[i];
  e.x = x;
  e.y = y;
  e.tipo = tipo;
  e.idade = 0;
  e.velocidade = 0;
  e.angulo = 0;
  e.giro = 0;
  e.mensagem.assign(mensagem);
  e.visivel = 1;

  switch (tipo) {
    case kTiroEfeito:
      e.duracao = 20;
      e.direcao = naveangulo;
      e.velocidade = 20;
      break;
    case kMeteoroGrande:
      // Keep away from the ship: the given place is tried first.
      while (std::fabs(navex - e.x) < 250 && std::fabs(navey - e.y) < 250) {
        e.x = Random(800);
        e.y = Random(600);
      }
      e.duracao = 0;
      direcaoaleatoria(e);
      e.velocidade = uint8_t(Random(2) + 2);
      e.giro = int8_t(int(Random(5)) - 2);
      break;
    case kMeteoroMedio:
    case kMeteoroPequeno:
      e.duracao = 0;
      direcaoaleatoria(e);
      e.velocidade = uint8_t(Random(2) + 1);
      e.giro = int8_t(int(Random(9)) - 4);
      break;
    case kExplosao:
      e.duracao = 12;
      e.imagem = 5;
      break;
    case kObjeto: {
      e.duracao = 100;
      direcaoaleatoria(e);
      e.velocidade = uint8_t(Random(2) + 1);
      e.giro = int8_t(int(Random(3)) - 1);
      uint32_t d = Random(50);
      double escolha = roundHalfEven(d / 10.0);
      if (escolha > 4) escolha = 4;
      e.imagem = uint8_t(9 + int(escolha));
      break;
    }
    case kPontuacao:
      // The points count when the pop-up appears.
      e.duracao = 30;
      e.visivel = 0;
      pontos += lenumero(e.mensagem.view());
      break;
    case kCabeca:
    case kBraco:
    case kPerna:
      e.duracao = 50;
      direcaoaleatoria(e);
      e.velocidade = uint8_t(Random(4) + 3);
      e.giro = int8_t(int(Random(11)) - 5);
      break;
    default:
      break;
  }
}

void TForm1::definearea(int slot, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  TEfeito& e = efeitos[slot];
  int64_t x = roundToInt(e.x);
  int64_t y = roundToInt(e.y);
  e.area.esquerda = int16_t(x + left);
  e.area.topo = int16_t(y + top);
  e.area.direita = int16_t(x + right);
  e.area.baixo = int16_t(y + bottom);
}

void TForm1::desenhaefeitos() {
  meteoros = 0;
  // The slots above the last one in use are free, and stay free during the
  // pass except where it makes an effect (criaefeito moves the mark up):
  // both loops stop at the mark instead of walking the whole pool, and see
  // exactly the effects they would see walking it, new ones included.
  ultimoefeito_ = kMaxEfeitos;
  while (ultimoefeito_ >= 1 && efeitos[ultimoefeito_].tipo == kLivre) --ultimoefeito_;
  for (int i = 1; i <= ultimoefeito_; ++i) {
    TEfeito& e = efeitos[i];
    if (e.tipo == kLivre) continue;

    // 1. Sprite by kind and age.
    switch (e.tipo) {
      case kTiroEfeito:
        e.imagem = 0;
        if (e.idade == 19) e.imagem = 1;
        break;
      case kMeteoroGrande:
      case kMeteoroMedio:
      case kMeteoroPequeno:
        e.imagem = e.tipo;
        break;
      case kExplosao:
        if (e.idade == 0) e.imagem = 5;
        if (e.idade == 3) e.imagem = 6;
        if (e.idade == 6) e.imagem = 7;
        if (e.idade == 9) e.imagem = 8;
        break;
      case kCabeca:
      case kBraco:
      case kPerna:
        e.imagem = uint8_t(e.tipo + 7);
        break;
      default:
        break;
    }

    // 2. Hit box around the place before this tick's motion.
    if (e.imagem < kEfeitos && kCaixas[e.imagem].tem) {
      const Caixa& c = kCaixas[e.imagem];
      definearea(i, c.esquerda, c.topo, c.direita, c.baixo);
    }

    // 3. Sprite and 4. text.
    int px = int(roundToInt(e.x));
    int py = int(roundToInt(e.y));
    if (e.visivel == 1 && e.imagem < kEfeitos) {
      const Picture& pic = catalogue_.efeitos[e.imagem];
      surface_.drawRotate(pic, px, py, pic.w, pic.h, 0.5, 0.5, e.angulo);
    }
    texto(px, py, e.mensagem.view(), 'c', 20, kVermelho);

    // 5. Spin, with its two corner cases at the ends of the circle.
    int angulo = e.angulo;
    if (angulo + e.giro >= 255) angulo = uint8_t(angulo - 255);
    if (angulo - e.giro < 0) angulo = uint8_t(angulo + 255);
    e.angulo = uint8_t(angulo + e.giro);

    // 6. Meteor count and 7. motion.
    if (ehmeteoro(e.tipo)) ++meteoros;
    e.x = e.x + trig::cos(e.direcao) * e.velocidade;
    e.y = e.y - trig::sin(e.direcao) * e.velocidade;

    // 8. The ship: strict overlap of the boxes.
    if (navex + 25 > e.area.esquerda && navex - 25 < e.area.direita && navey + 20 > e.area.topo &&
        navey - 20 < e.area.baixo) {
      if (ehmeteoro(e.tipo) && contamorte == 0 && invulneravel == 0) {
        contamorte = 1;
        devices_.playWave(kSomExplosao);
        for (int k = 0; k < 30; ++k) {
          int64_t ex = Random(60) + roundToInt(navex) - 30;
          int64_t ey = roundToInt(Random(60) + navey - 30);
          criaefeito(int16_t(ex), int16_t(ey), kExplosao, "");
        }
        const Tipo pedacos[5] = {kCabeca, kBraco, kBraco, kPerna, kPerna};
        for (Tipo pedaco : pedacos) {
          int64_t ex = Random(20) + roundToInt(navex) - 10;
          int64_t ey = roundToInt(Random(20) + navey - 10);
          criaefeito(int16_t(ex), int16_t(ey), pedaco, "");
        }
      } else if (e.tipo == kObjeto && contamorte == 0) {
        // Collected: the slot is freed first, so the pop-up always finds
        // one, possibly this very slot.
        std::string_view valor = valordoobjeto(e.imagem);
        int16_t ex = roundToInt16(e.x - 10);
        int16_t ey = roundToInt16(e.y - 5);
        e.tipo = kLivre;
        criaefeito(ex, ey, kPontuacao, valor);
      }
    }

    // 9. A shot breaks every meteor its box overlaps.
    if (e.tipo == kTiroEfeito) {
      for (int j = 1; j <= ultimoefeito_; ++j) {
        TEfeito& m = efeitos[j];
        if (!ehmeteoro(m.tipo)) continue;
        if (!(e.area.esquerda < m.area.direita && e.area.direita > m.area.esquerda &&
              e.area.topo < m.area.baixo && e.area.baixo > m.area.topo))
          continue;
        e.idade = 19;
        devices_.playWave(kSomPedraQuebrando);
        pontos += 5;
        criaefeito(roundToInt16(e.x), roundToInt16(e.y), kExplosao, "");
        const double mx = m.x;
        const double my = m.y;
        const uint8_t tamanho = m.tipo;
        m.tipo = kLivre;
        if (tamanho == kMeteoroGrande) {
          criaefeito(roundToInt16(mx - 10), roundToInt16(my), kMeteoroMedio, "");
          criaefeito(roundToInt16(mx + 10), roundToInt16(my), kMeteoroMedio, "");
          criaefeito(roundToInt16(mx), roundToInt16(my - 10), kMeteoroMedio, "");
        } else if (tamanho == kMeteoroMedio) {
          criaefeito(roundToInt16(mx - 5), roundToInt16(my), kMeteoroPequeno, "");
          criaefeito(roundToInt16(mx + 5), roundToInt16(my), kMeteoroPequeno, "");
        } else {
          if (Random(30) == 0) criaefeito(roundToInt16(mx), roundToInt16(my), kObjeto, "");
        }
      }
    }

    // 10. Ageing.
    if (e.duracao != 0) {
      e.idade = uint8_t(e.idade + 1);
      if (e.idade >= e.duracao) e.tipo = kLivre;
    }

    // 11. Wrap-around, 30 pixels beyond each edge.
    if (e.x > 830) e.x = -30;
    if (e.x < -30) e.x = 830;
    if (e.y > 630) e.y = -30;
    if (e.y < -30) e.y = 630;
  }
}

}  // namespace varleto
