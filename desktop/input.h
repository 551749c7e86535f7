// The keyboard and the first joystick (as a game controller when SDL knows
// its layout), polled into the eight input states (desktop/keymap.h). A
// press that begins and ends between two reads is not lost: its key-down (or
// button-down) event marks the state, the next read sees it held, and the
// one after sees it released unless it is held still.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>

#include "desktop/keymap.h"
#include "frame/devices.h"

namespace varleto {

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Finds the keys in the current layout and opens the first pad there is.
  // Without SDL's joystick support the keyboard works alone.
  void open();
  // The keyboard layout changed: the keys are found anew.
  void refreshKeymap();
  // A pad was plugged in, or one was pulled out.
  void padAdded() { openPad(); }
  void padRemoved(SDL_JoystickID id);

  // A key or button going down: its state counts at the next read even if
  // it is let go before then.
  void pressed(const SDL_Event& event);
  // Presses not yet read are dropped (the focus was lost, the game paused).
  void forgetPresses() { pressed_ = 0; }

  // The states held now on the keyboard and the pad, and those pressed
  // since the last read.
  InputStates read();

 private:
  void openPad();
  void closePad();
  InputStates padStates() const;

  bool padsUp_ = false;                       // the joystick and game controller subsystems
  SDL_Joystick* joystick_ = nullptr;          // a raw joystick, or
  SDL_GameController* controller_ = nullptr;  // a game controller
  SDL_JoystickID deviceId_ = -1;
  std::array<int32_t, kKeyBindings> scancodes_{};
  uint8_t pressed_ = 0;  // states pressed since the last read
};

}  // namespace varleto
