// The window devices on SDL2: the window, keyboard and pads, and the mixer
// put together behind the game's devices and the run's window control. Each
// frame is presented (or, on a display slower than the game, every so often
// left for the next one), then the next tick waits for its slot.
#include "desktop/sdl_devices.h"

#include <SDL.h>

#include <chrono>
#include <thread>

#include "desktop/input.h"
#include "desktop/keymap.h"
#include "desktop/mixer.h"
#include "desktop/pacing.h"
#include "desktop/sound_level.h"
#include "desktop/window.h"
#include "game/form.h"

namespace varleto {

namespace {

void sleepUntil(uint64_t target) {
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  // Sleep for the whole wait: the system wakes us a few tens of
  // microseconds late at most, and since each slot is counted from the
  // schedule's start that never adds up. Spinning instead would cost CPU
  // (a millisecond of it each tick is 6 % of a core at 60 Hz); only the last
  // few microseconds are yielded away.
  const uint64_t margin = frequency / 20000;
  for (;;) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now >= target) return;
    const uint64_t left = target - now;
    if (left > margin) {
      const auto ns =
          std::chrono::nanoseconds(int64_t(double(left - margin) * 1e9 / double(frequency)));
      std::this_thread::sleep_for(ns);
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

// The parts in the order they are made; they end the other way round, video
// last.
struct SdlDevices::Impl {
  TextRasterizer& text;
  VideoSubsystem video;
  Window window;
  Input input;
  Mixer mixer;
  FramePacing pacing;
  bool paused = false;
  SoundSettings sound;
  uint32_t soundChanges = 0;  // counts the player's changes of the sound
  bool soundWanted = true;    // false: no sound device at all
  bool mixerTried = false;
  // The tick running now (or the next one): the waves it starts are placed
  // at it in the sound.
  TickTime tickTime;

  // The next tick is the first of a new schedule, starting at `now`.
  void newSchedule(uint64_t now) {
    pacing.reset(now);
    tickTime = TickTime{tickTime.schedule + 1, 0, now};
  }

  // The sound device is opened when sound is first heard: a game started
  // muted (--mute, or muted when it last ended) opens none until unmuted.
  void openSoundWhenHeard() {
    if (!soundWanted || mixerTried || sound.muted) return;
    mixerTried = true;
    mixer.open();
  }

  Impl(TextRasterizer& t, double tickRate)
      : text(t), pacing(tickRate, SDL_GetPerformanceFrequency()) {}

  // What presenting waits for, read again whenever it may have changed.
  void readDisplay() { pacing.setDisplay(window.refreshRate(), window.vsync()); }

  bool focusedAndUnpaused() const { return window.focused() && !paused; }

  void changeSound(SoundKey key, bool repeat) {
    switch (key) {
      case SoundKey::kNone:
        return;
      case SoundKey::kMute:
        if (repeat) return;
        sound.toggleMute();
        break;
      case SoundKey::kQuieter:
        sound.quieter();
        break;
      case SoundKey::kLouder:
        sound.louder();
        break;
    }
    ++soundChanges;
    mixer.setVolume(sound.mixerVolume(WaveMixer::kFullVolume));
    openSoundWhenHeard();
    window.showSoundLevel(sound, SDL_GetTicks64() + kSoundLevelShownMs);
  }

  // One event; false when the program must end.
  bool handle(const SDL_Event& e) {
    // A game key or button pressed counts at the next tick even when let go
    // before it; while the game stands still nothing counts.
    if (focusedAndUnpaused()) input.pressed(e);
    switch (e.type) {
      case SDL_QUIT:
        return false;
      case SDL_KEYDOWN: {
        const SDL_Keycode key = e.key.keysym.sym;
        // The game's own key-down rule says which key ends the program.
        if (TForm1::FormKeyDown(virtualKey(key))) return false;
        // F11 and Alt+Enter switch fullscreen; the game never sees them,
        // since no input state is bound to them.
        const bool altEnter =
            (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT);
        if ((key == SDLK_F11 || altEnter) && !e.key.repeat) {
          window.toggleFullscreen();
          readDisplay();
        }
        // P and Pause pause and resume; no input state is bound to them.
        if (isPauseKey(key) && !e.key.repeat) paused = !paused;
        // Nor to the sound's keys; a held - or = goes on stepping.
        changeSound(soundKey(key), e.key.repeat != 0);
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_START) paused = !paused;
        break;
      case SDL_KEYMAPCHANGED:
        input.refreshKeymap();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return false;
        window.handle(e.window);
        if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) readDisplay();
        break;
      case SDL_DISPLAYEVENT:
        readDisplay();
        break;
      case SDL_JOYDEVICEADDED:
      case SDL_CONTROLLERDEVICEADDED:
        input.padAdded();
        break;
      case SDL_JOYDEVICEREMOVED:
        input.padRemoved(e.jdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        input.padRemoved(e.cdevice.which);
        break;
      case SDL_AUDIODEVICEREMOVED:
        if (e.adevice.iscapture == 0) mixer.deviceRemoved(e.adevice.which);
        break;
      default:
        break;
    }
    return true;
  }
};

SdlDevices::SdlDevices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlDevices::~SdlDevices() = default;

std::unique_ptr<SdlDevices> SdlDevices::open(const SdlOptions& options, TextRasterizer& text,
                                             std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) {
#ifdef _WIN32
      *error = "cannot open the game window: " + what +
               "; run it on the Windows desktop, or use --headless";
#else
      *error = "cannot open the game window: " + what +
               "; run it on a graphical desktop (DISPLAY or WAYLAND_DISPLAY), or use --headless";
#endif
    }
    return std::unique_ptr<SdlDevices>();
  };
  // The class name that desktop entries match (StartupWMClass).
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", "varleto");
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", "varleto");

  auto impl = std::make_unique<Impl>(text, options.tickRate);
  std::string why;
  if (!impl->video.start(&why)) return fail(why);
  if (!impl->window.open(options.scale, options.present, &why)) return fail(why);
  impl->window.reveal(options.fullscreen);
  impl->input.open();
  impl->sound = options.soundSettings;
  impl->soundWanted = options.sound;
  impl->mixer.setVolume(impl->sound.mixerVolume(WaveMixer::kFullVolume));
  impl->openSoundWhenHeard();

  impl->readDisplay();
  impl->newSchedule(SDL_GetPerformanceCounter());
  return std::unique_ptr<SdlDevices>(new SdlDevices(std::move(impl)));
}

InputStates SdlDevices::readInput() {
  if (!focusedAndUnpaused()) {
    impl_->input.forgetPresses();
    return InputStates{};
  }
  return impl_->input.read();
}

void SdlDevices::playWave(uint8_t index) {
  impl_->mixer.play(index, impl_->tickTime);
}

void SdlDevices::present(const Surface& surface) {
  Impl& d = *impl_;
  if (d.pacing.showFrame(SDL_GetPerformanceCounter())) {
    d.window.present(surface);
  } else {
    d.window.skip(surface);
  }
  const uint64_t now = SDL_GetPerformanceCounter();
  const uint64_t start = d.pacing.nextTickStart(now);
  d.tickTime.tick++;
  d.tickTime.at = start;
  if (start > now) sleepUntil(start);
}

const char* SdlDevices::presentName() const {
  return impl_->window.presentName();
}

bool SdlDevices::fullscreen() const {
  return impl_->window.fullscreen();
}

const SoundSettings& SdlDevices::soundSettings() const {
  return impl_->sound;
}

int SdlDevices::mixerVolume() const {
  return impl_->mixer.volume();
}

size_t SdlDevices::wavesPlaying() const {
  return impl_->mixer.playing();
}

bool SdlDevices::soundLevelShown() const {
  return impl_->window.soundLevelShown(SDL_GetTicks64());
}

TextRasterizer& SdlDevices::text() {
  return impl_->text;
}

bool SdlDevices::pollEvents() {
  SDL_Event e;
  bool go = true;
  while (SDL_PollEvent(&e)) go = impl_->handle(e) && go;
  return go;
}

bool SdlDevices::focusedAndUnpaused() const {
  return impl_->focusedAndUnpaused();
}

bool SdlDevices::paused() const {
  return impl_->paused;
}

bool SdlDevices::waitForFocus() {
  Impl& d = *impl_;
  // The game stands still from here: the screen shows its last tick, even
  // one whose frame was left for the next, and dimmed while paused.
  bool dimmed = false;
  auto showStill = [&](bool again) {
    if (d.paused) {
      if (again || !dimmed) d.window.showLastFrameDimmed();
      dimmed = true;
    } else if (again || !d.window.lastFrameShown()) {
      d.window.showLastFrame();
      dimmed = false;
    }
  };
  showStill(false);
  d.input.forgetPresses();
  // The sound's level changed or gone from the screen meanwhile: shown so.
  uint32_t soundChanges = d.soundChanges;
  bool levelShown = soundLevelShown();
  while (!d.focusedAndUnpaused()) {
    SDL_Event e;
    const bool got = SDL_WaitEventTimeout(&e, levelShown ? 20 : 100);
    if (got && !d.handle(e)) return false;
    const bool exposed =
        got && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED;
    const bool level = soundChanges != d.soundChanges || levelShown != soundLevelShown();
    soundChanges = d.soundChanges;
    levelShown = soundLevelShown();
    // Uncovered, or paused or resumed without the focus: shown as it is now.
    if (exposed || level || dimmed != d.paused) showStill(exposed || level);
  }
  // The game stood still meanwhile: the next tick is the first of a new
  // schedule, with nothing to catch up, and nothing pressed before counts.
  d.input.forgetPresses();
  d.newSchedule(SDL_GetPerformanceCounter());
  return true;
}

}  // namespace varleto
