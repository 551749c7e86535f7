// The effect pool: shots, meteors, explosions, bonus objects, score pop-ups
// and the flying pieces of the hero. One pass per play tick picks each
// effect's sprite, gives it a hit box, draws it, spins, moves and ages it,
// and lets it collide with the ship and the shots.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "frame/trig.h"
#include "game/form.h"
#include "game/rounding.h"

namespace varleto {

// How an effect that flies sets off: its lifetime (0: none), then, drawn in
// this order, a direction at random, a speed of velocidade to velocidade +
// faixa - 1 pixels a tick, and a spin of -giro to giro.
struct Partida {
  uint8_t duracao;
  uint32_t velocidade;
  uint32_t faixa;
  int giro;
};

namespace {

// How each kind that flies sets off: a large meteor, the smaller ones, a
// bonus object, a piece of the hero.
constexpr Partida kPartidaMeteoroGrande{.duracao = 0, .velocidade = 2, .faixa = 2, .giro = 2};
constexpr Partida kPartidaMeteoroMenor{.duracao = 0, .velocidade = 1, .faixa = 2, .giro = 4};
constexpr Partida kPartidaObjeto{.duracao = 100, .velocidade = 1, .faixa = 2, .giro = 1};
constexpr Partida kPartidaPedaco{.duracao = 50, .velocidade = 3, .faixa = 4, .giro = 5};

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

// 1. The sprite by kind and age; the other kinds keep theirs.
void escolheimagem(TEfeito& e) {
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
}

// 5. The spin, with its two corner cases at the ends of the circle.
void gira(TEfeito& e) {
  int angulo = e.angulo;
  if (angulo + e.giro >= 255) angulo = uint8_t(angulo - 255);
  if (angulo - e.giro < 0) angulo = uint8_t(angulo + 255);
  e.angulo = uint8_t(angulo + e.giro);
}

// 7. The motion, one step along its direction.
void avanca(TEfeito& e) {
  e.x = e.x + trig::cos(e.direcao) * e.velocidade;
  e.y = e.y - trig::sin(e.direcao) * e.velocidade;
}

// Whether two hit boxes overlap, strictly: boxes that only touch do not.
bool sobrepoem(const TArea& a, const TArea& b) {
  return a.esquerda < b.direita && a.direita > b.esquerda && a.topo < b.baixo && a.baixo > b.topo;
}

// 10. The ageing of an effect with a lifetime: freed when it runs out.
void envelhece(TEfeito& e) {
  if (e.duracao == 0) return;
  e.idade = uint8_t(e.idade + 1);
  if (e.idade >= e.duracao) e.tipo = kLivre;
}

// 11. The wrap-around, 30 pixels beyond each edge.
void daavolta(TEfeito& e) {
  if (e.x > 830) e.x = -30;
  if (e.x < -30) e.x = 830;
  if (e.y > 630) e.y = -30;
  if (e.y < -30) e.y = 630;
}

}  // namespace

void TForm1::direcaoaleatoria(TEfeito& e) {
  e.direcao = Random(126) * 0.05;
}

void TForm1::lanca(TEfeito& e, const Partida& p) {
  e.duracao = p.duracao;
  direcaoaleatoria(e);
  e.velocidade = uint8_t(Random(p.faixa) + p.velocidade);
  e.giro = int8_t(int(Random(uint32_t(2 * p.giro + 1))) - p.giro);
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
  iniciaefeito(e);
}

void TForm1::iniciaefeito(TEfeito& e) {
  switch (e.tipo) {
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
      lanca(e, kPartidaMeteoroGrande);
      break;
    case kMeteoroMedio:
    case kMeteoroPequeno:
      lanca(e, kPartidaMeteoroMenor);
      break;
    case kExplosao:
      e.duracao = 12;
      e.imagem = 5;
      break;
    case kObjeto:
      lanca(e, kPartidaObjeto);
      e.imagem = objetoaleatorio();
      break;
    case kPontuacao:
      // The points count when the pop-up appears.
      e.duracao = 30;
      e.visivel = 0;
      pontos += lenumero(e.mensagem.view());
      break;
    case kCabeca:
    case kBraco:
    case kPerna:
      lanca(e, kPartidaPedaco);
      break;
    default:
      break;
  }
}

uint8_t TForm1::objetoaleatorio() {
  uint32_t d = Random(50);
  double escolha = roundHalfEven(d / 10.0);
  if (escolha > 4) escolha = 4;
  return uint8_t(9 + int(escolha));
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
    escolheimagem(e);                              // 1
    areadoefeito(i);                               // 2
    mostraefeito(e);                               // 3, 4
    gira(e);                                       // 5
    if (ehmeteoro(e.tipo)) ++meteoros;             // 6
    avanca(e);                                     // 7
    if (tocaanave(e.area)) colidecomanave(e);      // 8
    if (e.tipo == kTiroEfeito) quebrameteoros(e);  // 9
    envelhece(e);                                  // 10
    daavolta(e);                                   // 11
  }
  assert(ultimoefeito_ >= 0 && ultimoefeito_ <= kMaxEfeitos && livresacima(ultimoefeito_) &&
         "an effect was made above the pass's mark, so the pass did not see it");
}

bool TForm1::livresacima(int slot) const {
  for (int i = slot + 1; i <= kMaxEfeitos; ++i)
    if (efeitos[i].tipo != kLivre) return false;
  return true;
}

void TForm1::areadoefeito(int slot) {
  const uint8_t imagem = efeitos[slot].imagem;
  if (imagem >= kEfeitos || !kCaixas[imagem].tem) return;
  const Caixa& c = kCaixas[imagem];
  definearea(slot, c.esquerda, c.topo, c.direita, c.baixo);
}

void TForm1::mostraefeito(const TEfeito& e) {
  int px = int(roundToInt(e.x));
  int py = int(roundToInt(e.y));
  if (e.visivel == 1 && e.imagem < kEfeitos) {
    const Picture& pic = catalogue_.efeitos[e.imagem];
    surface_.drawRotate(pic, px, py, pic.w, pic.h, 0.5, 0.5, e.angulo);
  }
  texto(px, py, e.mensagem.view(), 'c', 20, kVermelho);
}

bool TForm1::tocaanave(const TArea& a) const {
  return navex + 25 > a.esquerda && navex - 25 < a.direita && navey + 20 > a.topo &&
         navey - 20 < a.baixo;
}

void TForm1::colidecomanave(TEfeito& e) {
  if (ehmeteoro(e.tipo) && contamorte == 0 && invulneravel == 0) {
    destroinave();
  } else if (e.tipo == kObjeto && contamorte == 0) {
    // Collected: the slot is freed first, so the pop-up always finds one,
    // possibly this very slot.
    std::string_view valor = valordoobjeto(e.imagem);
    int16_t ex = roundToInt16(e.x - 10);
    int16_t ey = roundToInt16(e.y - 5);
    e.tipo = kLivre;
    criaefeito(ex, ey, kPontuacao, valor);
  }
}

void TForm1::destroinave() {
  contamorte = 1;
  devices_.playWave(kSomExplosao);
  for (int k = 0; k < 30; ++k) criaemvoltadanave(kExplosao, 30);
  const Tipo pedacos[5] = {kCabeca, kBraco, kBraco, kPerna, kPerna};
  for (Tipo pedaco : pedacos) criaemvoltadanave(pedaco, 10);
}

void TForm1::criaemvoltadanave(Tipo tipo, int raio) {
  const uint32_t lado = uint32_t(2 * raio);
  const int64_t ex = Random(lado) + roundToInt(navex) - raio;
  const int64_t ey = roundToInt(Random(lado) + navey - raio);
  criaefeito(int16_t(ex), int16_t(ey), tipo, "");
}

void TForm1::quebrameteoros(TEfeito& tiro) {
  for (int j = 1; j <= ultimoefeito_; ++j) {
    TEfeito& m = efeitos[j];
    if (!ehmeteoro(m.tipo) || !sobrepoem(tiro.area, m.area)) continue;
    tiro.idade = 19;
    devices_.playWave(kSomPedraQuebrando);
    pontos += 5;
    criaefeito(roundToInt16(tiro.x), roundToInt16(tiro.y), kExplosao, "");
    quebrameteoro(m);
  }
}

void TForm1::quebrameteoro(TEfeito& m) {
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
  } else if (Random(30) == 0) {
    criaefeito(roundToInt16(mx), roundToInt16(my), kObjeto, "");
  }
}

}  // namespace varleto
