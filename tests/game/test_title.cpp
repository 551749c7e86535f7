// The title screen: warp stars, score, record, the blinking prompt, and
// button 1 starting a new game whose first play step runs in the same tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_text.h"

namespace varleto::testing {
namespace {

constexpr const char* kPrompt = "APERTE Z PARA INICIAR";

TEST(Titulo, FirstTickShowsScoreRecordAndPrompt) {
  TextGame g;
  EXPECT_TRUE(g.tick().empty());  // the title plays no sound
  std::vector<DrawnText> esperado;
  for (const auto& t :
       {shadowed(10, 10, "PONTOS 0", 20, kVerde), shadowed(400, 10, "RECORDE 5000", 20, kVerde),
        // 21 characters of 15 pixels: 315 wide, half is 157.5,
        // which rounds to 158.
        shadowed(400 - 158, 525, kPrompt, 30, kVerde)})
    esperado.insert(esperado.end(), t.begin(), t.end());
  EXPECT_EQ(g.text.drawn, esperado);
  // The logo, 442 x 408, from (179, 100): the flat test pictures are grey.
  auto plano = [&](int x, int y) { return g.surface.at(x, y) == 0x00808080u; };
  EXPECT_TRUE(plano(179, 100));
  EXPECT_TRUE(plano(620, 507));
  EXPECT_FALSE(plano(178, 100));
  EXPECT_FALSE(plano(179, 99));
  EXPECT_FALSE(plano(621, 507));
  EXPECT_FALSE(plano(620, 508));
}

TEST(Titulo, PromptBlinksSixteenTicksOnFourOff) {
  TextGame g;
  for (int t = 0; t < 65; ++t) {
    g.tick();
    EXPECT_EQ(g.text.has(kPrompt), t % 20 < 16) << "tick " << t + 1;
    EXPECT_EQ(g.f().pisca, (t + 1) % 20) << "tick " << t + 1;
  }
}

TEST(Titulo, PromptWaitsForTheCounterLeftOverFromPlay) {
  for (uint8_t pisca : {16, 19, 20}) {
    TextGame g;
    g.f().pisca = pisca;
    g.tick();
    EXPECT_FALSE(g.text.has(kPrompt)) << int(pisca);
  }
}

TEST(Titulo, FiveWarpStarsATickFromTheCentre) {
  TextGame g;
  TForm1& f = g.f();
  std::vector<uint32_t> pedidos;
  f.rng.watch(&pedidos);
  g.tick();
  std::vector<uint32_t> cinco;
  for (int i = 0; i < 5; ++i) cinco.insert(cinco.end(), {126, 5, 255, 255, 255});
  EXPECT_EQ(pedidos, cinco);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(f.estrelas[i].ativa, 1);
    EXPECT_GE(f.estrelas[i].velocidade, 10);
    EXPECT_LE(f.estrelas[i].velocidade, 14);
  }
  EXPECT_EQ(f.estrelas[6].ativa, 0);
  g.tick();
  f.rng.watch(nullptr);
  int ativas = 0;
  for (int i = 1; i <= kMaxEstrelas; ++i) ativas += f.estrelas[i].ativa;
  EXPECT_EQ(ativas, 10);  // no warp star leaves the screen in two passes
}

TEST(Titulo, NeitherMovesNorDrawsTheEffectPool) {
  TextGame g;
  TEfeito& e = g.f().efeitos[1];
  e.tipo = kPontuacao;
  e.x = 300;
  e.y = 200;
  e.velocidade = 3;
  e.mensagem.assign("500");
  for (int t = 0; t < 5; ++t) {
    EXPECT_TRUE(g.tick().empty());
    EXPECT_FALSE(g.text.has("500"));
  }
  EXPECT_EQ(e.x, 300.0);
  EXPECT_EQ(e.idade, 0);
}

// --- starting a game ------------------------------------------------------

struct Inicio {
  const char* caso;
  std::vector<uint8_t> teclas;  // held in each title tick, the last one starts
  uint8_t vidas;
};

class Vidas : public ::testing::TestWithParam<Inicio> {};

TEST_P(Vidas, LivesInReserveByWhatIsHeldWithZ) {
  const Inicio& c = GetParam();
  TextGame g;
  for (uint8_t teclas : c.teclas) g.tick(teclas);
  EXPECT_EQ(g.f().modo, 2);
  EXPECT_EQ(g.f().vidas, c.vidas);
}

INSTANTIATE_TEST_SUITE_P(
    Start, Vidas,
    ::testing::Values(
        Inicio{"Z", {0, 0, kZ}, 2}, Inicio{"Z_with_B_N_M", {0, kZ | kB | kN | kM}, 14},
        Inicio{"B_N_M_held_then_Z", {kB | kN | kM, kB | kN | kM, kZ | kB | kN | kM}, 14},
        Inicio{"B_N_M_released_before_Z", {kB | kN | kM, kB | kN | kM, 0, kZ}, 2},
        Inicio{"B_N_M_released_as_Z_comes", {kB | kN | kM, kZ}, 2},
        Inicio{"Z_with_B_N_only", {kZ | kB | kN}, 2}, Inicio{"Z_with_N_M_only", {kZ | kN | kM}, 2}),
    [](const auto& info) { return std::string(info.param.caso); });

TEST(Titulo, ZStartsANewGameAndItsFirstPlayStepInTheSameTick) {
  TextGame g(21);
  TForm1& f = g.f();
  // What a finished game leaves behind.
  f.pontos = 1234;
  f.contafimjogo = 150;
  f.contamorte = 60;
  f.fase = 6;
  f.proximavida = 70000;
  f.vidas = 0;
  g.tick();
  g.tick();
  const uint64_t leituras = g.devices.reads();

  const auto sons = g.tick(kZ);
  EXPECT_EQ(f.modo, 2);
  EXPECT_EQ(f.fase, 1);
  EXPECT_EQ(f.pontos, 0u);
  EXPECT_EQ(f.proximavida, 10000u);
  EXPECT_EQ(f.contafimjogo, 0);
  EXPECT_EQ(f.contamorte, 0);
  EXPECT_EQ(f.vidas, 2);
  // The title's read and the play handler's read.
  EXPECT_EQ(g.devices.reads(), leituras + 2);
  // The phase sound from the set-up, then the first pair of shots.
  EXPECT_EQ(sons, (std::vector<uint8_t>{kSomInicioDaFase, kSomTiro}));
  int tiros = 0, grandes = 0;
  for (int i = 1; i <= kMaxEfeitos; ++i) {
    tiros += f.efeitos[i].tipo == kTiroEfeito;
    grandes += f.efeitos[i].tipo == kMeteoroGrande;
  }
  EXPECT_EQ(tiros, 2);
  EXPECT_EQ(grandes, 7);
  // Reset by the set-up, then stepped by the title (play sees 1, so the
  // blinking new ship is not drawn) and by play.
  EXPECT_EQ(f.pisca, 2);
  EXPECT_EQ(f.invulneravel, 49);
  // The frame shows the title's texts, drawn before the start, under the
  // play texts.
  EXPECT_TRUE(g.text.has("PONTOS 1234"));
  EXPECT_TRUE(g.text.has("RECORDE 5000"));
  EXPECT_TRUE(g.text.has("PONTOS 0 "));
}

TEST(Titulo, ZHeldSinceThePreviousTickStartsWithoutAShot) {
  TextGame g;
  g.tick();
  g.f().tiroanterior = true;  // as after Z held through a game over
  EXPECT_EQ(g.tick(kZ), std::vector<uint8_t>{kSomInicioDaFase});
  EXPECT_EQ(g.f().modo, 2);
  for (int i = 1; i <= kMaxEfeitos; ++i) EXPECT_NE(g.f().efeitos[i].tipo, kTiroEfeito);
}

TEST(Titulo, ZHeldThroughAGameOverStartsTheNextGameAtOnce) {
  TextGame g(5);
  TForm1& f = g.f();
  g.tick(kZ);
  f.vidas = 0;
  f.contamorte = 1;  // the last ship has just been destroyed
  int t = 0;
  while (f.modo == kJogo && t < 400) {
    g.tick(kZ);
    ++t;
  }
  ASSERT_EQ(f.modo, 1);
  EXPECT_EQ(f.pontos, 0u);
  const auto sons = g.tick(kZ);
  EXPECT_EQ(f.modo, 2);
  EXPECT_EQ(sons, std::vector<uint8_t>{kSomInicioDaFase});
  EXPECT_EQ(f.vidas, 2);
  EXPECT_EQ(f.contafimjogo, 0);
  for (int i = 1; i <= kMaxEfeitos; ++i) EXPECT_NE(f.efeitos[i].tipo, kTiroEfeito);
}

}  // namespace
}  // namespace varleto::testing
