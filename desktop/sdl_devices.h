// The window devices on SDL2: the borderless window (800 x 600 times its
// scale, or desktop fullscreen) showing each frame through the GPU with vsync
// or through the window's own framebuffer, 60 Hz pacing, keyboard and the
// first joystick or game controller polled into the input states, SDL_mixer
// playing the waves.
// No SDL type appears here, so the game never sees SDL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/devices.h"
#include "session/cli.h"
#include "session/runner.h"

namespace varleto {

struct SdlOptions {
  double tickRate = 60;  // pacing cap in ticks per second; 0 = vsync only
  bool sound = true;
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
  // Uploads the frame, presents it with vsync, then waits for the tick's
  // slot on the pacing clock.
  void present(const Surface& surface) override;
  TextRasterizer& text() override;

  // Handles pending window events. Returns false when the program must end:
  // Escape pressed (key-down) or the window closed.
  bool pollEvents() override;
  // Which way the frames are shown, once open: "gpu" or "framebuffer".
  const char* presentName() const;
  // Whether the window is in desktop fullscreen now.
  bool fullscreen() const;

  // Whether the window has the input focus; while it has not, no tick runs.
  bool focused() const override;
  // Blocks until the window gets the focus back, or the program must end
  // (returns false then). Resets the pacing clock.
  bool waitForFocus() override;

  // --- the pure pieces of the devices, apart from SDL so that they can be
  // checked on their own -------------------------------------------------

  // The pacing clock: tick n, counted from the last reset, starts no earlier
  // than t0 + n / rate. Times are counts of a steady clock that runs at
  // `frequency` counts a second. A tick that ends more than kStallSeconds
  // after its successor's slot resets the clock instead of catching up.
  class PacingClock {
   public:
    static constexpr double kStallSeconds = 0.1;
    // rate 0: no cap, every tick may start at once.
    PacingClock(double rate, uint64_t frequency);
    // The tick that starts now is tick 0 of a new schedule.
    void reset(uint64_t now);
    // A tick has been presented at `now`: the time at which the next one may
    // start, `now` itself when its slot has come already.
    uint64_t nextTickStart(uint64_t now);

   private:
    double countsPerTick_;  // 0 without a cap
    uint64_t stallCounts_;
    uint64_t t0_ = 0;
    uint64_t ticks_ = 0;
  };

  // The largest whole scale at which the frame fits into w x h pixels; 0
  // when even 800 x 600 does not fit.
  static int fitScale(int w, int h);
  // Where the frame goes in a window of w x h pixels: the largest whole
  // scale that fits (at least 1), centred (x, y may be negative when the
  // window is smaller than the frame), black around it.
  struct Layout {
    int scale, x, y;
    bool operator==(const Layout&) const = default;
  };
  static Layout letterbox(int w, int h);
  // Copies the 800 x 600 frame (0x00RRGGBB pixels) into a 32-bit picture
  // of w x h pixels (pitch bytes a row) at the layout, each pixel a
  // scale x scale block: every frame row is widened once and that row copied
  // scale - 1 times more; no division per pixel. What falls outside the
  // picture is cut off; the rest of the picture is left as it is.
  static void blowUp(const uint32_t* frame, uint8_t* pixels, int pitch, int w, int h,
                     const Layout& layout);

  // Hat positions, one bit each (as SDL numbers them).
  enum Hat : uint8_t { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };
  // An axis counts once pushed more than half way from the centre.
  static constexpr int kAxisDeadZone = 16384;
  // The states of a joystick: the stick (-32768 to 32767, negative left and
  // up), the hat's bits and the buttons held (bit n is button n + 1).
  static InputStates statesFromJoystick(int16_t x, int16_t y, uint8_t hat, uint32_t buttons);

  // The keyboard bindings: each key by its label in the current layout (an
  // SDL key code), three a direction and one a button.
  struct KeyBinding {
    int32_t keycode;
    uint8_t state;  // an InputStates bit
  };
  static constexpr int kKeyBindings = 16;
  static const std::array<KeyBinding, kKeyBindings>& keyBindings();
  // The states held, given the scancode where each binding's key sits now
  // (in keyBindings() order, 0 for a label the layout lacks) and the keyboard
  // state indexed by scancode (nonzero for a key held).
  static InputStates statesFromKeyboard(const std::array<int32_t, kKeyBindings>& scancodes,
                                        const uint8_t* keys, int keyCount);

  // The Windows virtual-key code of an SDL key code (letters and digits by
  // their upper-case character, Escape 27, Return 13 ...), 0 for a key the
  // game's key-down rule has no code for. A key-down event asks the game's
  // rule (TForm1::FormKeyDown) with it whether the program ends.
  static int virtualKey(int32_t keycode);

  struct Impl;

 private:
  explicit SdlDevices(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varleto
