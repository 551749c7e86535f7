// A game on the headless devices, with flat pictures of the right sizes and
// a font that measures but draws nothing: no SDL, no files. Tests hold the
// input states for the next ticks and look at the state, the waves started
// and the frame.
#pragma once

#include <memory>
#include <vector>

#include "app/form.h"
#include "platform/headless_devices.h"

namespace varleto::testing {

struct Game {
  explicit Game(uint64_t seed = 1) : catalogue(plainCatalogue()), devices(text) {
    form = std::make_unique<TForm1>(devices, catalogue, surface);
    form->FormCreate(seed);
  }

  // Runs one frame tick with the given states held; returns the waves that
  // tick started.
  std::vector<uint8_t> tick(uint8_t held = 0) {
    devices.clearWaves();
    devices.hold(held);
    form->DXTimer1Timer();
    return devices.waves();
  }
  void ticks(int n, uint8_t held = 0) {
    for (int i = 0; i < n; ++i) tick(held);
  }

  // Starts a game from the title with Z (and whatever else is held).
  std::vector<uint8_t> start(uint8_t alsoHeld = 0) {
    return tick(InputStates::kButton1 | alsoHeld);
  }

  // Empties the pool, for tests that lay out their own effects.
  void clearEffects() {
    for (int i = 1; i <= 300; ++i) form->efeitos[i].tipo = 0;
  }

  int countEffects(uint8_t tipo) const {
    int n = 0;
    for (int i = 1; i <= 300; ++i) n += form->efeitos[i].tipo == tipo;
    return n;
  }
  int activeStars() const {
    int n = 0;
    for (int i = 1; i <= 200; ++i) n += form->estrelas[i].ativa == 1;
    return n;
  }

  TForm1& f() { return *form; }

  NullText text;
  Catalogue catalogue;
  HeadlessDevices devices;
  Surface surface;
  std::unique_ptr<TForm1> form;
};

}  // namespace varleto::testing
