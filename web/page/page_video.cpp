// The sound of a video made in the page: the game's own mixer (the one the
// desktop's videos use), so that the page's video sounds as the desktop's,
// sample for sample. The page's script starts the waves each tick started
// and takes one tick of 48 kHz stereo at a time.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "frame/wave_mix.h"

namespace {

struct PageMixer {
  varleto::WaveMixer mixer;
  int16_t tick[varleto::kMixFramesPerTick * varleto::kMixChannels] = {};
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE PageMixer* varleto_mixer_create() {
  return new PageMixer();
}

EMSCRIPTEN_KEEPALIVE void varleto_mixer_free(PageMixer* m) {
  delete m;
}

EMSCRIPTEN_KEEPALIVE void varleto_mixer_start(PageMixer* m, uint32_t wave) {
  m->mixer.start(uint8_t(wave < 256 ? wave : 255));
}

// The next tick's sound: kMixFramesPerTick frames of interleaved 16-bit
// stereo, valid until the next call.
EMSCRIPTEN_KEEPALIVE const int16_t* varleto_mixer_tick(PageMixer* m) {
  m->mixer.mix(m->tick, varleto::kMixFramesPerTick);
  return m->tick;
}
}
