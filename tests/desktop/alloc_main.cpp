// Counts heap allocations across ten thousand ticks of busy play, after
// start-up, on the headless devices with the real font and pictures. The
// game must allocate nothing while ticks run.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "desktop/ttf_text.h"
#include "frame/catalogue.h"
#include "game/form.h"
#include "session/headless_devices.h"
#include "tests/support/alloc_counter.h"

namespace alloc = varleto::testing::alloc;

int main() {
  using namespace varleto;
  std::string warning;
  auto text = TtfText::open(&warning);
  Catalogue catalogue = loadCatalogue(&warning);
  HeadlessDevices devices(*text);
  Surface surface;
  auto form = std::make_unique<TForm1>(devices, catalogue, surface);
  form->FormCreate(2024);

  // A busy game: 14 lives, fire pressed every other tick, turning and
  // thrusting, through phases, deaths and the texts of every screen.
  uint32_t s = 12345;
  auto input = [&](long t) {
    s = s * 1103515245u + 12345u;
    uint8_t bits =
        uint8_t((s >> 16) & (InputStates::kLeft | InputStates::kUp | InputStates::kDown));
    if (t % 2 == 0) bits |= InputStates::kButton1;
    if (t < 3)
      bits |= InputStates::kButton1 | InputStates::kButton2 | InputStates::kButton3 |
              InputStates::kButton4;
    return bits;
  };
  for (long t = 0; t < 200; ++t) {  // start-up: the first game and its first screens
    devices.clearWaves();
    devices.hold(input(t));
    form->DXTimer1Timer();
  }
  alloc::start();
  for (long t = 200; t < 10200; ++t) {
    devices.clearWaves();
    devices.hold(input(t));
    form->DXTimer1Timer();
  }
  long n = alloc::stop();
  std::printf("%ld heap allocations in 10000 ticks of play (modo %d, fase %d)\n", n, form->modo,
              form->fase);
  return n == 0 ? 0 : 1;
}
