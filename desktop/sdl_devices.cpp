// The window devices on SDL2. One borderless window, centred, 800 x 600
// times its scale, or desktop fullscreen (F11, Alt+Enter), the frame at the
// largest whole scale that fits and black around it. Frames are shown the
// cheapest way the display allows: where the GL driver is a real GPU, a
// streaming texture and a renderer with vsync (the GPU scales); where GL
// would be a software rasteriser (no direct rendering on the X server:
// virtual machines, remote desktops, Xvfb), the window's own framebuffer,
// which the frame is blown up into by whole rows. Either way presenting then
// waits for the tick's slot on the pacing clock. The keyboard
// and the first joystick (as a game controller when SDL knows its layout)
// are polled into the eight input states. SDL_mixer plays the waves on as
// many channels as it takes, so a sound overlaps itself freely.
#include "desktop/sdl_devices.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/catalogue.h"
#include "frame/surface.h"
#include "game/form.h"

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

// --- the frame in the window --------------------------------------------------

int SdlDevices::fitScale(int w, int h) {
  return std::min(w / kSurfaceWidth, h / kSurfaceHeight);
}

SdlDevices::Layout SdlDevices::letterbox(int w, int h) {
  const int scale = std::max(1, fitScale(w, h));
  return {scale, (w - kSurfaceWidth * scale) / 2, (h - kSurfaceHeight * scale) / 2};
}

void SdlDevices::blowUp(const uint32_t* frame, uint8_t* pixels, int pitch, int w, int h,
                        const Layout& layout) {
  const int s = layout.scale;
  // The frame's columns and rows that land inside the picture.
  const int x0 = std::max(0, (-layout.x + s - 1) / s);
  const int x1 = std::min(kSurfaceWidth, (w - layout.x) / s);
  const int y0 = std::max(0, (-layout.y + s - 1) / s);
  const int y1 = std::min(kSurfaceHeight, (h - layout.y) / s);
  if (x0 >= x1 || y0 >= y1) return;
  const size_t rowBytes = size_t(x1 - x0) * size_t(s) * sizeof(uint32_t);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = frame + size_t(y) * kSurfaceWidth + x0;
    uint8_t* first = pixels + ptrdiff_t(layout.y + y * s) * pitch +
                     ptrdiff_t(layout.x + x0 * s) * ptrdiff_t(sizeof(uint32_t));
    uint32_t* dst = reinterpret_cast<uint32_t*>(first);
    const int n = x1 - x0;
    switch (s) {
      case 1:
        std::memcpy(dst, src, rowBytes);
        break;
      case 2:
        // Two pixels a store.
        for (int x = 0; x < n; ++x, dst += 2) {
          const uint64_t pair = src[x] * 0x100000001ull;
          std::memcpy(dst, &pair, sizeof pair);
        }
        break;
      case 3:
        for (int x = 0; x < n; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
        break;
      default:
        for (int x = 0; x < n; ++x) {
          const uint32_t p = src[x];
          for (int k = 0; k < s; ++k) *dst++ = p;
        }
        break;
    }
    for (int k = 1; k < s; ++k) std::memcpy(first + ptrdiff_t(k) * pitch, first, rowBytes);
  }
}

// --- joystick and keyboard mapping ------------------------------------------

int SdlDevices::virtualKey(int32_t keycode) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + (keycode - SDLK_0);
  if (keycode >= SDLK_F1 && keycode <= SDLK_F12) return 0x70 + (keycode - SDLK_F1);
  switch (keycode) {
    case SDLK_ESCAPE:
      return 0x1B;
    case SDLK_RETURN:
      return 0x0D;
    case SDLK_SPACE:
      return 0x20;
    case SDLK_TAB:
      return 0x09;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_UP:
      return 0x26;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_DOWN:
      return 0x28;
    default:
      return 0;
  }
}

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

// Whether the X server offers direct rendering (DRI3 or DRI2), asked on a
// connection of our own that lives only for the question, so that no GL
// library is loaded to find out. Xvfb and most remote displays have
// neither: GL there would be a software rasteriser. Unknown when the server
// cannot be reached this way.
enum class DirectRendering { kYes, kNo, kUnknown };

DirectRendering askXServerForDirectRendering() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return DirectRendering::kUnknown;
  }
  xcb_query_extension_cookie_t cookies[2] = {xcb_query_extension(c, 4, "DRI3"),
                                             xcb_query_extension(c, 4, "DRI2")};
  DirectRendering answer = DirectRendering::kNo;
  for (xcb_query_extension_cookie_t cookie : cookies) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, cookie, nullptr);
    if (!reply) {
      answer = DirectRendering::kUnknown;
    } else {
      if (reply->present && answer != DirectRendering::kUnknown) answer = DirectRendering::kYes;
      std::free(reply);
    }
  }
  xcb_disconnect(c);
  return answer;
}

// Whether a renderer draws through a GL driver that is a software
// rasteriser (Mesa's llvmpipe, softpipe, swrast).
bool rendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if (info.flags & SDL_RENDERER_SOFTWARE) return true;
  if (!info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  constexpr unsigned kGlRenderer = 0x1F01;
  const char* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (std::strstr(name, soft)) return true;
  }
  return false;
}

}  // namespace

// The game's icon, the hero's head, embedded by the build.
extern "C" const unsigned char varleto_window_icon[];
extern "C" const unsigned char varleto_window_icon_end[];

// Made only once SDL's video is up; it shuts video down last.
struct SdlDevices::Impl {
  TextRasterizer& text;
  bool padsUp = false;     // the joystick and game controller subsystems
  bool audioUp = false;    // the audio subsystem is initialised
  bool mixerUp = false;    // Mix_OpenAudio succeeded
  bool soundLost = false;  // the device went away while the game ran

  SDL_Window* window = nullptr;
  // The GPU path: a renderer and the frame as a streaming texture.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // The framebuffer path (no renderer): the window's own surface, and for a
  // surface whose pixels are not 32-bit XRGB, the frame converted first.
  SDL_Surface* staging = nullptr;
  SDL_Surface* lastSurface = nullptr;  // the window surface of the last frame
  Layout lastLayout{0, 0, 0};
  bool wholeWindow = true;             // the next frame updates the bars too
  bool framebufferLost = false;        // said once
  const Surface* lastFrame = nullptr;  // the last frame shown (none yet: null), again on expose
  bool isFullscreen = false;

  bool hasFocus = true;

  SDL_Joystick* joystick = nullptr;          // a raw joystick, or
  SDL_GameController* controller = nullptr;  // a game controller
  SDL_JoystickID deviceId = -1;

  std::array<int32_t, kKeyBindings> scancodes{};

  std::array<Mix_Chunk*, kWaves> chunks{};
  int channels = 0;

  PacingClock pacing;

  Impl(TextRasterizer& t, double tickRate)
      : text(t), pacing(tickRate, SDL_GetPerformanceFrequency()) {}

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
    if (staging) SDL_FreeSurface(staging);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(kVideoSubsystems);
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
      case SDL_KEYDOWN: {
        const SDL_Keycode key = e.key.keysym.sym;
        // The game's own key-down rule says which key ends the program.
        if (TForm1::FormKeyDown(virtualKey(key))) return false;
        // F11 and Alt+Enter switch fullscreen; the game never sees them,
        // since no input state is bound to them.
        const bool altEnter =
            (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT);
        if ((key == SDLK_F11 || altEnter) && !e.key.repeat) toggleFullscreen();
        break;
      }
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
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_EXPOSED:
            wholeWindow = true;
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

  // --- presenting ---

  void toggleFullscreen() {
    const bool want = !isFullscreen;
    if (SDL_SetWindowFullscreen(window, want ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) {
      isFullscreen = want;
    }
    wholeWindow = true;
  }

  // The GPU path: a renderer with vsync, scaling the texture by whole
  // steps with nearest-neighbour sampling, black around it.
  bool openRenderer(bool accelerated) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const uint32_t flags = (accelerated ? SDL_RENDERER_ACCELERATED : SDL_RENDERER_SOFTWARE) |
                           SDL_RENDERER_PRESENTVSYNC;
    renderer = SDL_CreateRenderer(window, -1, flags);
    if (!renderer && !accelerated) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) return false;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                kSurfaceWidth, kSurfaceHeight);
    if (!texture || SDL_RenderSetLogicalSize(renderer, kSurfaceWidth, kSurfaceHeight) != 0 ||
        SDL_RenderSetIntegerScale(renderer, SDL_TRUE) != 0) {
      closeRenderer();
      return false;
    }
    return true;
  }

  void closeRenderer() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    texture = nullptr;
    renderer = nullptr;
  }

  void presentGpu() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }

  // The framebuffer path: the frame blown up into the window's surface
  // (black bars filled whenever the window's shape changed), then only the
  // frame's rectangle handed to the window system, or the whole window
  // after a change.
  void presentFramebuffer(const Surface& frame) {
    SDL_Surface* ws = SDL_GetWindowSurface(window);
    if (!ws) {
      if (!framebufferLost) {
        framebufferLost = true;
        std::fprintf(stderr,
                     "varleto: the window's framebuffer cannot be drawn (%s); the frame is not "
                     "shown, try --present gpu\n",
                     SDL_GetError());
      }
      return;
    }
    const Layout layout = letterbox(ws->w, ws->h);
    if (ws != lastSurface || layout != lastLayout) {
      wholeWindow = true;
      lastSurface = ws;
      lastLayout = layout;
    }
    if (wholeWindow) SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
    const uint32_t format = ws->format->format;
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
      if (SDL_MUSTLOCK(ws)) SDL_LockSurface(ws);
      blowUp(frame.pixels(), static_cast<uint8_t*>(ws->pixels), ws->pitch, ws->w, ws->h, layout);
      if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
    } else {
      // Any other pixel format: converted first, then scaled by SDL.
      if (staging && staging->format->format != format) {
        SDL_FreeSurface(staging);
        staging = nullptr;
      }
      if (!staging) {
        staging = SDL_CreateRGBSurfaceWithFormat(0, kSurfaceWidth, kSurfaceHeight,
                                                 ws->format->BitsPerPixel, format);
      }
      if (!staging) return;
      SDL_ConvertPixels(kSurfaceWidth, kSurfaceHeight, SDL_PIXELFORMAT_RGB888, frame.pixels(),
                        kSurfaceWidth * int(sizeof(uint32_t)), format, staging->pixels,
                        staging->pitch);
      SDL_Rect to{layout.x, layout.y, kSurfaceWidth * layout.scale, kSurfaceHeight * layout.scale};
      SDL_BlitScaled(staging, nullptr, ws, &to);
    }
    updateWindow(ws, layout);
  }

  void updateWindow(SDL_Surface* ws, const Layout& layout) {
    if (wholeWindow) {
      SDL_UpdateWindowSurface(window);
      wholeWindow = false;
      return;
    }
    SDL_Rect r{std::max(0, layout.x), std::max(0, layout.y),
               std::min(ws->w, kSurfaceWidth * layout.scale),
               std::min(ws->h, kSurfaceHeight * layout.scale)};
    SDL_UpdateWindowSurfaceRects(window, &r, 1);
  }

  // Shows the last frame again (the window was uncovered while no tick runs).
  void repaint() {
    if (!lastFrame) return;
    if (renderer) {
      presentGpu();
      return;
    }
    wholeWindow = true;
    presentFramebuffer(*lastFrame);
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

  // The class name that desktop entries match (StartupWMClass).
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", "varleto");
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", "varleto");
  // The window's own framebuffer, never one of SDL's renderers behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

  std::string why;
  if (!initVideo(&why)) return fail(why.c_str());
  auto impl = std::make_unique<Impl>(text, options.tickRate);

  // A scale that does not fit the desktop becomes the largest that does.
  int scale = std::clamp(options.scale, 1, 8);
  SDL_Rect desktop{};
  if (SDL_GetDisplayUsableBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
    const int fits = std::max(1, fitScale(desktop.w, desktop.h));
    if (scale > fits) {
      std::fprintf(stderr,
                   "varleto: --scale %d does not fit the %dx%d desktop; the window opens at "
                   "--scale %d\n",
                   scale, desktop.w, desktop.h, fits);
      scale = fits;
    }
  }

  // Which way to present is known before the window exists: no GL library
  // is loaded unless the GPU path is tried.
  using Present = SdlOptions::Present;
  const char* driver = SDL_GetCurrentVideoDriver();
  bool tryGpu = options.present != Present::kFramebuffer;
  if (options.present == Present::kAuto && driver && std::strcmp(driver, "x11") == 0) {
    tryGpu = askXServerForDirectRendering() != DirectRendering::kNo;
  }
  auto openWindow = [&] {
    impl->window = SDL_CreateWindow("Varleto", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    kSurfaceWidth * scale, kSurfaceHeight * scale,
                                    SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    return impl->window != nullptr;
  };
  if (!openWindow()) return fail(SDL_GetError());
  if (tryGpu) {
    if (options.present == Present::kGpu) {
      // Forced: an accelerated renderer if there is one, else any.
      if (!impl->openRenderer(true) && !impl->openRenderer(false)) return fail(SDL_GetError());
    } else if (impl->openRenderer(true) && rendersInSoftware(impl->renderer)) {
      // GL turned out to be a software rasteriser after all: the
      // framebuffer is cheaper, on a window that never had GL.
      impl->closeRenderer();
      SDL_DestroyWindow(impl->window);
      impl->window = nullptr;
      if (!openWindow()) return fail(SDL_GetError());
    }
  }
  if (!impl->renderer && !SDL_GetWindowSurface(impl->window)) return fail(SDL_GetError());

  // The hero's head as the window's icon; the pointer hidden over the frame.
  const size_t iconSize = size_t(varleto_window_icon_end - varleto_window_icon);
  if (SDL_RWops* rw = SDL_RWFromConstMem(varleto_window_icon, int(iconSize))) {
    if (SDL_Surface* icon = IMG_Load_RW(rw, 1)) {
      SDL_SetWindowIcon(impl->window, icon);
      SDL_FreeSurface(icon);
    }
  }
  SDL_ShowCursor(SDL_DISABLE);
  SDL_ShowWindow(impl->window);
  if (options.fullscreen) impl->toggleFullscreen();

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
  if (d.renderer) {
    SDL_UpdateTexture(d.texture, nullptr, surface.pixels(), kSurfaceWidth * int(sizeof(uint32_t)));
    d.presentGpu();
  } else {
    d.presentFramebuffer(surface);
  }
  d.lastFrame = &surface;
  const uint64_t now = SDL_GetPerformanceCounter();
  const uint64_t start = d.pacing.nextTickStart(now);
  if (start > now) sleepUntil(start);
}

const char* SdlDevices::presentName() const {
  return impl_->renderer ? "gpu" : "framebuffer";
}

bool SdlDevices::fullscreen() const {
  return impl_->isFullscreen;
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
