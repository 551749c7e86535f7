// The window devices on SDL2. One borderless 800 x 600 window, centred, with
// a streaming texture that receives each finished frame; presenting waits
// for vsync and then for the tick's slot on the pacing clock. The keyboard
// and the first joystick (as a game controller when SDL knows its layout)
// are polled into the eight input states. SDL_mixer plays the waves on as
// many channels as it takes, so a sound overlaps itself freely.
#include "desktop/sdl_devices.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "frame/catalogue.h"
#include "frame/surface.h"

namespace varleto {

static_assert(SdlDevices::kHatUp == SDL_HAT_UP && SdlDevices::kHatRight == SDL_HAT_RIGHT &&
              SdlDevices::kHatDown == SDL_HAT_DOWN && SdlDevices::kHatLeft == SDL_HAT_LEFT);

// --- pacing ----------------------------------------------------------------

SdlDevices::PacingClock::PacingClock(double rate, uint64_t frequency)
    : countsPerTick_(rate > 0 ? double(frequency) / rate : 0),
      stallCounts_(uint64_t(double(frequency) * kStallSeconds)) {}

void SdlDevices::PacingClock::reset(uint64_t now) {
  t0_ = now;
  ticks_ = 0;
}

uint64_t SdlDevices::PacingClock::nextTickStart(uint64_t now) {
  if (countsPerTick_ <= 0) return now;
  ++ticks_;
  // The slot is computed from t0 each time, so rounding never accumulates.
  const uint64_t slot = t0_ + uint64_t(std::ceil(double(ticks_) * countsPerTick_));
  if (now < slot) return slot;
  if (now - slot > stallCounts_) reset(now);
  return now;
}

// --- joystick and keyboard mapping ------------------------------------------

InputStates SdlDevices::statesFromJoystick(int16_t x, int16_t y, uint8_t hat, uint32_t buttons) {
  uint8_t bits = 0;
  if (x < -kAxisDeadZone || (hat & kHatLeft)) bits |= InputStates::kLeft;
  if (x > kAxisDeadZone || (hat & kHatRight)) bits |= InputStates::kRight;
  if (y < -kAxisDeadZone || (hat & kHatUp)) bits |= InputStates::kUp;
  if (y > kAxisDeadZone || (hat & kHatDown)) bits |= InputStates::kDown;
  // Buttons 1 to 4 are the only ones among the game's states.
  bits |= uint8_t((buttons & 0xFu) << 4);
  static_assert(InputStates::kButton1 == 1u << 4 && InputStates::kButton4 == 1u << 7);
  return InputStates{bits};
}

const std::array<SdlDevices::KeyBinding, SdlDevices::kKeyBindings>& SdlDevices::keyBindings() {
  static constexpr std::array<KeyBinding, kKeyBindings> kTable{{
      {SDLK_k, InputStates::kUp},
      {SDLK_UP, InputStates::kUp},
      {SDLK_KP_8, InputStates::kUp},
      {SDLK_j, InputStates::kDown},
      {SDLK_DOWN, InputStates::kDown},
      {SDLK_KP_2, InputStates::kDown},
      {SDLK_h, InputStates::kLeft},
      {SDLK_LEFT, InputStates::kLeft},
      {SDLK_KP_4, InputStates::kLeft},
      {SDLK_l, InputStates::kRight},
      {SDLK_RIGHT, InputStates::kRight},
      {SDLK_KP_6, InputStates::kRight},
      {SDLK_z, InputStates::kButton1},
      {SDLK_b, InputStates::kButton2},
      {SDLK_n, InputStates::kButton3},
      {SDLK_m, InputStates::kButton4},
  }};
  return kTable;
}

InputStates SdlDevices::statesFromKeyboard(const std::array<int32_t, kKeyBindings>& scancodes,
                                           const uint8_t* keys, int keyCount) {
  uint8_t bits = 0;
  for (int i = 0; i < kKeyBindings; ++i) {
    const int32_t sc = scancodes[size_t(i)];
    if (sc > SDL_SCANCODE_UNKNOWN && sc < keyCount && keys[sc])
      bits |= keyBindings()[size_t(i)].state;
  }
  return InputStates{bits};
}

// --- the devices -------------------------------------------------------------

namespace {

constexpr int kMixRate = 44100;
constexpr int kMixChunkSize = 1024;
// Channels made up front, so that playing does not allocate in the usual
// case; more are added when every one of them is busy.
constexpr int kFirstChannels = 64;
// Far more copies than the game ever plays at once (its longest sound lasts
// a second, about 60 ticks).
constexpr int kMaxChannels = 4096;
constexpr uint32_t kVideoSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
// Without these the keyboard works alone.
constexpr uint32_t kPadSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

void sleepUntil(uint64_t target) {
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  // Sleep to within a millisecond of the slot, then spin the rest: a plain
  // sleep may overshoot by far more than a tick can afford.
  const uint64_t margin = frequency / 1000;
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

// Starts SDL's video and events. Unless SDL_VIDEODRIVER
// names a driver, only real displays count: X11 where DISPLAY names one,
// Wayland where WAYLAND_DISPLAY does, else the console's KMS/DRM. SDL would
// otherwise fall back to its invisible offscreen driver, and the game would
// run unseen; asking for Wayland with no compositor also prints the library's
// complaint on standard error.
bool initVideo(std::string* why) {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) {
    if (SDL_InitSubSystem(kVideoSubsystems) == 0) return true;
    *why = SDL_GetError();
    return false;
  }
  std::string drivers;
  auto named = [](const char* var) {
    const char* v = std::getenv(var);
    return v && *v;
  };
  if (named("DISPLAY")) drivers += "x11,";
  if (named("WAYLAND_DISPLAY")) drivers += "wayland,";
  drivers += "KMSDRM";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  const bool up = SDL_InitSubSystem(kVideoSubsystems) == 0;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  if (up) return true;
  *why = std::string("no display found (") + SDL_GetError() + ")";
  return false;
}

}  // namespace

struct SdlDevices::Impl {
  TextRasterizer& text;
  SdlOptions options;
  bool videoUp = false;
  bool padsUp = false;     // the joystick and game controller subsystems
  bool audioUp = false;    // the audio subsystem is initialised
  bool mixerUp = false;    // Mix_OpenAudio succeeded
  bool soundLost = false;  // the device went away while the game ran

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  bool framePresented = false;  // the texture holds a frame

  bool hasFocus = true;

  SDL_Joystick* joystick = nullptr;          // a raw joystick, or
  SDL_GameController* controller = nullptr;  // a game controller
  SDL_JoystickID deviceId = -1;

  std::array<int32_t, kKeyBindings> scancodes{};

  std::array<Mix_Chunk*, kWaves> chunks{};
  int channels = 0;

  PacingClock pacing;

  Impl(TextRasterizer& t, const SdlOptions& o)
      : text(t), options(o), pacing(o.tickRate, SDL_GetPerformanceFrequency()) {}

  ~Impl() {
    if (mixerUp) {
      Mix_HaltChannel(-1);
      for (Mix_Chunk*& c : chunks) {
        if (c) Mix_FreeChunk(c);
        c = nullptr;
      }
      Mix_CloseAudio();
    }
    if (audioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    closePad();
    if (padsUp) SDL_QuitSubSystem(kPadSubsystems);
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (videoUp) SDL_QuitSubSystem(kVideoSubsystems);
  }

  void refreshKeymap() {
    for (int i = 0; i < kKeyBindings; ++i) {
      scancodes[size_t(i)] = SDL_GetScancodeFromKey(keyBindings()[size_t(i)].keycode);
    }
  }

  // --- joystick ---

  void closePad() {
    if (controller) SDL_GameControllerClose(controller);
    if (joystick) SDL_JoystickClose(joystick);
    controller = nullptr;
    joystick = nullptr;
    deviceId = -1;
  }

  // Opens the first joystick there is, if none is open.
  void openPad() {
    if (!padsUp || controller || joystick) return;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      if (SDL_IsGameController(i)) {
        controller = SDL_GameControllerOpen(i);
        if (controller) {
          deviceId = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
          return;
        }
      }
      joystick = SDL_JoystickOpen(i);
      if (joystick) {
        deviceId = SDL_JoystickInstanceID(joystick);
        return;
      }
    }
  }

  void padRemoved(SDL_JoystickID id) {
    if (id != deviceId) return;
    closePad();
    openPad();  // another one may still be plugged in
  }

  InputStates padStates() const {
    if (controller) {
      auto button = [this](SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(controller, b) != 0;
      };
      uint8_t hat = 0;
      if (button(SDL_CONTROLLER_BUTTON_DPAD_UP)) hat |= kHatUp;
      if (button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) hat |= kHatRight;
      if (button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)) hat |= kHatDown;
      if (button(SDL_CONTROLLER_BUTTON_DPAD_LEFT)) hat |= kHatLeft;
      uint32_t buttons = 0;
      if (button(SDL_CONTROLLER_BUTTON_A)) buttons |= 1u << 0;
      if (button(SDL_CONTROLLER_BUTTON_B)) buttons |= 1u << 1;
      if (button(SDL_CONTROLLER_BUTTON_X)) buttons |= 1u << 2;
      if (button(SDL_CONTROLLER_BUTTON_Y)) buttons |= 1u << 3;
      return statesFromJoystick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX),
                                SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY),
                                hat, buttons);
    }
    if (joystick) {
      const int axes = SDL_JoystickNumAxes(joystick);
      const int16_t x = axes > 0 ? SDL_JoystickGetAxis(joystick, 0) : 0;
      const int16_t y = axes > 1 ? SDL_JoystickGetAxis(joystick, 1) : 0;
      const uint8_t hat = SDL_JoystickNumHats(joystick) > 0 ? SDL_JoystickGetHat(joystick, 0) : 0;
      uint32_t buttons = 0;
      const int n = SDL_JoystickNumButtons(joystick);
      for (int b = 0; b < n && b < 32; ++b) {
        if (SDL_JoystickGetButton(joystick, b)) buttons |= 1u << b;
      }
      return statesFromJoystick(x, y, hat, buttons);
    }
    return InputStates{};
  }

  // --- events ---

  // One event; false when the program must end.
  bool handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        return false;
      case SDL_KEYDOWN:
        return e.key.keysym.sym != SDLK_ESCAPE;
      case SDL_KEYMAPCHANGED:
        refreshKeymap();
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            return false;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            hasFocus = true;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            hasFocus = false;
            break;
          default:
            break;
        }
        break;
      case SDL_JOYDEVICEADDED:
      case SDL_CONTROLLERDEVICEADDED:
        openPad();
        break;
      case SDL_JOYDEVICEREMOVED:
        padRemoved(e.jdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        padRemoved(e.cdevice.which);
        break;
      case SDL_AUDIODEVICEREMOVED:
        // The sound card went away (unplugged, or its driver failed): say so
        // once; the game plays on in silence, as without a sound device.
        if (e.adevice.iscapture == 0 && mixerUp && !soundLost) {
          soundLost = true;
          std::fprintf(stderr,
                       "varleto: the sound device was lost (%s); the game runs on without sound\n",
                       SDL_GetError()[0] ? SDL_GetError() : "removed");
        }
        break;
      default:
        break;
    }
    return true;
  }

  // Take the focus, as the window opens. Without a window manager nobody
  // hands it over, so ask for the keyboard directly as well; either way the
  // window counts as focused until the system says otherwise.
  void takeFocus() {
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    hasFocus = true;
  }

  // Shows the last frame again (the window was uncovered while no tick runs).
  void repaint() {
    if (!framePresented) return;
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }

  // --- sound ---

  void openSound() {
    std::string reason;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      reason = SDL_GetError();
    } else {
      audioUp = true;
      if (Mix_OpenAudio(kMixRate, AUDIO_S16SYS, 2, kMixChunkSize) != 0) {
        reason = Mix_GetError();
      } else {
        mixerUp = true;
      }
    }
    if (!mixerUp) {
      // Silence is no reason to stop: say so once (standard error and one
      // error box) and play on without sound.
      const std::string line =
          "Sound cannot be initialized: " + reason + "; the game runs on without sound";
      std::fprintf(stderr, "varleto: %s\n", line.c_str());
      std::fflush(stderr);
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Varleto", line.c_str(), window);
      // The box had the focus; the game is about to start, so take it back.
      takeFocus();
      return;
    }
    channels = Mix_AllocateChannels(kFirstChannels);
    for (int i = 0; i < kWaves; ++i) {
      const EmbeddedFile& f = waveFiles()[size_t(i)];
      if (!f.data || f.size == 0) continue;  // not made yet: that wave is silent
      SDL_RWops* rw = SDL_RWFromConstMem(f.data, int(f.size));
      chunks[size_t(i)] = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
      if (!chunks[size_t(i)]) {
        std::fprintf(stderr, "varleto: the sound %s cannot be decoded (%s); it stays silent\n",
                     f.name, Mix_GetError());
      }
    }
  }

  void play(uint8_t index) {
    if (!mixerUp || index >= kWaves || !chunks[index]) return;
    if (Mix_PlayChannel(-1, chunks[index], 0) >= 0) return;
    // Every channel is busy: make more rather than cut a sound short. Only
    // a device that has stopped playing (pulled out) keeps them all busy for
    // good; past kMaxChannels such sounds are dropped instead.
    if (channels >= kMaxChannels) return;
    channels = Mix_AllocateChannels(std::min(channels * 2, kMaxChannels));
    Mix_PlayChannel(-1, chunks[index], 0);
  }
};

SdlDevices::SdlDevices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlDevices::~SdlDevices() = default;

std::unique_ptr<SdlDevices> SdlDevices::open(const SdlOptions& options, TextRasterizer& text,
                                             std::string* error) {
  auto fail = [error](const char* what) {
    if (error) {
      *error = std::string("cannot open the game window: ") + what +
               "; run it on a graphical desktop (DISPLAY or WAYLAND_DISPLAY), or use --headless";
    }
    return std::unique_ptr<SdlDevices>();
  };
  // We decide ourselves whether the window counts as active; the joystick
  // must keep reporting even when the window system names no focus window.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");

  std::string why;
  if (!initVideo(&why)) return fail(why.c_str());
  auto impl = std::make_unique<Impl>(text, options);
  impl->videoUp = true;

  impl->window =
      SDL_CreateWindow("Varleto", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kSurfaceWidth,
                       kSurfaceHeight, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  if (!impl->window) return fail(SDL_GetError());
  impl->renderer =
      SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!impl->renderer) {
    impl->renderer =
        SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
  }
  if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->window, -1, 0);
  if (!impl->renderer) return fail(SDL_GetError());
  impl->texture = SDL_CreateTexture(impl->renderer, SDL_PIXELFORMAT_RGB888,
                                    SDL_TEXTUREACCESS_STREAMING, kSurfaceWidth, kSurfaceHeight);
  if (!impl->texture) return fail(SDL_GetError());

  impl->takeFocus();

  impl->refreshKeymap();
  impl->padsUp = SDL_InitSubSystem(kPadSubsystems) == 0;
  impl->openPad();
  if (options.sound) impl->openSound();

  impl->pacing.reset(SDL_GetPerformanceCounter());
  return std::unique_ptr<SdlDevices>(new SdlDevices(std::move(impl)));
}

InputStates SdlDevices::readInput() {
  if (!impl_->hasFocus) return InputStates{};
  int count = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  const InputStates fromKeys = statesFromKeyboard(impl_->scancodes, keys, count);
  return InputStates{uint8_t(fromKeys.bits | impl_->padStates().bits)};
}

void SdlDevices::playWave(uint8_t index) {
  impl_->play(index);
}

void SdlDevices::present(const Surface& surface) {
  Impl& d = *impl_;
  SDL_UpdateTexture(d.texture, nullptr, surface.pixels(), kSurfaceWidth * int(sizeof(uint32_t)));
  SDL_RenderCopy(d.renderer, d.texture, nullptr, nullptr);
  SDL_RenderPresent(d.renderer);
  d.framePresented = true;
  const uint64_t now = SDL_GetPerformanceCounter();
  const uint64_t start = d.pacing.nextTickStart(now);
  if (start > now) sleepUntil(start);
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

bool SdlDevices::focused() const {
  return impl_->hasFocus;
}

bool SdlDevices::waitForFocus() {
  Impl& d = *impl_;
  while (!d.hasFocus) {
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, 100)) continue;
    if (!d.handle(e)) return false;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) d.repaint();
  }
  // The game stood still meanwhile: the next tick is the first of a new
  // schedule, with nothing to catch up.
  d.pacing.reset(SDL_GetPerformanceCounter());
  return true;
}

}  // namespace varleto
