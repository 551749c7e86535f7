// The game's window on SDL2: one borderless window, centred, 800 x 600 times
// its scale, or desktop fullscreen, the frame at the largest whole scale that
// fits and black around it; frames shown through a renderer (the GPU with
// vsync) or the window's own framebuffer, whichever is cheapest where the
// window system offers it (desktop/present_choice.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/display_probe.h"
#include "desktop/letterbox.h"
#include "desktop/sound_level.h"
#include "frame/surface.h"
#include "session/cli.h"
#include "sysfiles/settings_file.h"

namespace varleto {

// SDL's video and events, up for as long as this lives. Every other device
// is made and ended while it is up.
class VideoSubsystem {
 public:
  VideoSubsystem() = default;
  VideoSubsystem(const VideoSubsystem&) = delete;
  VideoSubsystem& operator=(const VideoSubsystem&) = delete;
  ~VideoSubsystem();
  // Unless SDL_VIDEODRIVER names a driver, only real displays count: X11
  // where DISPLAY names one, Wayland where WAYLAND_DISPLAY does, else the
  // console's KMS/DRM. False with *why set when none can be used.
  bool start(std::string* why);

 private:
  bool up_ = false;
};

// The GPU path: a renderer with vsync (where the display has it), the frame
// as a streaming texture scaled by whole steps, black around it.
class GpuPresenter {
 public:
  GpuPresenter() = default;
  GpuPresenter(const GpuPresenter&) = delete;
  GpuPresenter& operator=(const GpuPresenter&) = delete;
  ~GpuPresenter() { close(); }

  // A renderer for window, on the GPU or in software. False if SDL has none.
  bool open(SDL_Window* window, bool accelerated);
  void close();
  SDL_Renderer* renderer() const { return renderer_; }
  bool vsync() const;

  // Shows the frame, and the panel over it if not null.
  void present(const Surface& frame, const SoundLevelPanel* panel);

 private:
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

// The framebuffer path (no renderer): the frame blown up into the window's
// own surface, and for a surface whose pixels are not 32-bit XRGB, converted
// first.
class FramebufferPresenter {
 public:
  FramebufferPresenter() = default;
  FramebufferPresenter(const FramebufferPresenter&) = delete;
  FramebufferPresenter& operator=(const FramebufferPresenter&) = delete;
  ~FramebufferPresenter();

  // Shows the frame in window, and the panel over it if not null.
  void present(SDL_Window* window, const Surface& frame, const SoundLevelPanel* panel);
  // The next frame updates the whole window, the black bars too (its shape
  // changed, or it was uncovered).
  void updateWholeWindow() { wholeWindow_ = true; }

 private:
  void updateWindow(SDL_Window* window, SDL_Surface* ws, const Layout& layout);

  SDL_Surface* staging_ = nullptr;
  SDL_Surface* lastSurface_ = nullptr;  // the window surface of the last frame
  Layout lastLayout_{0, 0, 0};
  bool wholeWindow_ = true;       // the next frame updates the bars too
  bool framebufferLost_ = false;  // said once
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // Opens the window, hidden, at scale times 800 x 600 (1 to 8; a scale
  // that does not fit the desktop is made smaller), and the way its frames
  // are shown. False with *error set to what failed.
  bool open(int scale, Options::Present present, std::string* error);
  // Puts the opened window on the screen with the game's icon and the
  // pointer hidden, in fullscreen if asked, and takes the focus.
  void reveal(bool fullscreen);

  // Shows the frame.
  void present(const Surface& frame);
  // The frame of a tick that is not presented: the next tick's frame takes
  // its place, or it is shown by showLastFrame().
  void skip(const Surface& frame) {
    lastFrame_ = &frame;
    lastShown_ = false;
  }
  // Shows the last frame again (the window was uncovered while no tick
  // runs), or at last, if it was skipped.
  void showLastFrame();
  bool lastFrameShown() const { return lastShown_; }
  // Shows the last frame dimmed, the game's pause: the frame itself stays
  // as the game drew it, and the next frame presented shows it undimmed.
  void showLastFrameDimmed();

  // Shows the sound's level over every frame presented until the time
  // until (SDL's milliseconds): laid over the frame on its way to the
  // screen (desktop/sound_level.h), never drawn in the frame itself.
  void showSoundLevel(const SoundSettings& settings, uint64_t until);
  // Whether the level is on the screen at the time now.
  bool soundLevelShown(uint64_t now) const { return now < levelUntil_; }

  // A window event: focus, and what the frame's surroundings need.
  void handle(const SDL_WindowEvent& event);
  // Desktop fullscreen and back (F11, Alt+Enter), from the state the window
  // is really in, even where the window manager changed it on its own.
  void toggleFullscreen();
  bool fullscreen();

  // Raises the window and asks for the keyboard.
  void takeFocus();
  bool focused() const { return hasFocus_; }

  // "gpu" or "framebuffer".
  const char* presentName() const { return gpu_.renderer() ? "gpu" : "framebuffer"; }
  // The refresh rate of the window's display in Hz, 0 when unknown, and
  // whether presenting waits for it.
  int refreshRate() const;
  bool vsync() const { return gpu_.vsync(); }

  SDL_Window* sdl() const { return window_; }

 private:
  bool createWindow();
  // Finds the way the frames are shown and makes it ready: false if none
  // can be. direct: whether the X server renders GL directly; driver, the
  // video driver's name, for the message where it gives no framebuffer.
  bool choosePresenter(Options::Present present, XAnswer direct, const char* driver);
  // Opens xState_ on the window's X11 window, where there is one.
  void lookUpXWindow();
  void show(const Surface& frame);
  void setIcon();
  // Keeps the window's place while it is a window at its own size (at each
  // frame presented), for leaving fullscreen.
  void rememberPlace();

  int scale_ = 1;
  SDL_Window* window_ = nullptr;
  uint32_t xWindow_ = 0;                // its X11 window, 0 elsewhere
  XWindowState xState_;                 // the window manager's view of it, over our own connection
  GpuPresenter gpu_;                    // open on the GPU path
  FramebufferPresenter framebuffer_;    // used while gpu_ is not open
  const Surface* lastFrame_ = nullptr;  // the last frame (none yet: null)
  std::unique_ptr<Surface> dimmed_;     // the paused frame, made at the first pause
  std::unique_ptr<SoundLevelPanel> panel_;  // the sound's level, laid over the frame
  SoundSettings level_;
  uint64_t levelUntil_ = 0;
  bool lastShown_ = true;  // and whether it was presented
  bool hasFocus_ = true;
  // Where the window was last seen at its own size, out of fullscreen, for a
  // while (placeX_, placeY_), and where it is seen now, for how many frames.
  bool placeKnown_ = false;
  int placeX_ = 0;
  int placeY_ = 0;
  int seenX_ = 0;
  int seenY_ = 0;
  int steadyFrames_ = 0;
};

}  // namespace varleto
