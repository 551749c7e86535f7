// The bindings of keys and pads to the input states.
#include "desktop/keymap.h"

#include <SDL_joystick.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>

namespace varleto {

// Hat values from SDL are passed to statesFromJoystick() untranslated, which holds only while the
// numbers agree.
static_assert(kHatUp == SDL_HAT_UP && kHatRight == SDL_HAT_RIGHT && kHatDown == SDL_HAT_DOWN &&
              kHatLeft == SDL_HAT_LEFT);

int virtualKey(int32_t keycode) {
  // SDL's codes for letters, for digits and for F1 to F12 each run without gaps, so an offset is
  // enough: SDLK_c gives 65 + 2 = 67, and F5 gives 0x74.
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

InputStates statesFromJoystick(int16_t x, int16_t y, uint8_t hat, uint32_t buttons) {
  uint8_t bits = 0;
  // The comparison is strict: -16384 is still centred and -16385 is left. Stick and hat are
  // merged, so a stick pushed left with the hat held right sets both directions; nothing here
  // cancels them.
  if (x < -kAxisDeadZone || (hat & kHatLeft)) bits |= InputStates::kLeft;
  if (x > kAxisDeadZone || (hat & kHatRight)) bits |= InputStates::kRight;
  if (y < -kAxisDeadZone || (hat & kHatUp)) bits |= InputStates::kUp;
  if (y > kAxisDeadZone || (hat & kHatDown)) bits |= InputStates::kDown;
  // Buttons 1 to 4 are the only ones among the game's states.
  bits |= uint8_t((buttons & 0xFu) << 4);
  // The shift above relies on the four button states being the upper four bits in order: buttons 1
  // and 3 held (0x5) become 0x50, while button 5 (0x10) is masked away.
  static_assert(InputStates::kButton1 == 1u << 4 && InputStates::kButton4 == 1u << 7);
  return InputStates{bits};
}

// The position in this table is also the index into the scancode array, so both must be walked in
// the same order. A row too few would still compile, leaving a last entry with key code 0 and no
// state.
const std::array<KeyBinding, kKeyBindings>& keyBindings() {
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

bool isPauseKey(int32_t keycode) {
  return keycode == SDLK_p || keycode == SDLK_PAUSE;
}

SoundKey soundKey(int32_t keycode) {
  switch (keycode) {
    case SDLK_s:
      return SoundKey::kMute;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return SoundKey::kQuieter;
    // Key codes name a key without Shift, so = stands for the key that carries + above it, and
    // SDLK_PLUS for layouts where + has a key of its own.
    case SDLK_EQUALS:
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return SoundKey::kLouder;
    default:
      return SoundKey::kNone;
  }
}

InputStates statesFromKeyboard(const std::array<int32_t, kKeyBindings>& scancodes,
                               const uint8_t* keys, int keyCount) {
  uint8_t bits = 0;
  for (int i = 0; i < kKeyBindings; ++i) {
    const int32_t sc = scancodes[size_t(i)];
    // Both bounds matter: 0 marks a binding without a key, and a scancode at or past keyCount
    // would read beyond SDL's array. Keys bound to the same state are merged, so it lasts until
    // the last of them is let go.
    if (sc > SDL_SCANCODE_UNKNOWN && sc < keyCount && keys[sc])
      bits |= keyBindings()[size_t(i)].state;
  }
  return InputStates{bits};
}

}  // namespace varleto
