// Helpers for the play tests: a game on the tests' recording font with a
// fixed character width, and small ways to lay out effects by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/form.h"
#include "session/headless_devices.h"
#include "tests/support/game_fixture.h"
#include "tests/support/recording_text.h"

namespace varleto::testing {

// A game on the headless devices whose texts of the last tick can be looked
// at. Every character is kCharWidth pixels wide at every size, so a centred text
// of n characters starts exactly kCharWidth / 2 * n pixels left of its x.
struct PlayGame : BasicGame<RecordingText> {
  static constexpr int kCharWidth = 10;
  explicit PlayGame(uint64_t seed = 1) : BasicGame(seed) { text.charWidth = kCharWidth; }

  // The coloured (last) copy of the text drawn last tick, or nullptr. The
  // game draws each text three times: two black shadows, then the colour.
  const DrawnText* shown(std::string_view frase) const { return text.shown(frase); }

  // Puts an effect into a slot by hand, at rest and not spinning, with its
  // kind's lifetime and a fresh age. The hit box is given by the next pass.
  TEfeito& place(int slot, Tipo tipo, double x, double y, uint8_t imagem = 0) {
    static constexpr uint8_t kDuracao[11] = {0, 20, 0, 0, 0, 12, 100, 30, 50, 50, 50};
    TEfeito& e = form->efeitos[slot];
    e = TEfeito{};
    e.tipo = tipo;
    e.x = x;
    e.y = y;
    e.imagem = imagem;
    e.duracao = kDuracao[tipo];
    e.visivel = tipo == kPontuacao ? 0 : 1;
    return e;
  }
};

// Checks that a text was drawn last tick as texto(x, y, frase, alinhamento,
// tamanho, cor) would draw it.
inline void expectText(const PlayGame& g, std::string_view frase, int x, int y, char alinhamento,
                       uint8_t tamanho, Color cor) {
  const DrawnText* c = g.shown(frase);
  ASSERT_NE(c, nullptr) << "\"" << frase << "\" is not drawn";
  const int left = alinhamento == 'c' ? x - int(frase.size()) * PlayGame::kCharWidth / 2 : x;
  EXPECT_EQ(c->x, left) << frase;
  EXPECT_EQ(c->y, y) << frase;
  EXPECT_EQ(c->points, tamanho) << frase;
  EXPECT_EQ(c->color, cor) << frase;
}

// Whether the frame surface draws pictures yet; pixel tests skip otherwise.
inline bool surfaceDrawsPictures() {
  Surface s;
  Picture p;
  p.w = 2;
  p.h = 2;
  p.transparent = false;
  p.px.assign(4, 0x00123456u);
  s.draw(p, 0, 0);
  return s.at(1, 1) == 0x00123456u;
}

}  // namespace varleto::testing
