// The sound: SDL_mixer plays the game's waves on as many channels as it
// takes, so that a sound overlaps itself freely. No sound device is no
// reason to stop: the game plays on in silence.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <array>
#include <cstdint>

#include "frame/catalogue.h"

namespace varleto {

class Mixer {
 public:
  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  ~Mixer();

  // Opens the sound device and decodes the waves. Without a device: one
  // line on standard error (nothing that waits for the player), and false.
  bool open();
  // Starts a wave; nothing for an index beyond the list or without sound.
  void play(uint8_t index);
  // The loudness of every wave, playing or to come: 0 (silent) to
  // MIX_MAX_VOLUME (the waves as they are, the default).
  void setVolume(int volume);

  // The sound card went away (unplugged, or its driver failed): said once,
  // and the game plays on in silence.
  void deviceRemoved();

 private:
  bool audioUp_ = false;    // the audio subsystem is initialised
  bool mixerUp_ = false;    // Mix_OpenAudio succeeded
  bool soundLost_ = false;  // the device went away while the game ran
  std::array<Mix_Chunk*, kWaves> chunks_{};
  int channels_ = 0;
  int volume_ = MIX_MAX_VOLUME;
};

}  // namespace varleto
