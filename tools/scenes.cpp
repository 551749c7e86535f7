// Renders the pictures of the README: the game's own frames, on the headless
// devices with the real font and art, from scenes set up here.
//
//   build/tools/varleto_scenes docs/
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "desktop/ttf_text.h"
#include "formats/screenshot.h"
#include "frame/catalogue.h"
#include "game/form.h"
#include "session/headless_devices.h"

using namespace varleto;

namespace {

struct Scene {
  Scene() {
    std::string warning;
    text = TtfText::open(&warning);
    catalogue = loadCatalogue(&warning);
    devices = std::make_unique<HeadlessDevices>(*text);
    form = std::make_unique<TForm1>(*devices, catalogue, surface);
    form->FormCreate(20261218);
  }
  void ticks(int n, uint8_t held = 0) {
    for (int i = 0; i < n; ++i) {
      devices->clearWaves();
      devices->hold(held);
      form->DXTimer1Timer();
    }
  }
  bool shot(const std::string& dir, const char* name) {
    std::string error;
    if (!saveScreenshot(surface, dir + "/" + name, &error)) {
      std::fprintf(stderr, "varleto_scenes: %s\n", error.c_str());
      return false;
    }
    return true;
  }
  std::unique_ptr<TtfText> text;
  Catalogue catalogue;
  std::unique_ptr<HeadlessDevices> devices;
  Surface surface;
  std::unique_ptr<TForm1> form;
};

constexpr uint8_t kZ = InputStates::kButton1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varleto_scenes DIR (the folder the pictures go to)\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  {
    // The first title tick, the title once the warp stars stream, and the
    // tick in which Z starts the game (the title under the first play frame).
    Scene s;
    s.ticks(1);
    ok &= s.shot(dir, "title-first.png");
    s.ticks(39);
    ok &= s.shot(dir, "title.png");
    s.ticks(1, kZ);
    ok &= s.shot(dir, "start.png");
  }
  {
    // Phase 5 under fire: shots sweeping round as the ship turns.
    Scene s;
    s.ticks(1, kZ);
    TForm1& f = *s.form;
    f.fase = 5;
    f.pontos = 4210;
    f.criafase(5);
    for (int t = 0; t < 90; ++t) {
      uint8_t held = InputStates::kLeft;
      if (t % 4 < 2) held |= kZ;
      s.ticks(1, held);
      f.invulneravel = f.invulneravel > 2 ? f.invulneravel : 2;
    }
    // The ship shows on even blink ticks while it cannot be hit.
    while (f.pisca % 2 != 0) s.ticks(1, InputStates::kLeft);
    f.invulneravel = 2;
    s.ticks(1, InputStates::kLeft);
    ok &= s.shot(dir, "play.png");
  }
  {
    // The ending, reached the game's own way: the tenth phase cleared.
    Scene s;
    s.ticks(1, kZ);
    TForm1& f = *s.form;
    f.fase = 10;
    f.pontos = 61385;
    f.criafase(10);
    for (int i = 1; i <= kMaxEfeitos; ++i) f.efeitos[i].tipo = kLivre;
    s.ticks(50);  // modo 3 from the 50th meteor-free tick
    s.ticks(150);
    ok &= s.shot(dir, "ending-flight.png");
    s.ticks(351 + 170);  // stage 2, tick 170: landed
    ok &= s.shot(dir, "ending-landing.png");
    s.ticks(200);  // tick 370: flag planted
    ok &= s.shot(dir, "ending-flag.png");
    s.ticks(300);  // tick 670: dancing under FIM
    ok &= s.shot(dir, "ending-dance.png");
  }
  return ok ? 0 : 1;
}
