// The game's window. Frames are shown the cheapest way the display allows:
// where the GL driver is a real GPU, a streaming texture and a renderer with
// vsync (the GPU scales); where GL would be a software rasteriser (no direct
// rendering on the X server: virtual machines, remote desktops, Xvfb), the
// window's own framebuffer, which the frame is blown up into by whole rows;
// where the window system gives the window no framebuffer (Wayland, KMS/DRM),
// the renderer whatever its GL.
#include "desktop/window.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/display_probe.h"
#include "desktop/present_choice.h"
#include "desktop/sound_level.h"
#include "frame/png.h"
#include "frame/surface.h"

// The game's icon, the hero's head, embedded by the build.
extern "C" const unsigned char varleto_window_icon[];
extern "C" const unsigned char varleto_window_icon_end[];

namespace varleto {

namespace {

constexpr uint32_t kVideoSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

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

Answer answer(bool yes) {
  return yes ? Answer::kYes : Answer::kNo;
}

}  // namespace

// --- video ---------------------------------------------------------------

VideoSubsystem::~VideoSubsystem() {
  if (up_) SDL_QuitSubSystem(kVideoSubsystems);
}

bool VideoSubsystem::start(std::string* why) {
  // SDL would otherwise fall back to its invisible offscreen driver, and the
  // game would run unseen; asking for Wayland with no compositor also prints
  // the library's complaint on standard error.
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) {
    up_ = SDL_InitSubSystem(kVideoSubsystems) == 0;
    if (!up_) *why = SDL_GetError();
    return up_;
  }
#ifdef _WIN32
  // Windows has one window system.
  up_ = SDL_InitSubSystem(kVideoSubsystems) == 0;
  if (!up_) *why = std::string("no display found (") + SDL_GetError() + ")";
  return up_;
#else
  std::string drivers;
  auto named = [](const char* var) {
    const char* v = std::getenv(var);
    return v && *v;
  };
  if (named("DISPLAY")) drivers += "x11,";
  if (named("WAYLAND_DISPLAY")) drivers += "wayland,";
  drivers += "KMSDRM";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  up_ = SDL_InitSubSystem(kVideoSubsystems) == 0;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  if (!up_) *why = std::string("no display found (") + SDL_GetError() + ")";
  return up_;
#endif
}

// --- opening ---------------------------------------------------------------

Window::~Window() {
  gpu_.close();
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::createWindow() {
  window_ = SDL_CreateWindow("Varleto", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kSurfaceWidth * scale_, kSurfaceHeight * scale_,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  return window_ != nullptr;
}

namespace {

// A scale that does not fit the desktop becomes the largest that does.
int scaleThatFits(int asked) {
  const int scale = std::clamp(asked, 1, 8);
  SDL_Rect desktop{};
  if (SDL_GetDisplayUsableBounds(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0) {
    return scale;
  }
  const int fits = std::max(1, fitScale(desktop.w, desktop.h));
  if (scale <= fits) return scale;
  std::fprintf(stderr,
               "varleto: --scale %d does not fit the %dx%d desktop; the window opens at "
               "--scale %d\n",
               scale, desktop.w, desktop.h, fits);
  return fits;
}

}  // namespace

bool Window::open(int scale, Options::Present present, std::string* error) {
  // The window's own framebuffer, never one of SDL's renderers behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  scale_ = scaleThatFits(scale);

  // On X11 the server says before any GL library is loaded whether GL
  // would be software.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool x11 = driver && std::strcmp(driver, "x11") == 0;
  const XAnswer direct = present == Options::Present::kAuto && x11 ? askXServerForDirectRendering()
                                                                   : XAnswer::kUnknown;
  if (!createWindow() || !choosePresenter(present, direct, driver)) {
    *error = SDL_GetError();
    return false;
  }
  // Made now, so that showing the sound's level allocates nothing while the
  // game runs.
  panel_ = std::make_unique<SoundLevelPanel>();
  // The X window, known only now: a GL renderer makes the window anew.
  if (x11) lookUpXWindow();
  return true;
}

bool Window::choosePresenter(Options::Present present, XAnswer direct, const char* driver) {
  PresentAnswers answers;
  std::string noFramebuffer;
  for (bool chosen = false; !chosen;) {
    switch (nextPresentStep(present, direct, answers)) {
      case PresentStep::kAskGpu:
        answers.gpu = answer(gpu_.open(window_, true));
        if (answers.gpu == Answer::kYes)
          answers.softwareGl = answer(rendersInSoftware(gpu_.renderer()));
        break;
      case PresentStep::kAskAnyRenderer:
        answers.anyRenderer = answer(gpu_.open(window_, false));
        break;
      case PresentStep::kAskFramebuffer:
        if (gpu_.renderer()) {
          // GL turned out to be a software rasteriser: the framebuffer is
          // tried on a window that never had GL, and GL goes with the old one.
          gpu_.close();
          SDL_DestroyWindow(window_);
          window_ = nullptr;
          if (!createWindow()) return false;
        }
        answers.framebuffer = answer(SDL_GetWindowSurface(window_) != nullptr);
        if (answers.framebuffer == Answer::kNo) noFramebuffer = SDL_GetError();
        break;
      case PresentStep::kUseFramebuffer:
        chosen = true;
        break;
      case PresentStep::kUseRenderer:
        // Closed above if the framebuffer was tried after it.
        if (!gpu_.renderer() && !gpu_.open(window_, true) && !gpu_.open(window_, false)) {
          return false;
        }
        chosen = true;
        break;
      case PresentStep::kGiveUp:
        return false;
    }
  }
  if (framebufferMissed(present, answers)) {
    std::fprintf(stderr,
                 "varleto: the %s window system gives the window no framebuffer (%s); the frames "
                 "go through the renderer instead\n",
                 driver ? driver : "unnamed", noFramebuffer.c_str());
  }
  return true;
}

void Window::lookUpXWindow() {
#ifdef SDL_VIDEO_DRIVER_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    xWindow_ = uint32_t(info.info.x11.window);
    if (!xState_.open(xWindow_)) xWindow_ = 0;
  }
#endif
}

void Window::reveal(bool fullscreen) {
  setIcon();
  SDL_ShowCursor(SDL_DISABLE);
  SDL_ShowWindow(window_);
  if (fullscreen) {
    toggleFullscreen();
  } else {
    rememberPlace();
  }
  takeFocus();
}

void Window::rememberPlace() {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (w != kSurfaceWidth * scale_ || h != kSurfaceHeight * scale_ ||
      (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN)) {
    steadyFrames_ = 0;
    return;
  }
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  if (!placeKnown_) {  // as the window opened
    placeX_ = seenX_ = x;
    placeY_ = seenY_ = y;
    placeKnown_ = true;
    return;
  }
  // A place held for half a second of frames: on the way into and out of
  // fullscreen the window passes through others at its own size for a
  // moment (the screen's corner, before the window manager resizes it).
  if (x != seenX_ || y != seenY_) {
    seenX_ = x;
    seenY_ = y;
    steadyFrames_ = 0;
  } else if (++steadyFrames_ == 30) {
    placeX_ = x;
    placeY_ = y;
  }
}

void Window::setIcon() {
  const size_t size = size_t(varleto_window_icon_end - varleto_window_icon);
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  if (!png::decodeRgba(varleto_window_icon, size, &w, &h, &rgba)) return;
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4,
                                                             SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
}

// --- the GPU path ----------------------------------------------------------

// Scaling the texture by whole steps with nearest-neighbour sampling.
bool GpuPresenter::open(SDL_Window* window, bool accelerated) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  const uint32_t flags =
      (accelerated ? SDL_RENDERER_ACCELERATED : SDL_RENDERER_SOFTWARE) | SDL_RENDERER_PRESENTVSYNC;
  renderer_ = SDL_CreateRenderer(window, -1, flags);
  if (!renderer_ && !accelerated) renderer_ = SDL_CreateRenderer(window, -1, 0);
  if (!renderer_) return false;
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                               kSurfaceWidth, kSurfaceHeight);
  if (!texture_ || SDL_RenderSetLogicalSize(renderer_, kSurfaceWidth, kSurfaceHeight) != 0 ||
      SDL_RenderSetIntegerScale(renderer_, SDL_TRUE) != 0) {
    close();
    return false;
  }
  return true;
}

void GpuPresenter::close() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  texture_ = nullptr;
  renderer_ = nullptr;
}

bool GpuPresenter::vsync() const {
  SDL_RendererInfo info{};
  return renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 &&
         (info.flags & SDL_RENDERER_PRESENTVSYNC);
}

void GpuPresenter::present(const Surface& frame, const SoundLevelPanel* panel) {
  SDL_UpdateTexture(texture_, nullptr, frame.pixels(), kSurfaceWidth * int(sizeof(uint32_t)));
  if (panel) {
    using P = SoundLevelPanel;
    const SDL_Rect r{P::kLeft, P::kTop, P::kWidth, P::kHeight};
    SDL_UpdateTexture(texture_, &r, panel->pixels(), P::kWidth * int(sizeof(uint32_t)));
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

int Window::refreshRate() const {
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

// --- presenting ------------------------------------------------------------

void Window::present(const Surface& frame) {
  rememberPlace();
  show(frame);
  lastFrame_ = &frame;
  lastShown_ = true;
}

void Window::show(const Surface& frame) {
  const SoundLevelPanel* panel = nullptr;
  if (levelUntil_ && panel_) {
    if (SDL_GetTicks64() < levelUntil_) {
      panel_->compose(frame, level_);
      panel = panel_.get();
    } else {
      levelUntil_ = 0;
    }
  }
  if (gpu_.renderer()) {
    gpu_.present(frame, panel);
  } else {
    framebuffer_.present(window_, frame, panel);
  }
}

void Window::showSoundLevel(const SoundSettings& settings, uint64_t until) {
  level_ = settings;
  levelUntil_ = until;
}

// --- the framebuffer path --------------------------------------------------

FramebufferPresenter::~FramebufferPresenter() {
  if (staging_) SDL_FreeSurface(staging_);
}

// The frame blown up into the window's surface (black bars filled whenever
// the window's shape changed), then only the frame's rectangle handed to the
// window system, or the whole window after a change.
void FramebufferPresenter::present(SDL_Window* window, const Surface& frame,
                                   const SoundLevelPanel* panel) {
  SDL_Surface* ws = SDL_GetWindowSurface(window);
  if (!ws) {
    if (!framebufferLost_) {
      framebufferLost_ = true;
      std::fprintf(stderr,
                   "varleto: the window's framebuffer cannot be drawn (%s); the frame is not "
                   "shown, try --present gpu\n",
                   SDL_GetError());
    }
    return;
  }
  const Layout layout = letterbox(ws->w, ws->h);
  if (ws != lastSurface_ || layout != lastLayout_) {
    wholeWindow_ = true;
    lastSurface_ = ws;
    lastLayout_ = layout;
  }
  if (wholeWindow_) SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
  const uint32_t format = ws->format->format;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_MUSTLOCK(ws)) SDL_LockSurface(ws);
    auto* to = static_cast<uint8_t*>(ws->pixels);
    blowUp(frame.pixels(), to, ws->pitch, ws->w, ws->h, layout);
    if (panel) {
      using P = SoundLevelPanel;
      const FramePart part{panel->pixels(), P::kLeft, P::kTop, P::kWidth, P::kHeight};
      blowUp(part, to, ws->pitch, ws->w, ws->h, layout);
    }
    if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
  } else {
    // Any other pixel format: converted first, then scaled by SDL.
    if (staging_ && staging_->format->format != format) {
      SDL_FreeSurface(staging_);
      staging_ = nullptr;
    }
    if (!staging_) {
      staging_ = SDL_CreateRGBSurfaceWithFormat(0, kSurfaceWidth, kSurfaceHeight,
                                                ws->format->BitsPerPixel, format);
    }
    if (!staging_) return;
    SDL_ConvertPixels(kSurfaceWidth, kSurfaceHeight, SDL_PIXELFORMAT_RGB888, frame.pixels(),
                      kSurfaceWidth * int(sizeof(uint32_t)), format, staging_->pixels,
                      staging_->pitch);
    if (panel) {
      using P = SoundLevelPanel;
      uint8_t* at = static_cast<uint8_t*>(staging_->pixels) + ptrdiff_t(P::kTop) * staging_->pitch +
                    ptrdiff_t(P::kLeft) * staging_->format->BytesPerPixel;
      SDL_ConvertPixels(P::kWidth, P::kHeight, SDL_PIXELFORMAT_RGB888, panel->pixels(),
                        P::kWidth * int(sizeof(uint32_t)), format, at, staging_->pitch);
    }
    SDL_Rect to{layout.x, layout.y, kSurfaceWidth * layout.scale, kSurfaceHeight * layout.scale};
    SDL_BlitScaled(staging_, nullptr, ws, &to);
  }
  updateWindow(window, ws, layout);
}

void FramebufferPresenter::updateWindow(SDL_Window* window, SDL_Surface* ws, const Layout& layout) {
  if (wholeWindow_) {
    SDL_UpdateWindowSurface(window);
    wholeWindow_ = false;
    return;
  }
  SDL_Rect r{std::max(0, layout.x), std::max(0, layout.y),
             std::min(ws->w, kSurfaceWidth * layout.scale),
             std::min(ws->h, kSurfaceHeight * layout.scale)};
  SDL_UpdateWindowSurfaceRects(window, &r, 1);
}

void Window::showLastFrame() {
  if (!lastFrame_) return;
  framebuffer_.updateWholeWindow();
  present(*lastFrame_);
}

void Window::showLastFrameDimmed() {
  if (!lastFrame_) return;
  if (!dimmed_) dimmed_ = std::make_unique<Surface>();
  // Every channel at half its brightness: 0x00RRGGBB halved as one word,
  // the bit each channel shifts into the next one's top cleared.
  const Pixel* from = lastFrame_->pixels();
  Pixel* to = dimmed_->pixels();
  for (int i = 0; i < kSurfaceWidth * kSurfaceHeight; ++i) to[i] = (from[i] >> 1) & 0x007F7F7Fu;
  framebuffer_.updateWholeWindow();
  show(*dimmed_);
  // The frame presented next (or shown again) is the game's own.
  lastShown_ = false;
}

// --- state -----------------------------------------------------------------

void Window::handle(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      hasFocus_ = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      hasFocus_ = false;
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_EXPOSED:
      framebuffer_.updateWholeWindow();
      break;
    default:
      break;
  }
}

bool Window::fullscreen() {
  if (xWindow_) {
    const XAnswer wm = xState_.fullscreen();
    if (wm != XAnswer::kUnknown) return wm == XAnswer::kYes;
  }
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

void Window::toggleFullscreen() {
  const bool sdlSays = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  const bool now = fullscreen();
  // Where the window manager changed the state on its own, SDL is brought in
  // line first: leaving then gives the window back its own size and place,
  // and entering lifts its size limits.
  if (sdlSays != now) SDL_SetWindowFullscreen(window_, now ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_SetWindowFullscreen(window_, now ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  framebuffer_.updateWholeWindow();
  // The window manager answers the request in its own time; until it has,
  // the X server still shows the old state, and a second switch soon after
  // would read it and go the wrong way. Wait for the answer, briefly (a
  // keypress's worth: the pacing clock starts anew after such a pause),
  // asleep until the window's state changes; where no window manager runs,
  // nobody answers, and nothing is waited for.
  if (xWindow_) xState_.waitForFullscreen(!now, 500);
  // Back in the window, at its own place: SDL restores the place it saw
  // last, which is the screen's corner where the window manager made the
  // window fullscreen on its own (SDL 2.32).
  if (now && placeKnown_) {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    if (x != placeX_ || y != placeY_) SDL_SetWindowPosition(window_, placeX_, placeY_);
  }
}

// Without a window manager nobody hands the focus over, so ask for the
// keyboard directly as well; either way the window counts as focused until
// the system says otherwise.
void Window::takeFocus() {
  SDL_RaiseWindow(window_);
  SDL_SetWindowInputFocus(window_);
  hasFocus_ = true;
}

}  // namespace varleto
