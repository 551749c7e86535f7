// The sound of a video made in the page: the game's own mixer (the one the
// desktop's videos use), so that the page's video sounds as the desktop's,
// sample for sample. The page's script hands it the waves' files (the page
// fetched them: this build embeds none), starts the waves each tick started
// and takes one tick of 48 kHz stereo at a time.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/wave_mix.h"

namespace {

struct PageMixer {
  std::array<std::vector<int16_t>, varleto::kWaves> waves;
  std::optional<varleto::WaveMixer> mixer;  // made at the first start or tick
  int16_t tick[varleto::kMixFramesPerTick * varleto::kMixChannels] = {};

  varleto::WaveMixer& ready() {
    if (!mixer) mixer.emplace(std::move(waves));
    return *mixer;
  }
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE PageMixer* varleto_mixer_create() {
  return new PageMixer();
}

EMSCRIPTEN_KEEPALIVE void varleto_mixer_free(PageMixer* m) {
  delete m;
}

// Wave i's WAV file (size bytes at file), before the first start or tick: 1
// when it is used, 0 when it cannot be (that wave stays silent).
EMSCRIPTEN_KEEPALIVE int varleto_mixer_wave(PageMixer* m, uint32_t i, const unsigned char* file,
                                            uint32_t size) {
  if (i >= varleto::kWaves || m->mixer) return 0;
  std::string why;
  return varleto::resampleWave(std::span(file, size), &m->waves[i], &why) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void varleto_mixer_start(PageMixer* m, uint32_t wave) {
  m->ready().start(uint8_t(wave < 256 ? wave : 255));
}

// The next tick's sound: kMixFramesPerTick frames of interleaved 16-bit
// stereo, valid until the next call.
EMSCRIPTEN_KEEPALIVE const int16_t* varleto_mixer_tick(PageMixer* m) {
  m->ready().mix(m->tick, varleto::kMixFramesPerTick);
  return m->tick;
}
}
