// The bindings of keys and pads to the input states, without a window: the
// joystick's dead zone, hat and buttons, the keys by their labels in the
// layout, and the virtual-key codes of the game's key-down rule.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "desktop/keymap.h"

namespace varleto {
namespace {

// Tables of raw device input go through the mapping functions, and the resulting bits are compared
// with these flags joined by OR. Keyboard input takes two steps: scancodesFor turns a made-up
// layout into one scancode per binding, then statesFromKeyboard looks those up in an array of held
// keys indexed by scancode. The tests at the end skip the layout and query single keycodes for
// virtual-key codes, pausing and sound.
constexpr uint8_t U = InputStates::kUp, D = InputStates::kDown, L = InputStates::kLeft,
                  R = InputStates::kRight, B1 = InputStates::kButton1, B2 = InputStates::kButton2,
                  B3 = InputStates::kButton3, B4 = InputStates::kButton4;

// --- joystick mapping --------------------------------------------------------

struct JoystickCase {
  const char* name;
  // Signed 16-bit axes: negative x is left and negative y is up.
  int16_t x, y;
  uint8_t hat;
  // Bit n stands for button n + 1, so 0xE, bits 1 to 3, is buttons 2 to 4.
  uint32_t buttons;
  uint8_t states;
};

// The limit is exclusive on both sides: 16384 and -16384 still give nothing, 16385 and -16385 give
// a direction. Full travel includes -32768, which has no positive counterpart in 16 bits. Stick
// and hat are merged, so agreeing inputs set one bit, while opposite ones both stay set, as up and
// down do in the last case.
TEST(JoystickMapping, DeadZoneHatAndButtons) {
  const JoystickCase cases[] = {
      {"centred", 0, 0, 0, 0, 0},
      {"just short of half way", -16384, 16384, 0, 0, 0},
      {"just past half way left and down", -16385, 16385, 0, 0, L | D},
      {"just past half way right and up", 16385, -16385, 0, 0, R | U},
      {"full travel", -32768, 32767, 0, 0, L | D},
      {"hat up", 0, 0, kHatUp, 0, U},
      {"hat right", 0, 0, kHatRight, 0, R},
      {"hat diagonal", 0, 0, kHatDown | kHatLeft, 0, D | L},
      {"stick and hat agree", -20000, 0, kHatLeft, 0, L},
      {"stick and hat together", 20000, 0, kHatUp, 0, R | U},
      {"button 1", 0, 0, 0, 1u << 0, B1},
      {"buttons 2 to 4", 0, 0, 0, 0xEu, B2 | B3 | B4},
      {"buttons 5 to 32 feed no state the game reads", 0, 0, 0, 0xFFFFFFF0u, 0},
      {"everything", 32767, -32768, kHatDown, 0xFFFFFFFFu, R | U | D | B1 | B2 | B3 | B4},
  };
  for (const JoystickCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statesFromJoystick(c.x, c.y, c.hat, c.buttons).bits, c.states);
  }
}

// --- keyboard mapping --------------------------------------------------------

// Scancodes of the bindings for a layout given as a keycode-to-scancode map.
std::array<int32_t, kKeyBindings> scancodesFor(
    const std::vector<std::pair<int32_t, int32_t>>& layout) {
  // Starts as zeros, and 0 is SDL's unknown scancode, so a binding whose key the layout lacks
  // stays marked as not found.
  std::array<int32_t, kKeyBindings> out{};
  for (int i = 0; i < kKeyBindings; ++i) {
    for (const auto& [key, scancode] : layout) {
      // The result keeps the order of keyBindings(), since entry i is read as the scancode of
      // binding i. Were a keycode listed twice, the later pair would win.
      if (keyBindings()[size_t(i)].keycode == key) out[size_t(i)] = scancode;
    }
  }
  return out;
}

// Pairs are looked up by keycode, so their order here is free.
const std::vector<std::pair<int32_t, int32_t>> kUsLayout = {
    {SDLK_k, SDL_SCANCODE_K}, {SDLK_UP, SDL_SCANCODE_UP},       {SDLK_KP_8, SDL_SCANCODE_KP_8},
    {SDLK_j, SDL_SCANCODE_J}, {SDLK_DOWN, SDL_SCANCODE_DOWN},   {SDLK_KP_2, SDL_SCANCODE_KP_2},
    {SDLK_h, SDL_SCANCODE_H}, {SDLK_LEFT, SDL_SCANCODE_LEFT},   {SDLK_KP_4, SDL_SCANCODE_KP_4},
    {SDLK_l, SDL_SCANCODE_L}, {SDLK_RIGHT, SDL_SCANCODE_RIGHT}, {SDLK_KP_6, SDL_SCANCODE_KP_6},
    {SDLK_z, SDL_SCANCODE_Z}, {SDLK_b, SDL_SCANCODE_B},         {SDLK_n, SDL_SCANCODE_N},
    {SDLK_m, SDL_SCANCODE_M},
};

// A German layout: the key labelled Z sits where a US keyboard has Y.
std::vector<std::pair<int32_t, int32_t>> germanLayout() {
  // A copy, so the edit below leaves the US layout untouched for the other tests.
  auto layout = kUsLayout;
  for (auto& [key, scancode] : layout) {
    if (key == SDLK_z) scancode = SDL_SCANCODE_Y;
  }
  return layout;
}

// Held keys are given as physical positions; the layout decides which label each one carries.
struct KeyboardCase {
  const char* name;
  std::vector<SDL_Scancode> held;
  uint8_t states;
};

TEST(KeyboardMapping, EachStateByAnyOfItsKeys) {
  const KeyboardCase cases[] = {
      {"nothing held", {}, 0},
      {"K", {SDL_SCANCODE_K}, U},
      {"up arrow", {SDL_SCANCODE_UP}, U},
      {"keypad 8", {SDL_SCANCODE_KP_8}, U},
      {"two keys of one direction count once", {SDL_SCANCODE_K, SDL_SCANCODE_UP}, U},
      {"J", {SDL_SCANCODE_J}, D},
      {"down arrow", {SDL_SCANCODE_DOWN}, D},
      {"keypad 2", {SDL_SCANCODE_KP_2}, D},
      {"H", {SDL_SCANCODE_H}, L},
      {"left arrow", {SDL_SCANCODE_LEFT}, L},
      {"keypad 4", {SDL_SCANCODE_KP_4}, L},
      {"L", {SDL_SCANCODE_L}, R},
      {"right arrow", {SDL_SCANCODE_RIGHT}, R},
      {"keypad 6", {SDL_SCANCODE_KP_6}, R},
      {"Z B N M",
       {SDL_SCANCODE_Z, SDL_SCANCODE_B, SDL_SCANCODE_N, SDL_SCANCODE_M},
       B1 | B2 | B3 | B4},
      {"thrust, turn and fire", {SDL_SCANCODE_UP, SDL_SCANCODE_LEFT, SDL_SCANCODE_Z}, U | L | B1},
      {"F2, Escape, space and keypad 5 do nothing",
       {SDL_SCANCODE_F2, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_SPACE, SDL_SCANCODE_KP_5},
       0},
  };
  const auto scancodes = scancodesFor(kUsLayout);
  for (const KeyboardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so no key stays held from the one before.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    for (SDL_Scancode sc : c.held) keys[sc] = 1;
    EXPECT_EQ(statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, c.states);
  }
}

TEST(KeyboardMapping, KeysGoByTheirLabelInTheLayout) {
  const auto scancodes = scancodesFor(germanLayout());
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_Z] = 1;  // labelled Y on this keyboard
  EXPECT_EQ(statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, 0);
  // Released again so that the next result can come only from the Y position.
  keys[SDL_SCANCODE_Z] = 0;
  keys[SDL_SCANCODE_Y] = 1;  // labelled Z
  EXPECT_EQ(statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, B1);
}

TEST(KeyboardMapping, LabelsMissingFromTheLayoutOrBeyondTheStateAreIgnored) {
  // Every key is held, index 0 included, so an unfound binding has to be skipped: reading its
  // scancode 0 as a position would find a pressed key and set a state.
  std::array<int32_t, kKeyBindings> scancodes{};  // no key found
  uint8_t keys[SDL_NUM_SCANCODES];
  std::fill(std::begin(keys), std::end(keys), uint8_t(1));
  EXPECT_EQ(statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, 0);
  // A keyboard state shorter than a binding's scancode reads as released.
  auto us = scancodesFor(kUsLayout);
  // The stated length is 4, the value of SDL_SCANCODE_A, while the lowest scancode in the layout
  // is 5, for B. The array really is longer and fully pressed, so a lookup that ignored the length
  // would set states and be caught.
  EXPECT_EQ(statesFromKeyboard(us, keys, SDL_SCANCODE_A).bits, 0);
}

// SDL's letter keycodes are lowercase ASCII and the virtual-key codes uppercase, so 'a' (0x61)
// becomes 'A' (0x41), while digits keep their value. F1 to F12 run from 0x70 to 0x7B. The arrows
// go left, up, right, down from 0x25, an order unlike SDL's own, so each is checked. Keys outside
// the mapping, such as F13, keypad 8 and left Shift, give 0.
TEST(KeyboardMapping, VirtualKeyCodesOfTheKeyDownRule) {
  const struct {
    int32_t key;
    int virtualKey;
  } cases[] = {
      {SDLK_a, 'A'},      {SDLK_z, 'Z'},      {SDLK_0, '0'},          {SDLK_9, '9'},
      {SDLK_F1, 0x70},    {SDLK_F12, 0x7B},   {SDLK_ESCAPE, 0x1B},    {SDLK_RETURN, 0x0D},
      {SDLK_SPACE, 0x20}, {SDLK_TAB, 0x09},   {SDLK_BACKSPACE, 0x08}, {SDLK_LEFT, 0x25},
      {SDLK_UP, 0x26},    {SDLK_RIGHT, 0x27}, {SDLK_DOWN, 0x28},      {SDLK_KP_8, 0},
      {SDLK_F13, 0},      {SDLK_LSHIFT, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(virtualKey(c.key), c.virtualKey) << "key " << c.key;
}

// P and Pause pause; no game key, nor anything that merely looks like P,
// does.
TEST(KeyboardMapping, PauseKeys) {
  for (int32_t key : {SDLK_p, SDLK_PAUSE}) EXPECT_TRUE(isPauseKey(key)) << key;
  // Covers the lettered game keys, some other bound or special keys, and O, the neighbour of P.
  for (int32_t key : {SDLK_z, SDLK_b, SDLK_n, SDLK_m, SDLK_k, SDLK_j, SDLK_h, SDLK_l, SDLK_UP,
                      SDLK_ESCAPE, SDLK_SPACE, SDLK_F11, SDLK_RETURN, SDLK_o, SDLK_KP_8})
    EXPECT_FALSE(isPauseKey(key)) << key;
}

// The sound's keys are none of the game's: no state is bound to them, they
// do not pause, and the game's key-down rule does not end on them.
TEST(KeyboardMapping, SoundKeysAreNoGameKey) {
  // Louder has three keys because plus may be its own key, the shifted side of the equals key, or
  // on the keypad, depending on the layout.
  const std::pair<int32_t, SoundKey> keys[] = {
      {SDLK_s, SoundKey::kMute},           {SDLK_MINUS, SoundKey::kQuieter},
      {SDLK_KP_MINUS, SoundKey::kQuieter}, {SDLK_EQUALS, SoundKey::kLouder},
      {SDLK_PLUS, SoundKey::kLouder},      {SDLK_KP_PLUS, SoundKey::kLouder},
  };
  for (auto [key, what] : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(soundKey(key), what);
    EXPECT_FALSE(isPauseKey(key));
    // Searches all the bindings, so giving a game state one of these keys later makes this fail.
    for (const KeyBinding& b : keyBindings()) EXPECT_NE(b.keycode, key);
    // 0x1B is Escape. Only that code is ruled out, since a sound key may well have another
    // virtual-key code, as a letter does.
    EXPECT_NE(virtualKey(key), 0x1B);
  }
  // The reverse check: game, pause and unrelated keys must not change the sound.
  for (int32_t key : {SDLK_z, SDLK_p, SDLK_ESCAPE, SDLK_KP_8, SDLK_a, SDLK_0})
    EXPECT_EQ(soundKey(key), SoundKey::kNone) << key;
}

}  // namespace
}  // namespace varleto
