// The sound device on SDL's audio callback.
#include "desktop/mixer.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace varleto {

Mixer::~Mixer() {
  // Closing waits for the callback to return: the mixer outlives it.
  if (device_) SDL_CloseAudioDevice(device_);
  live_.reset();
  if (audioUp_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SDLCALL Mixer::fill(void* live, Uint8* stream, int bytes) {
  static_cast<LiveSound*>(live)->fill(reinterpret_cast<int16_t*>(stream),
                                      size_t(bytes) / (kMixChannels * sizeof(int16_t)),
                                      SDL_GetPerformanceCounter());
}

bool Mixer::open() {
  std::string warning;
  auto live = std::make_unique<LiveSound>(WaveMixer(&warning), SDL_GetPerformanceFrequency(),
                                          kBufferFrames);
  live->setVolume(volume_);
  std::string reason;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reason = SDL_GetError();
  } else {
    audioUp_ = true;
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_S16SYS;
    want.channels = kMixChannels;
    want.samples = kBufferFrames;
    want.callback = &Mixer::fill;
    want.userdata = live.get();
    // Whatever the sound card takes, SDL converts the mixer's own frames to
    // it: the mix is the same everywhere.
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) reason = SDL_GetError();
  }
  if (device_ == 0) {
    // Silence is no reason to stop, nor to wait for the player: said once on
    // standard error (on Windows without a console, the log in the data
    // folder), and the game plays on without sound.
    std::fprintf(stderr,
                 "varleto: Sound cannot be initialized: %s; the game runs on without sound\n",
                 reason.c_str());
    std::fflush(stderr);
    return false;
  }
  if (!warning.empty()) std::fprintf(stderr, "varleto: %s\n", warning.c_str());
  live_ = std::move(live);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void Mixer::play(uint8_t index, const TickTime& when) {
  if (!live_ || index >= kWaves) return;
  live_->start(index, when);
}

void Mixer::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, WaveMixer::kFullVolume);
  if (live_) live_->setVolume(volume_);
}

void Mixer::deviceRemoved(uint32_t device) {
  if (!live_ || soundLost_ || device != device_) return;
  soundLost_ = true;
  std::fprintf(stderr, "varleto: the sound device was lost (%s); the game runs on without sound\n",
               SDL_GetError()[0] ? SDL_GetError() : "removed");
}

}  // namespace varleto
