// The sound through SDL_mixer.
#include "desktop/mixer.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace varleto {

namespace {

constexpr int kMixRate = 44100;
constexpr int kMixChunkSize = 1024;
// Channels made up front, so that playing does not allocate in the usual
// case; more are added when every one of them is busy.
constexpr int kFirstChannels = 64;
// Far more copies than the game ever plays at once (its longest sound lasts
// a second, about 60 ticks).
constexpr int kMaxChannels = 4096;

}  // namespace

Mixer::~Mixer() {
  if (mixerUp_) {
    Mix_HaltChannel(-1);
    for (Mix_Chunk*& c : chunks_) {
      if (c) Mix_FreeChunk(c);
      c = nullptr;
    }
    Mix_CloseAudio();
  }
  if (audioUp_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Mixer::open() {
  std::string reason;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reason = SDL_GetError();
  } else {
    audioUp_ = true;
    if (Mix_OpenAudio(kMixRate, AUDIO_S16SYS, 2, kMixChunkSize) != 0) {
      reason = Mix_GetError();
    } else {
      mixerUp_ = true;
    }
  }
  if (!mixerUp_) {
    // Silence is no reason to stop, nor to wait for the player: said once on
    // standard error (on Windows without a console, the log in the data
    // folder), and the game plays on without sound.
    std::fprintf(stderr,
                 "varleto: Sound cannot be initialized: %s; the game runs on without sound\n",
                 reason.c_str());
    std::fflush(stderr);
    return false;
  }
  channels_ = Mix_AllocateChannels(kFirstChannels);
  Mix_Volume(-1, volume_);
  for (int i = 0; i < kWaves; ++i) {
    const EmbeddedFile& f = waveFiles()[size_t(i)];
    if (!f.data || f.size == 0) continue;  // not made yet: that wave is silent
    SDL_RWops* rw = SDL_RWFromConstMem(f.data, int(f.size));
    chunks_[size_t(i)] = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
    if (!chunks_[size_t(i)]) {
      std::fprintf(stderr, "varleto: the sound %s cannot be decoded (%s); it stays silent\n",
                   f.name, Mix_GetError());
    }
  }
  return true;
}

void Mixer::play(uint8_t index) {
  if (!mixerUp_ || index >= kWaves || !chunks_[index]) return;
  if (Mix_PlayChannel(-1, chunks_[index], 0) >= 0) return;
  // Every channel is busy: make more rather than cut a sound short. Only a
  // device that has stopped playing (pulled out) keeps them all busy for
  // good; past kMaxChannels such sounds are dropped instead.
  if (channels_ >= kMaxChannels) return;
  channels_ = Mix_AllocateChannels(std::min(channels_ * 2, kMaxChannels));
  Mix_Volume(-1, volume_);  // the new channels too
  Mix_PlayChannel(-1, chunks_[index], 0);
}

void Mixer::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, MIX_MAX_VOLUME);
  if (mixerUp_) Mix_Volume(-1, volume_);
}

void Mixer::deviceRemoved() {
  if (!mixerUp_ || soundLost_) return;
  soundLost_ = true;
  std::fprintf(stderr, "varleto: the sound device was lost (%s); the game runs on without sound\n",
               SDL_GetError()[0] ? SDL_GetError() : "removed");
}

}  // namespace varleto
