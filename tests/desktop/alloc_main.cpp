// Counts heap allocations across ten thousand ticks of busy play, after
// start-up, on the headless devices with the real font and pictures, the
// waves of each tick handed to the desktop's live sound and mixed as its
// device would ask for them. The game must allocate nothing while ticks run.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "desktop/live_sound.h"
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
  // The clock in microseconds; a buffer of 10 ms asked for after each tick.
  LiveSound live(WaveMixer(&warning), 1000000, 480);
  int16_t buffer[480 * 2];
  int64_t mixed = 0;
  auto tick = [&](long t) {
    devices.clearWaves();
    devices.hold(input(t));
    form->DXTimer1Timer();
    const uint64_t at = uint64_t(t) * 1000000 / 60;
    for (uint8_t w : devices.waves()) live.start(w, TickTime{1, uint64_t(t), at});
    for (; mixed * 1000000 < int64_t(at) * 48000; mixed += 480)
      live.fill(buffer, 480, uint64_t(mixed) * 1000000 / 48000);
  };
  for (long t = 0; t < 200; ++t) tick(t);  // start-up: the first game and its first screens
  alloc::start();
  for (long t = 200; t < 10200; ++t) tick(t);
  long n = alloc::stop();
  std::printf(
      "%ld heap allocations in 10000 ticks of play (modo %d, fase %d), %zu waves sounding\n", n,
      form->modo, form->fase, live.playing());
  return n == 0 ? 0 : 1;
}
