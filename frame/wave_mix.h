// The game's sound as samples: every wave of the catalogue turned once into
// 48 kHz stereo, and the waves started mixed into one track, at the level
// they are made at (a video's sound), or turned down by the player's volume
// (the desktop's live sound, desktop/live_sound.h). Plain integer arithmetic, so that
// the same starts give the same bytes on every machine, every run. A tick
// lasts exactly kMixFramesPerTick sample frames: a wave started in tick t
// begins at frame (t - 1) * kMixFramesPerTick of the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame/catalogue.h"

namespace varleto {

constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;
constexpr int kMixFramesPerTick = kMixRate / 60;
static_assert(kMixFramesPerTick * 60 == kMixRate);

// One wave file (RIFF WAVE, PCM, 8-bit unsigned, mono or stereo) turned into
// interleaved 16-bit stereo at kMixRate, by linear interpolation between its
// samples. False, with *error naming what is wrong, for anything else.
bool resampleWave(std::span<const unsigned char> file, std::vector<int16_t>* out,
                  std::string* error);

class WaveMixer {
 public:
  // How many waves may sound at once; a wave started while that many play
  // is left out (the game never comes near it: its longest sound lasts a
  // second).
  static constexpr size_t kMaxVoices = 512;
  // The volume at which the waves sound as they are made.
  static constexpr int kFullVolume = 128;

  // Decodes the catalogue's waves (a wave that cannot be decoded stays
  // silent, and *warning says which).
  explicit WaveMixer(std::string* warning = nullptr);
  // The given waves instead of the catalogue's (tests).
  explicit WaveMixer(std::array<std::vector<int16_t>, kWaves> waves);

  // Starts wave index at the next frame mixed; nothing for an index beyond
  // the list.
  void start(uint8_t index);
  // Mixes the next frames (interleaved stereo, 2 * frames samples) into out,
  // replacing what was there. Allocates nothing. Below kFullVolume the sum
  // is scaled by volume / kFullVolume (towards zero) before it is clipped.
  void mix(int16_t* out, size_t frames, int volume = kFullVolume);
  // How many waves are sounding.
  size_t playing() const { return voiceCount_; }

  const std::vector<int16_t>& wave(uint8_t index) const { return waves_[index]; }

 private:
  struct Voice {
    uint8_t wave = 0;
    size_t at = 0;  // the next frame of the wave
  };
  std::array<std::vector<int16_t>, kWaves> waves_;
  std::array<Voice, kMaxVoices> voices_{};
  size_t voiceCount_ = 0;
};

}  // namespace varleto
