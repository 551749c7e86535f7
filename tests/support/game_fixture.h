// A game on the headless devices, with flat pictures of the right sizes and
// a font that measures but draws nothing (or one that records what it is
// asked to draw): no SDL, no files. Tests hold the input states for the next
// ticks and look at the state, the waves started and the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/form.h"
#include "session/headless_devices.h"

namespace varleto::testing {

// The keys as tests hold them: the arrows, Z (fire; starts a game), and B,
// N and M (buttons 2 to 4).
constexpr uint8_t kU = InputStates::kUp;
constexpr uint8_t kD = InputStates::kDown;
constexpr uint8_t kL = InputStates::kLeft;
constexpr uint8_t kR = InputStates::kRight;
constexpr uint8_t kZ = InputStates::kButton1;
constexpr uint8_t kB = InputStates::kButton2;
constexpr uint8_t kN = InputStates::kButton3;
constexpr uint8_t kM = InputStates::kButton4;

template <class Text>
struct BasicGame {
  explicit BasicGame(uint64_t seed = 1) : catalogue(plainCatalogue()), devices(text) {
    form = std::make_unique<TForm1>(devices, catalogue, surface);
    form->FormCreate(seed);
  }

  // Runs one frame tick with the given states held; returns the waves that
  // tick started (valid until the next tick). A recording font then holds
  // only what this tick drew. Nothing is allocated per tick, so long runs
  // can watch the memory of the game alone.
  const std::vector<uint8_t>& tick(uint8_t held = 0) {
    if constexpr (requires { text.clear(); }) text.clear();
    devices.clearWaves();
    devices.hold(held);
    form->DXTimer1Timer();
    return devices.waves();
  }
  void ticks(int n, uint8_t held = 0) {
    for (int i = 0; i < n; ++i) tick(held);
  }

  // Starts a game from the title with Z (and whatever else is held).
  const std::vector<uint8_t>& start(uint8_t alsoHeld = 0) {
    return tick(InputStates::kButton1 | alsoHeld);
  }

  // Empties the pool or the sky, for tests that lay out their own.
  void clearEffects() {
    for (int i = 1; i <= kMaxEfeitos; ++i) form->efeitos[i].tipo = kLivre;
  }
  void clearStars() {
    for (int i = 1; i <= kMaxEstrelas; ++i) form->estrelas[i].ativa = 0;
  }

  int countEffects(uint8_t tipo) const {
    int n = 0;
    for (int i = 1; i <= kMaxEfeitos; ++i) n += form->efeitos[i].tipo == tipo;
    return n;
  }
  int count(uint8_t tipo) const { return countEffects(tipo); }
  int activeStars() const {
    int n = 0;
    for (int i = 1; i <= kMaxEstrelas; ++i) n += form->estrelas[i].ativa != 0;
    return n;
  }

  TForm1& f() { return *form; }

  Text text;
  Catalogue catalogue;
  HeadlessDevices devices;
  Surface surface;
  std::unique_ptr<TForm1> form;
};

using Game = BasicGame<NullText>;

}  // namespace varleto::testing
