// Keyboard and pads.
#include "desktop/input.h"

#include <cstdint>

namespace varleto {

namespace {

// Merges the keyboard and at most one pad into a single byte of input states. open() has to come
// first, since it fills the scancode table and starts the pad subsystems. Between reads, key and
// button events pass through pressed(), which gathers bits in pressed_; read() then joins those
// bits with what the devices report as held and clears them. Either controller_ or joystick_ is
// set, never both, and deviceId_ decides which pad events count.
constexpr uint32_t kPadSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

}  // namespace

Input::~Input() {
  closePad();
  // SDL counts subsystem starts, so a stop is owed only for a start that succeeded. The pad is
  // closed first, while its subsystem is still up.
  if (padsUp_) SDL_QuitSubSystem(kPadSubsystems);
}

void Input::open() {
  // We decide ourselves whether the window counts as active; the joystick
  // must keep reporting even when the window system names no focus window.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  refreshKeymap();
  padsUp_ = SDL_InitSubSystem(kPadSubsystems) == 0;
  openPad();
}

void Input::refreshKeymap() {
  for (int i = 0; i < kKeyBindings; ++i) {
    scancodes_[size_t(i)] = SDL_GetScancodeFromKey(keyBindings()[size_t(i)].keycode);
  }
}

void Input::closePad() {
  // The bits don't record their device, so unread key presses are dropped along with the pad's.
  pressed_ = 0;
  if (controller_) SDL_GameControllerClose(controller_);
  if (joystick_) SDL_JoystickClose(joystick_);
  controller_ = nullptr;
  joystick_ = nullptr;
  deviceId_ = -1;
}

// Opens the first joystick there is, if none is open.
void Input::openPad() {
  // Plugging in a second pad changes nothing while one is open.
  if (!padsUp_ || controller_ || joystick_) return;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (SDL_IsGameController(i)) {
      controller_ = SDL_GameControllerOpen(i);
      if (controller_) {
        // Events name a pad by instance ID, not by the index i, which can shift as devices come
        // and go.
        deviceId_ = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller_));
        return;
      }
    }
    // Also reached when a recognised controller fails to open as one.
    joystick_ = SDL_JoystickOpen(i);
    if (joystick_) {
      deviceId_ = SDL_JoystickInstanceID(joystick_);
      return;
    }
  }
}

namespace {

// A game controller's d-pad and face buttons as the joystick's hat and
// buttons 1 to 4 (A, B, X, Y), for the held states and a press alike.
struct PadButton {
  SDL_GameControllerButton button;
  uint8_t hat;
  uint32_t buttons;
};
constexpr PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kHatUp, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kHatRight, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kHatDown, 0},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kHatLeft, 0},
    {SDL_CONTROLLER_BUTTON_A, 0, 1u << 0},
    {SDL_CONTROLLER_BUTTON_B, 0, 1u << 1},
    {SDL_CONTROLLER_BUTTON_X, 0, 1u << 2},
    {SDL_CONTROLLER_BUTTON_Y, 0, 1u << 3},
};

}  // namespace

void Input::padRemoved(SDL_JoystickID id) {
  if (id != deviceId_) return;
  closePad();
  openPad();  // another one may still be plugged in
}

InputStates Input::padStates() const {
  if (controller_) {
    uint8_t hat = 0;
    uint32_t buttons = 0;
    for (const PadButton& b : kPadButtons) {
      if (SDL_GameControllerGetButton(controller_, b.button)) {
        hat |= b.hat;
        buttons |= b.buttons;
      }
    }
    return statesFromJoystick(SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTX),
                              SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTY),
                              hat, buttons);
  }
  if (joystick_) {
    const int axes = SDL_JoystickNumAxes(joystick_);
    // A missing axis reads as 0, the centre.
    const int16_t x = axes > 0 ? SDL_JoystickGetAxis(joystick_, 0) : 0;
    const int16_t y = axes > 1 ? SDL_JoystickGetAxis(joystick_, 1) : 0;
    const uint8_t hat = SDL_JoystickNumHats(joystick_) > 0 ? SDL_JoystickGetHat(joystick_, 0) : 0;
    uint32_t buttons = 0;
    const int n = SDL_JoystickNumButtons(joystick_);
    // The mask has 32 bits, and shifting by 32 or more would be undefined; pressed() keeps the
    // same limit.
    for (int b = 0; b < n && b < 32; ++b) {
      if (SDL_JoystickGetButton(joystick_, b)) buttons |= 1u << b;
    }
    return statesFromJoystick(x, y, hat, buttons);
  }
  return InputStates{};
}

void Input::pressed(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
      // A repeat would mark the state again after a read had cleared it, so a released key could
      // read as held once more.
      if (e.key.repeat) break;
      for (int i = 0; i < kKeyBindings; ++i) {
        // A label absent from the layout is stored as 0, which is also SDL_SCANCODE_UNKNOWN;
        // without the second test, an unidentified key would trigger that binding.
        if (scancodes_[size_t(i)] == int32_t(e.key.keysym.scancode) &&
            e.key.keysym.scancode != SDL_SCANCODE_UNKNOWN)
          pressed_ |= keyBindings()[size_t(i)].state;
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN: {
      if (!controller_ || e.cbutton.which != deviceId_) break;
      for (const PadButton& b : kPadButtons) {
        if (b.button == e.cbutton.button)
          pressed_ |= statesFromJoystick(0, 0, b.hat, b.buttons).bits;
      }
      break;
    }
    case SDL_JOYBUTTONDOWN:
      // SDL can also send raw joystick events for a pad opened as a controller; requiring
      // joystick_ keeps its raw button numbers out.
      if (!joystick_ || e.jbutton.which != deviceId_ || e.jbutton.button >= 32) break;
      pressed_ |= statesFromJoystick(0, 0, 0, 1u << e.jbutton.button).bits;
      break;
    case SDL_JOYHATMOTION:
      // Only hat 0 counts, the one padStates() polls.
      if (!joystick_ || e.jhat.which != deviceId_ || e.jhat.hat != 0) break;
      pressed_ |= statesFromJoystick(0, 0, e.jhat.value, 0).bits;
      break;
    default:
      break;
  }
}

InputStates Input::read() {
  int count = 0;
  // SDL updates this array as events are pumped, so the caller must pump them before reading.
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  const InputStates fromKeys = statesFromKeyboard(scancodes_, keys, count);
  const uint8_t bits = uint8_t(fromKeys.bits | padStates().bits | pressed_);
  pressed_ = 0;
  return InputStates{bits};
}

}  // namespace varleto
