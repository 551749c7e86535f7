// Creating effects in the pool of 300: the lowest free slot, each kind's
// starting values and random draws, the distance of new large meteors from
// the ship, the choice of bonus object, and the score pop-up's points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/rounding.h"
#include "tests/support/game_fixture.h"

namespace varleto::testing {
namespace {

using Draws = std::vector<uint32_t>;

bool iguais(const TEfeito& a, const TEfeito& b) {
  return a.tipo == b.tipo && a.imagem == b.imagem && std::memcmp(&a.x, &b.x, sizeof(double)) == 0 &&
         std::memcmp(&a.y, &b.y, sizeof(double)) == 0 && a.mensagem.view() == b.mensagem.view() &&
         a.area.esquerda == b.area.esquerda && a.area.direita == b.area.direita &&
         a.area.topo == b.area.topo && a.area.baixo == b.area.baixo &&
         std::memcmp(&a.direcao, &b.direcao, sizeof(double)) == 0 && a.velocidade == b.velocidade &&
         a.angulo == b.angulo && a.giro == b.giro && a.idade == b.idade && a.duracao == b.duracao &&
         a.visivel == b.visivel;
}

// A game whose ship sits at (400, 300), as a phase leaves it.
struct Pool : Game {
  explicit Pool(uint64_t seed = 1) : Game(seed) {
    f().navex = 400;
    f().navey = 300;
  }
  // Creates one effect and returns the ranges it asked the generator for.
  Draws cria(int16_t x, int16_t y, Tipo tipo, std::string_view texto = "") {
    Draws d;
    f().rng.watch(&d);
    f().criaefeito(x, y, tipo, texto);
    f().rng.watch(nullptr);
    return d;
  }
};

TEST(Efeitos, FullPoolDropsEveryKind) {
  for (Tipo tipo = kTiroEfeito; tipo <= kPerna; tipo = Tipo(tipo + 1)) {
    Pool g;
    TForm1& f = g.f();
    for (int i = 1; i <= kMaxEfeitos; ++i) f.efeitos[i].tipo = kExplosao;
    const auto antes = f.efeitos;
    const uint32_t pontos = f.pontos;
    EXPECT_TRUE(g.cria(400, 300, tipo, "500").empty()) << int(tipo);
    EXPECT_EQ(f.pontos, pontos) << int(tipo);
    for (int i = 1; i <= kMaxEfeitos; ++i) ASSERT_TRUE(iguais(f.efeitos[i], antes[i])) << int(tipo);
  }
}

TEST(Efeitos, TakesTheLowestFreeSlot) {
  Pool g;
  TForm1& f = g.f();
  for (int i = 1; i <= 5; ++i) f.efeitos[i].tipo = kExplosao;
  f.efeitos[3].tipo = kLivre;
  g.cria(10, 20, kExplosao);
  EXPECT_EQ(f.efeitos[3].tipo, kExplosao);
  EXPECT_EQ(f.efeitos[6].tipo, 0);
  g.cria(10, 20, kExplosao);
  EXPECT_EQ(f.efeitos[6].tipo, kExplosao);
}

// Each kind's starting values, and the draws it makes, replayed on a copy of
// the generator: direction Random(126) x 0.05, then speed and spin, then for
// a bonus object the object.
struct Inicio {
  Tipo tipo;
  Draws pedidos;
  uint8_t duracao;
  int velocidade0;  // speed is velocidade0 + the speed draw
  int giro0;        // spin is the spin draw + giro0
  uint8_t visivel;
};

TEST(Efeitos, EachKindStartsWithItsValuesAndDraws) {
  const Inicio tipos[] = {
      {kTiroEfeito, {}, 20, 20, 0, 1},
      {kMeteoroGrande, {126, 2, 5}, 0, 2, -2, 1},
      {kMeteoroMedio, {126, 2, 9}, 0, 1, -4, 1},
      {kMeteoroPequeno, {126, 2, 9}, 0, 1, -4, 1},
      {kExplosao, {}, 12, 0, 0, 1},
      {kObjeto, {126, 2, 3, 50}, 100, 1, -1, 1},
      {kPontuacao, {}, 30, 0, 0, 0},
      {kCabeca, {126, 4, 11}, 50, 3, -5, 1},
      {kBraco, {126, 4, 11}, 50, 3, -5, 1},
      {kPerna, {126, 4, 11}, 50, 3, -5, 1},
  };
  for (const Inicio& t : tipos) {
    for (uint64_t seed : {3u, 77u}) {
      Pool g(seed);
      TForm1& f = g.f();
      f.naveangulo = 2.0;
      // Leftovers of the slot's last occupant.
      TEfeito& e = f.efeitos[1];
      e.imagem = 14;
      e.direcao = 4.4;
      e.area = {1, 2, 3, 4};
      e.velocidade = 99;
      e.angulo = 77;
      e.giro = 9;
      e.idade = 55;
      e.duracao = 66;
      e.visivel = 0;
      Rng r = f.rng;
      // (100, 300) is 300 pixels from the ship on x: a large meteor stays.
      ASSERT_EQ(g.cria(100, 300, t.tipo), t.pedidos) << int(t.tipo);
      SCOPED_TRACE(int(t.tipo));
      EXPECT_EQ(e.tipo, t.tipo);
      EXPECT_EQ(e.x, 100.0);
      EXPECT_EQ(e.y, 300.0);
      EXPECT_EQ(e.idade, 0);
      EXPECT_EQ(e.angulo, 0);
      EXPECT_EQ(e.duracao, t.duracao);
      EXPECT_EQ(e.visivel, t.visivel);
      EXPECT_EQ(e.area.esquerda, 1);
      EXPECT_EQ(e.area.direita, 2);
      EXPECT_EQ(e.area.topo, 3);
      EXPECT_EQ(e.area.baixo, 4);
      if (t.pedidos.empty()) {
        EXPECT_EQ(e.velocidade, t.velocidade0);
        EXPECT_EQ(e.giro, t.giro0);
      } else {
        EXPECT_EQ(e.direcao, r.Random(126) * 0.05);
        EXPECT_EQ(e.velocidade, int(r.Random(t.pedidos[1])) + t.velocidade0);
        EXPECT_EQ(e.giro, int(r.Random(t.pedidos[2])) + t.giro0);
      }
      // The sprite is chosen here only for explosions and bonus objects.
      if (t.tipo == kExplosao) {
        EXPECT_EQ(e.imagem, 5);
      } else if (t.tipo == kObjeto) {
        EXPECT_GE(e.imagem, 9);
        EXPECT_LE(e.imagem, 13);
      } else {
        EXPECT_EQ(e.imagem, 14);
      }
      if (t.tipo == kExplosao || t.tipo == kPontuacao) {
        EXPECT_EQ(e.direcao, 4.4);
      }
    }
  }
}

TEST(Efeitos, ShotTakesTheHeadingOfTheMomentExactly) {
  Pool g;
  TForm1& f = g.f();
  const double rumo = 1.57 + 0.1 + 0.1 + 0.1;  // as three left turns leave it
  f.naveangulo = rumo;
  g.cria(400, 285, kTiroEfeito);
  f.naveangulo = 0.3;
  EXPECT_EQ(std::memcmp(&f.efeitos[1].direcao, &rumo, sizeof(double)), 0);
  EXPECT_EQ(f.efeitos[1].velocidade, 20);
}

// --- large meteors keep away from the ship ----------------------------------

TEST(Efeitos, LargeMeteorKeepsAPlaceAtLeast250AwayOnOneAxis) {
  struct Caso {
    int16_t x, y;
  };
  const Caso ficam[] = {{100, 300}, {650, 300}, {150, 300}, {400, 550}, {400, 50}, {0, 0}};
  for (const Caso& c : ficam) {
    Pool g;
    EXPECT_EQ(g.cria(c.x, c.y, kMeteoroGrande), (Draws{126, 2, 5})) << c.x << "," << c.y;
    EXPECT_EQ(g.f().efeitos[1].x, c.x);
    EXPECT_EQ(g.f().efeitos[1].y, c.y);
  }
}

bool perto(double x, double y) {
  return std::fabs(x - 400) < 250 && std::fabs(y - 300) < 250;
}

TEST(Efeitos, LargeMeteorTooCloseIsDrawnAgainUntilFarEnough) {
  struct Caso {
    int16_t x, y;
  };
  const Caso movidos[] = {{400, 300}, {649, 549}, {151, 51}, {600, 300}};
  int redraws = 0;
  for (const Caso& c : movidos) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Pool g(seed);
      Rng r = g.f().rng;
      const Draws d = g.cria(c.x, c.y, kMeteoroGrande);
      // Pairs of Random(800) for x then Random(600) for y, then direction,
      // speed and spin.
      ASSERT_GE(d.size(), 5u);
      const size_t pares = (d.size() - 3) / 2;
      Draws esperado;
      for (size_t k = 0; k < pares; ++k) esperado.insert(esperado.end(), {800, 600});
      esperado.insert(esperado.end(), {126, 2, 5});
      ASSERT_EQ(d, esperado);
      redraws += int(pares) - 1;
      double x = 0, y = 0;
      for (size_t k = 0; k < pares; ++k) {
        if (k > 0) {
          EXPECT_TRUE(perto(x, y)) << "redrawn although far enough";
        }
        x = r.Random(800);
        y = r.Random(600);
      }
      EXPECT_FALSE(perto(x, y));
      EXPECT_EQ(g.f().efeitos[1].x, x);
      EXPECT_EQ(g.f().efeitos[1].y, y);
    }
  }
  EXPECT_GT(redraws, 0);  // some places needed more than one redraw
}

// --- the bonus object --------------------------------------------------------

// The object draw d of a bonus object made right after seeding with s.
uint32_t objetode(uint64_t s) {
  Rng r;
  r.seed(s);
  r.Random(126);
  r.Random(2);
  r.Random(3);
  return r.Random(50);
}

TEST(Efeitos, BonusObjectByTheTenthsOfItsDraw) {
  // d: the picture, 9 + d / 10 rounded with halves to even, at most 13.
  const std::map<uint32_t, uint8_t> imagens = {{0, 9},   {5, 9},   {6, 10},  {14, 10},
                                               {15, 11}, {25, 11}, {26, 12}, {34, 12},
                                               {35, 13}, {44, 13}, {45, 13}, {49, 13}};
  std::map<uint32_t, uint64_t> sementes;
  for (uint64_t s = 0; s < 100000 && sementes.size() < imagens.size(); ++s) {
    const uint32_t d = objetode(s);
    if (imagens.count(d) && !sementes.count(d)) sementes[d] = s;
  }
  ASSERT_EQ(sementes.size(), imagens.size());
  for (auto [d, imagem] : imagens) {
    Pool g;
    g.f().rng.seed(sementes[d]);
    g.cria(100, 100, kObjeto);
    EXPECT_EQ(g.f().efeitos[1].imagem, imagem) << "d " << d;
  }
}

// --- texts and the score pop-up ----------------------------------------------

TEST(Efeitos, TextIsCutToFiveAndThePopUpScoresWhatItKeeps) {
  struct Caso {
    Tipo tipo;
    const char* texto;
    const char* guardado;
    uint32_t pontos;
  };
  const Caso casos[] = {
      {kPontuacao, "500", "500", 500},
      {kPontuacao, "100", "100", 100},
      {kPontuacao, "1234567", "12345", 12345},
      {kExplosao, "ABCDEFG", "ABCDE", 0},
      {kMeteoroMedio, "", "", 0},
  };
  for (const Caso& c : casos) {
    Pool g;
    g.f().pontos = 70;
    g.cria(100, 100, c.tipo, c.texto);
    EXPECT_EQ(g.f().efeitos[1].mensagem.view(), c.guardado) << c.texto;
    EXPECT_EQ(g.f().pontos, 70 + c.pontos) << c.texto;
  }
}

}  // namespace
}  // namespace varleto::testing
