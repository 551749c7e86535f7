// The window devices on SDL2, put together from one part per kind: the
// window and its presenting (desktop/window.h), keyboard and pads
// (desktop/input.h), the mixer (desktop/mixer.h), and the pacing that holds
// the game to 60 ticks a second on any display (desktop/pacing.h).
// No SDL type appears here, so the game never sees SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/devices.h"
#include "session/cli.h"
#include "session/runner.h"
#include "sysfiles/settings_file.h"

namespace varleto {

struct SdlOptions {
  double tickRate = 60;  // pacing cap in ticks per second; 0 = vsync only
  bool sound = true;
  // The sound's level and mute at the start (the settings file's, muted by
  // --mute); S, - and = change them while the game runs.
  SoundSettings soundSettings;
  int scale = 1;  // the window at scale times 800 x 600 (1 to 8)
  bool fullscreen = false;
  // How frames reach the screen: a GPU renderer with vsync, or the window's
  // framebuffer (shared-memory images on X11) paced by our clock alone; the
  // command line's --present.
  using Present = Options::Present;
  Present present = Present::kAuto;
};

class SdlDevices : public Devices, public WindowControl {
 public:
  // Opens the window and the devices. nullptr when the display cannot be
  // used, with *error set to one line. A sound device that cannot be opened
  // is not an error: a message box and one line on stderr, then silence.
  static std::unique_ptr<SdlDevices> open(const SdlOptions& options, TextRasterizer& text,
                                          std::string* error);
  ~SdlDevices() override;

  InputStates readInput() override;
  void playWave(uint8_t index) override;
  // Presents the frame (with vsync on the GPU path), then waits for the
  // next tick's slot on the pacing clock. Where presenting waits for the
  // display's refresh, a frame whose successor is due already (a display
  // slower than the game, a late tick) is not presented, and the next tick
  // runs at once (desktop/pacing.h).
  void present(const Surface& surface) override;
  TextRasterizer& text() override;

  // Handles pending window events. Returns false when the program must end:
  // Escape pressed (key-down) or the window closed.
  bool pollEvents() override;
  // Which way the frames are shown, once open: "gpu" or "framebuffer".
  const char* presentName() const;
  // Whether the window is in desktop fullscreen now, as the window system
  // has it.
  bool fullscreen() const;
  // The sound's level and mute now.
  const SoundSettings& soundSettings() const;
  // Whether the sound's level is on the screen now.
  bool soundLevelShown() const;
  // The volume the mixer plays at now (0 to 128), and how many waves it has
  // sounding (none without a sound device).
  int mixerVolume() const;
  size_t wavesPlaying() const;

  // Whether the window has the input focus and the game is not paused
  // (P, the Pause key, a pad's Start button); while not, no tick runs and
  // every input state reads as released.
  bool focusedAndUnpaused() const override;
  // Whether the game is paused now.
  bool paused() const;
  // Blocks until the window has the focus and the game is not paused, or
  // the program must end (returns false then). While paused the frame is
  // shown dimmed. Resets the pacing clock.
  bool waitForFocus() override;

  struct Impl;

 private:
  explicit SdlDevices(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
