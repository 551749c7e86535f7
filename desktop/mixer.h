// The sound: an SDL audio device at the game's own mixing rate, 48 kHz
// stereo, fed by the same mixer as a video's sound (desktop/live_sound.h),
// so that the waves a game starts sound at the ticks a video of it has them
// at, overlapping freely, at the player's volume. No sound device is no
// reason to stop: the game plays on in silence.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "desktop/live_sound.h"

namespace varleto {

class Mixer {
 public:
  // The device's buffer: 10 ms, as many frames as the sound systems' own
  // periods commonly are.
  static constexpr int kBufferFrames = 480;

  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  ~Mixer();

  // Opens the sound device and decodes the waves. Without a device: one
  // line on standard error (nothing that waits for the player), and false.
  bool open();
  // Starts a wave in the tick that began at `when`; nothing for an index
  // beyond the list or without sound. Never waits, allocates nothing.
  void play(uint8_t index, const TickTime& when);
  // The loudness of every wave, playing or to come: 0 (silent) to
  // WaveMixer::kFullVolume (the waves as they are, the default).
  void setVolume(int volume);
  int volume() const { return volume_; }
  // The waves sounding as the device's last buffer ended (0 without sound).
  size_t playing() const { return live_ ? live_->playing() : 0; }

  // An output device went away (unplugged, or its driver failed): when it is
  // this one, said once, and the game plays on in silence.
  void deviceRemoved(uint32_t device);

 private:
  static void SDLCALL fill(void* live, Uint8* stream, int bytes);

  bool audioUp_ = false;    // the audio subsystem is initialised
  bool soundLost_ = false;  // the device went away while the game ran
  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<LiveSound> live_;
  int volume_ = WaveMixer::kFullVolume;
};

}  // namespace varleto
