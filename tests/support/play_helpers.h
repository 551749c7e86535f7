// Helpers for the play tests: a game whose text rasteriser records every
// text it is asked to draw, and small ways to lay out effects by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/form.h"
#include "session/headless_devices.h"
#include "tests/support/game_fixture.h"

namespace varleto::testing {

// Every character is 10 pixels wide at every size, so a centred text of n
// characters starts exactly 5 * n pixels left of its x.
class RecordingText : public TextRasterizer {
 public:
  struct Call {
    int x, y;
    std::string text;
    uint8_t points;
    uint32_t color;
  };
  static constexpr int kCharWidth = 10;

  RecordingText() { calls.reserve(1024); }
  void clear() { calls.clear(); }
  int textWidth(std::string_view text, uint8_t) override { return int(text.size()) * kCharWidth; }
  void drawText(Surface&, int x, int y, std::string_view text, uint8_t points,
                uint32_t color) override {
    calls.push_back({x, y, std::string(text), points, color});
  }

  std::vector<Call> calls;
};

// A game on the headless devices whose texts of the last tick can be looked
// at, with small ways to lay out effects by hand.
struct PlayGame : BasicGame<RecordingText> {
  using BasicGame::BasicGame;

  // The coloured (last) call of the text drawn last tick, or nullptr. The
  // game draws each text three times: two black shadows, then the colour.
  const RecordingText::Call* shown(std::string_view frase) const {
    const RecordingText::Call* found = nullptr;
    for (const auto& c : text.calls)
      if (c.text == frase && c.color != kPreto) found = &c;
    return found;
  }

  // Puts an effect into a slot by hand, at rest and not spinning, with its
  // kind's lifetime and a fresh age. The hit box is given by the next pass.
  TEfeito& place(int slot, uint8_t tipo, double x, double y, uint8_t imagem = 0) {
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
                       uint8_t tamanho, uint32_t cor) {
  const RecordingText::Call* c = g.shown(frase);
  ASSERT_NE(c, nullptr) << "\"" << frase << "\" is not drawn";
  const int left = alinhamento == 'c' ? x - int(frase.size()) * RecordingText::kCharWidth / 2 : x;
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
