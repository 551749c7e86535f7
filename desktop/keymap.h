// The bindings of keys and pads to the game's eight input states, and the
// virtual-key codes of the game's key-down rule: plain functions of SDL's
// key and scancode numbers, with no window needed.
#pragma once

#include <array>
#include <cstdint>

#include "frame/devices.h"

namespace varleto {

// Hat positions, one bit each (as SDL numbers them).
enum Hat : uint8_t { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };
// An axis counts once pushed more than half way from the centre.
constexpr int kAxisDeadZone = 16384;
// The states of a joystick: the stick (-32768 to 32767, negative left and
// up), the hat's bits and the buttons held (bit n is button n + 1).
InputStates statesFromJoystick(int16_t x, int16_t y, uint8_t hat, uint32_t buttons);

// The keyboard bindings: each key by its label in the current layout (an
// SDL key code), three a direction and one a button.
struct KeyBinding {
  int32_t keycode;
  uint8_t state;  // an InputStates bit
};
constexpr int kKeyBindings = 16;
const std::array<KeyBinding, kKeyBindings>& keyBindings();
// The states held, given the scancode where each binding's key sits now (in
// keyBindings() order, 0 for a label the layout lacks) and the keyboard
// state indexed by scancode (nonzero for a key held).
InputStates statesFromKeyboard(const std::array<int32_t, kKeyBindings>& scancodes,
                               const uint8_t* keys, int keyCount);

// Whether a key pauses the game and resumes it: P (by its label) or the
// Pause key. A pad's Start button does the same.
bool isPauseKey(int32_t keycode);

// The sound's keys: S mutes and unmutes, - and = (or +, also on the
// keypad) step the level down and up. None of them is bound to a state, nor
// ends the program.
enum class SoundKey { kNone, kMute, kQuieter, kLouder };
SoundKey soundKey(int32_t keycode);

// The Windows virtual-key code of an SDL key code (letters and digits by
// their upper-case character, Escape 27, Return 13 ...), 0 for a key the
// game's key-down rule has no code for. A key-down event asks the game's
// rule (TForm1::FormKeyDown) with it whether the program ends.
int virtualKey(int32_t keycode);

}  // namespace varleto
