// The window devices on SDL2: the borderless 800 x 600 window with vsync
// presenting and 60 Hz pacing, keyboard and the first joystick or game
// controller polled into the input states, SDL_mixer playing the waves.
// No SDL type appears here, so the game never sees SDL.
#pragma once

#include <memory>
#include <string>

#include "app/devices.h"

namespace varleto {

struct SdlOptions {
  double tickRate = 60;  // pacing cap in ticks per second; 0 = vsync only
  bool sound = true;
};

class SdlDevices : public Devices {
 public:
  // Opens the window and the devices. nullptr when the display cannot be
  // used, with *error set to one line. A sound device that cannot be opened
  // is not an error: a message box and one line on stderr, then silence.
  static std::unique_ptr<SdlDevices> open(const SdlOptions& options, TextRasterizer& text,
                                          std::string* error);
  ~SdlDevices() override;

  InputStates readInput() override;
  void playWave(uint8_t index) override;
  // Uploads the frame, presents it with vsync, then waits for the tick's
  // slot on the pacing clock.
  void present(const Surface& surface) override;
  TextRasterizer& text() override;

  // Handles pending window events. Returns false when the program must end:
  // Escape pressed (key-down) or the window closed.
  bool pollEvents();
  // Whether the window has the input focus; while it has not, no tick runs.
  bool focused() const;
  // Blocks until the window gets the focus back, or the program must end
  // (returns false then). Resets the pacing clock.
  bool waitForFocus();

  struct Impl;

 private:
  explicit SdlDevices(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
