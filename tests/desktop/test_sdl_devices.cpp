// The SDL devices without a display: the pacing schedule, the joystick and
// keyboard mappings as plain functions, and the real devices on SDL's dummy
// video driver with virtual joysticks plugged in and out.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/sdl_devices.h"
#include "frame/catalogue.h"
#include "game/form.h"
#include "session/headless_devices.h"

namespace varleto {
namespace {

using Pacing = SdlDevices::PacingClock;

constexpr uint8_t U = InputStates::kUp, D = InputStates::kDown, L = InputStates::kLeft,
                  R = InputStates::kRight, B1 = InputStates::kButton1, B2 = InputStates::kButton2,
                  B3 = InputStates::kButton3, B4 = InputStates::kButton4;

// --- the frame in the window ----------------------------------------------------

TEST(FrameInTheWindow, LargestWholeScaleCentredOnBlack) {
  struct Case {
    int w, h;
    int fits;
    SdlDevices::Layout layout;
  };
  const Case cases[] = {
      {800, 600, 1, {1, 0, 0}},
      {1600, 1200, 2, {2, 0, 0}},
      {1920, 1200, 2, {2, 160, 0}},
      {1920, 1080, 1, {1, 560, 240}},
      {1280, 1024, 1, {1, 240, 212}},
      {2400, 1800, 3, {3, 0, 0}},
      {3840, 2160, 3, {3, 720, 180}},
      {7680, 4320, 7, {7, 1040, 60}},
      {1599, 1199, 1, {1, 399, 299}},
      {799, 600, 0, {1, 0, 0}},  // smaller than the frame: cut, centred
      {640, 480, 0, {1, -80, -60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SdlDevices::fitScale(c.w, c.h), c.fits) << c.w << "x" << c.h;
    const SdlDevices::Layout l = SdlDevices::letterbox(c.w, c.h);
    EXPECT_EQ(l.scale, c.layout.scale) << c.w << "x" << c.h;
    EXPECT_EQ(l.x, c.layout.x) << c.w << "x" << c.h;
    EXPECT_EQ(l.y, c.layout.y) << c.w << "x" << c.h;
  }
}

TEST(FrameInTheWindow, BlowUpMakesEachPixelAWholeBlockAndTouchesNothingElse) {
  std::vector<uint32_t> frame(size_t(kSurfaceWidth) * kSurfaceHeight);
  uint32_t seed = 12345;
  for (uint32_t& p : frame) p = (seed = seed * 1103515245u + 12345u) >> 8;
  struct Case {
    int w, h;
    SdlDevices::Layout layout;
  };
  const Case cases[] = {
      {800, 600, {1, 0, 0}},    {1920, 1200, {2, 160, 0}}, {2400, 1800, {3, 0, 0}},
      {3300, 2400, {4, 50, 0}}, {640, 480, {1, -80, -60}}, {1000, 700, {1, 100, 50}},
  };
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  for (const Case& c : cases) {
    const int pitch = c.w * 4 + 12;  // rows wider than the picture, as SDL may make them
    std::vector<uint8_t> pixels(size_t(pitch) * size_t(c.h));
    auto at = [&](int x, int y) {
      uint32_t v;
      std::memcpy(&v, &pixels[size_t(y) * size_t(pitch) + size_t(x) * 4], 4);
      return v;
    };
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) std::memcpy(&pixels[i], &kUntouched, 4);
    SdlDevices::blowUp(frame.data(), pixels.data(), pitch, c.w, c.h, c.layout);
    const int s = c.layout.scale;
    int wrong = 0;
    for (int y = 0; y < c.h && wrong < 5; ++y) {
      for (int x = 0; x < c.w && wrong < 5; ++x) {
        const int fx = x - c.layout.x, fy = y - c.layout.y;
        const bool inside = fx >= 0 && fy >= 0 && fx < kSurfaceWidth * s && fy < kSurfaceHeight * s;
        const uint32_t expected =
            inside ? frame[size_t(fy / s) * kSurfaceWidth + size_t(fx / s)] : kUntouched;
        if (at(x, y) != expected) {
          ++wrong;
          ADD_FAILURE() << c.w << "x" << c.h << " scale " << s << ": pixel (" << x << ", " << y
                        << ")";
        }
      }
    }
  }
}

// --- the pacing clock --------------------------------------------------------

struct PacingStep {
  uint64_t presentedAt;
  uint64_t nextStart;
};

struct PacingCase {
  const char* name;
  double rate;
  uint64_t frequency;
  uint64_t reset;
  std::vector<PacingStep> steps;
};

TEST(PacingClock, TicksStartNoEarlierThanTheirSlots) {
  const PacingCase cases[] = {
      // 50 Hz on a millisecond clock: slots every 20 counts from the reset.
      {"quick ticks wait for their slots",
       50,
       1000,
       1000,
       {{1005, 1020}, {1023, 1040}, {1041, 1060}}},
      // A tick that ends exactly on the next slot does not wait.
      {"on the slot", 50, 1000, 0, {{20, 20}, {40, 40}, {41, 60}}},
      // Slots are t0 + n / rate, rounded up, never drifting: 16.7, 33.3, 50.
      {"fractional period", 60, 1000, 0, {{0, 17}, {17, 34}, {34, 50}, {50, 67}}},
      // Late by less than the stall limit: the following ticks start at once
      // until the schedule is met again.
      {"late ticks catch up",
       50,
       1000,
       0,
       {{90, 90}, {91, 91}, {92, 92}, {93, 93}, {94, 100}, {100, 120}}},
      // A stall of more than 100 ms starts a new schedule at the late tick:
      // nothing is caught up.
      {"a stall resets the clock", 50, 1000, 0, {{10, 20}, {250, 250}, {255, 270}, {270, 290}}},
      // Exactly at the stall limit the schedule still holds.
      {"the stall limit itself", 50, 1000, 0, {{120, 120}, {121, 121}}},
      // No cap: every tick starts as soon as the previous one is presented.
      {"no cap", 0, 1000, 0, {{0, 0}, {1, 1}, {2, 2}, {500, 500}}},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pacing clock(c.rate, c.frequency);
    clock.reset(c.reset);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(clock.nextTickStart(c.steps[i].presentedAt), c.steps[i].nextStart);
    }
  }
}

TEST(PacingClock, SixtyTicksTakeOneSecond) {
  Pacing clock(60, 1000000000);
  clock.reset(0);
  uint64_t start = 0;
  for (int i = 0; i < 59; ++i) start = clock.nextTickStart(start);
  EXPECT_EQ(clock.nextTickStart(start), 1000000000u);
}

TEST(PacingClock, ResetStartsANewSchedule) {
  Pacing clock(50, 1000);
  clock.reset(0);
  EXPECT_EQ(clock.nextTickStart(5), 20u);
  // The game stood still (no focus); the clock is reset when it goes on.
  clock.reset(5000);
  EXPECT_EQ(clock.nextTickStart(5001), 5020u);
}

// --- joystick mapping --------------------------------------------------------

struct JoystickCase {
  const char* name;
  int16_t x, y;
  uint8_t hat;
  uint32_t buttons;
  uint8_t states;
};

TEST(JoystickMapping, DeadZoneHatAndButtons) {
  using S = SdlDevices;
  const JoystickCase cases[] = {
      {"centred", 0, 0, 0, 0, 0},
      {"just short of half way", -16384, 16384, 0, 0, 0},
      {"just past half way left and down", -16385, 16385, 0, 0, L | D},
      {"just past half way right and up", 16385, -16385, 0, 0, R | U},
      {"full travel", -32768, 32767, 0, 0, L | D},
      {"hat up", 0, 0, S::kHatUp, 0, U},
      {"hat right", 0, 0, S::kHatRight, 0, R},
      {"hat diagonal", 0, 0, S::kHatDown | S::kHatLeft, 0, D | L},
      {"stick and hat agree", -20000, 0, S::kHatLeft, 0, L},
      {"stick and hat together", 20000, 0, S::kHatUp, 0, R | U},
      {"button 1", 0, 0, 0, 1u << 0, B1},
      {"buttons 2 to 4", 0, 0, 0, 0xEu, B2 | B3 | B4},
      {"buttons 5 to 32 feed no state the game reads", 0, 0, 0, 0xFFFFFFF0u, 0},
      {"everything", 32767, -32768, S::kHatDown, 0xFFFFFFFFu, R | U | D | B1 | B2 | B3 | B4},
  };
  for (const JoystickCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdlDevices::statesFromJoystick(c.x, c.y, c.hat, c.buttons).bits, c.states);
  }
}

// --- keyboard mapping --------------------------------------------------------

// Scancodes of the bindings for a layout given as a keycode-to-scancode map.
std::array<int32_t, SdlDevices::kKeyBindings> scancodesFor(
    const std::vector<std::pair<int32_t, int32_t>>& layout) {
  std::array<int32_t, SdlDevices::kKeyBindings> out{};
  for (int i = 0; i < SdlDevices::kKeyBindings; ++i) {
    for (const auto& [key, scancode] : layout) {
      if (SdlDevices::keyBindings()[size_t(i)].keycode == key) out[size_t(i)] = scancode;
    }
  }
  return out;
}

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
  auto layout = kUsLayout;
  for (auto& [key, scancode] : layout) {
    if (key == SDLK_z) scancode = SDL_SCANCODE_Y;
  }
  return layout;
}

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
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    for (SDL_Scancode sc : c.held) keys[sc] = 1;
    EXPECT_EQ(SdlDevices::statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, c.states);
  }
}

TEST(KeyboardMapping, KeysGoByTheirLabelInTheLayout) {
  const auto scancodes = scancodesFor(germanLayout());
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_Z] = 1;  // labelled Y on this keyboard
  EXPECT_EQ(SdlDevices::statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, 0);
  keys[SDL_SCANCODE_Z] = 0;
  keys[SDL_SCANCODE_Y] = 1;  // labelled Z
  EXPECT_EQ(SdlDevices::statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, B1);
}

TEST(KeyboardMapping, LabelsMissingFromTheLayoutOrBeyondTheStateAreIgnored) {
  std::array<int32_t, SdlDevices::kKeyBindings> scancodes{};  // no key found
  uint8_t keys[SDL_NUM_SCANCODES];
  std::fill(std::begin(keys), std::end(keys), uint8_t(1));
  EXPECT_EQ(SdlDevices::statesFromKeyboard(scancodes, keys, SDL_NUM_SCANCODES).bits, 0);
  // A keyboard state shorter than a binding's scancode reads as released.
  auto us = scancodesFor(kUsLayout);
  EXPECT_EQ(SdlDevices::statesFromKeyboard(us, keys, SDL_SCANCODE_A).bits, 0);
}

// --- the devices on the dummy video driver --------------------------------------

class SdlDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    // The test's own hold on the joystick subsystem, for the virtual pads.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    devices.reset();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
  }

  void open(bool sound = false) {
    SdlOptions options;
    options.tickRate = 0;
    options.sound = sound;
    std::string error;
    devices = SdlDevices::open(options, text, &error);
    ASSERT_TRUE(devices) << error;
  }

  static void pushWindowEvent(uint8_t event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    SDL_PushEvent(&e);
  }
  static void pushKey(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
  }
  static void pushQuit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  }

  NullText text;
  std::unique_ptr<SdlDevices> devices;
};

TEST_F(SdlDevicesTest, EscapeQuitAndCloseEndTheProgramOtherKeysDoNot) {
  open();
  EXPECT_TRUE(devices->pollEvents());
  // A key-down ends the program exactly when the game's key-down rule says
  // so for the key's virtual-key code.
  const struct {
    SDL_Keycode key;
    int virtualKey;
  } keys[] = {{SDLK_z, 'Z'},     {SDLK_F2, 0x71}, {SDLK_SPACE, 0x20}, {SDLK_RETURN, 0x0D},
              {SDLK_LEFT, 0x25}, {SDLK_7, '7'},   {SDLK_KP_8, 0},     {SDLK_ESCAPE, 0x1B}};
  for (const auto& k : keys) {
    EXPECT_EQ(SdlDevices::virtualKey(k.key), k.virtualKey) << SDL_GetKeyName(k.key);
    pushKey(k.key);
    EXPECT_EQ(devices->pollEvents(), !TForm1::FormKeyDown(k.virtualKey)) << SDL_GetKeyName(k.key);
  }
  pushKey(SDLK_ESCAPE);
  EXPECT_FALSE(devices->pollEvents());
  pushQuit();
  EXPECT_FALSE(devices->pollEvents());
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(devices->pollEvents());
  // Each of them ends the program only once it has been seen.
  EXPECT_TRUE(devices->pollEvents());
}

TEST_F(SdlDevicesTest, FullscreenKeysSwitchAndNeverReachTheGame) {
  open();
  EXPECT_FALSE(devices->fullscreen());
  pushKey(SDLK_F11);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_TRUE(devices->fullscreen());
  EXPECT_EQ(devices->readInput().bits, 0);
  // Alt+Enter, with either Alt; Enter alone does nothing.
  for (uint16_t mod : {KMOD_LALT, KMOD_RALT}) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_RETURN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.mod = mod;
    const bool before = devices->fullscreen();
    SDL_PushEvent(&e);
    EXPECT_TRUE(devices->pollEvents());
    EXPECT_NE(devices->fullscreen(), before);
  }
  pushKey(SDLK_RETURN);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_TRUE(devices->fullscreen());
  // Frames are shown either way.
  Surface surface;
  surface.fillRect(0, 0, 800, 600, 0x00336699);
  devices->present(surface);
  pushKey(SDLK_F11);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_FALSE(devices->fullscreen());
  devices->present(surface);
}

TEST_F(SdlDevicesTest, EachWayOfPresentingCanBeForced) {
  using P = SdlOptions::Present;
  for (auto [present, name] :
       {std::pair{P::kGpu, "gpu"}, std::pair{P::kFramebuffer, "framebuffer"}}) {
    for (bool fullscreen : {false, true}) {
      SdlOptions options;
      options.tickRate = 0;
      options.sound = false;
      options.present = present;
      options.fullscreen = fullscreen;
      options.scale = 1;
      std::string error;
      devices = SdlDevices::open(options, text, &error);
      ASSERT_TRUE(devices) << error;
      EXPECT_STREQ(devices->presentName(), name);
      EXPECT_EQ(devices->fullscreen(), fullscreen);
      Surface surface;
      surface.fillRect(0, 0, 800, 600, 0x00336699);
      devices->present(surface);
      devices->present(surface);
      EXPECT_TRUE(devices->pollEvents());
      devices.reset();
    }
  }
}

TEST_F(SdlDevicesTest, FocusLostAndRegained) {
  open();
  EXPECT_TRUE(devices->focused());  // the window takes the focus as it opens
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_FALSE(devices->focused());
  pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_TRUE(devices->waitForFocus());
  EXPECT_TRUE(devices->focused());
  // Already focused: nothing to wait for.
  EXPECT_TRUE(devices->waitForFocus());
}

TEST_F(SdlDevicesTest, QuittingWhileWaitingForTheFocus) {
  open();
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(devices->pollEvents());
  pushQuit();
  EXPECT_FALSE(devices->waitForFocus());
  EXPECT_FALSE(devices->focused());
}

TEST_F(SdlDevicesTest, PresentingAcceptsFramesWithoutAWindowSystem) {
  open();
  Surface surface;
  surface.fillRect(0, 0, 800, 600, 0x00336699);
  devices->present(surface);
  devices->present(surface);
  EXPECT_TRUE(devices->pollEvents());
}

// A virtual joystick plugged in while the game runs.
class VirtualPad {
 public:
  // A raw joystick: two axes, 32 buttons, one hat.
  static VirtualPad joystick() {
    return VirtualPad(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 32, 1));
  }
  // A game controller with the standard layout.
  static VirtualPad controller() {
    return VirtualPad(SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0));
  }
  VirtualPad(VirtualPad&& o) noexcept : index_(o.index_), js_(o.js_) { o.js_ = nullptr; }
  ~VirtualPad() { unplug(); }

  bool ok() const { return js_ != nullptr; }
  void axis(int a, int16_t v) { SDL_JoystickSetVirtualAxis(js_, a, v); }
  void button(int b, bool down) { SDL_JoystickSetVirtualButton(js_, b, down); }
  void hat(uint8_t h) { SDL_JoystickSetVirtualHat(js_, 0, h); }
  void unplug() {
    if (!js_) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(js_);
    SDL_JoystickClose(js_);
    js_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }

 private:
  explicit VirtualPad(int index)
      : index_(index), js_(index >= 0 ? SDL_JoystickOpen(index) : nullptr) {}
  int index_;
  SDL_Joystick* js_;
};

struct PadCase {
  const char* name;
  std::vector<std::pair<int, int16_t>> axes;
  uint8_t hat;
  std::vector<int> buttons;
  uint8_t states;
};

// Sets the pad as the case says, lets the devices see it, reads the input.
uint8_t readWith(SdlDevices& devices, VirtualPad& pad, const PadCase& c, int axisCount,
                 int buttonCount, bool hasHat) {
  for (int a = 0; a < axisCount; ++a) pad.axis(a, 0);
  for (int b = 0; b < buttonCount; ++b) pad.button(b, false);
  if (hasHat) pad.hat(SDL_HAT_CENTERED);
  for (auto [a, v] : c.axes) pad.axis(a, v);
  for (int b : c.buttons) pad.button(b, true);
  if (hasHat) pad.hat(c.hat);
  EXPECT_TRUE(devices.pollEvents());
  return devices.readInput().bits;
}

TEST_F(SdlDevicesTest, RawJoystickPluggedInWhileRunning) {
  open();
  EXPECT_EQ(devices->readInput().bits, 0);  // keyboard alone, nothing held
  VirtualPad pad = VirtualPad::joystick();
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  const PadCase cases[] = {
      {"centred", {}, SDL_HAT_CENTERED, {}, 0},
      {"short of the dead zone", {{0, -16000}, {1, 16000}}, SDL_HAT_CENTERED, {}, 0},
      {"past the dead zone", {{0, -17000}, {1, 17000}}, SDL_HAT_CENTERED, {}, L | D},
      {"full right and up", {{0, 32767}, {1, -32768}}, SDL_HAT_CENTERED, {}, R | U},
      {"hat", {}, SDL_HAT_RIGHTUP, {}, R | U},
      {"buttons 1 to 4", {}, SDL_HAT_CENTERED, {0, 1, 2, 3}, B1 | B2 | B3 | B4},
      {"button 1 fires like Z", {}, SDL_HAT_CENTERED, {0}, B1},
      {"buttons 5 and 32", {}, SDL_HAT_CENTERED, {4, 31}, 0},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readWith(*devices, pad, c, 2, 32, true), c.states);
  }
  // Pulled out while held: nothing is held any more.
  pad.button(0, true);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, B1);
  pad.unplug();
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, 0);
}

TEST_F(SdlDevicesTest, GameControllerPluggedInWhileRunning) {
  open();
  VirtualPad pad = VirtualPad::controller();
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  const PadCase cases[] = {
      {"centred", {}, 0, {}, 0},
      {"left stick short of the dead zone", {{SDL_CONTROLLER_AXIS_LEFTX, 16000}}, 0, {}, 0},
      {"left stick past the dead zone",
       {{SDL_CONTROLLER_AXIS_LEFTX, 17000}, {SDL_CONTROLLER_AXIS_LEFTY, -17000}},
       0,
       {},
       R | U},
      {"right stick feeds nothing",
       {{SDL_CONTROLLER_AXIS_RIGHTX, 32767}, {SDL_CONTROLLER_AXIS_RIGHTY, 32767}},
       0,
       {},
       0},
      {"d-pad", {}, 0, {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, D | L},
      {"A B X Y",
       {},
       0,
       {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y},
       B1 | B2 | B3 | B4},
      {"A alone", {}, 0, {SDL_CONTROLLER_BUTTON_A}, B1},
      {"shoulders and start feed nothing",
       {},
       0,
       {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_START},
       0},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readWith(*devices, pad, c, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, false),
              c.states);
  }
  pad.unplug();
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, 0);
}

TEST_F(SdlDevicesTest, PadAlreadyPluggedInAtStartAndTheNextOneAfterIt) {
  VirtualPad first = VirtualPad::joystick();
  ASSERT_TRUE(first.ok()) << SDL_GetError();
  open();
  VirtualPad second = VirtualPad::joystick();
  ASSERT_TRUE(second.ok());
  first.button(0, true);
  second.button(1, true);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, B1);  // the first joystick only
  first.unplug();
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, B2);  // now the second is the first
}

TEST_F(SdlDevicesTest, NothingIsHeldWhileTheWindowHasNoFocus) {
  open();
  VirtualPad pad = VirtualPad::joystick();
  ASSERT_TRUE(pad.ok());
  pad.button(0, true);
  pad.axis(0, -32768);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, B1 | L);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_EQ(devices->readInput().bits, 0);
  // Still held when the focus comes back: counts at the next read.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_TRUE(devices->waitForFocus());
  EXPECT_EQ(devices->readInput().bits, B1 | L);
}

TEST_F(SdlDevicesTest, SoundOverlapsItselfFreely) {
  const EmbeddedFile& wave = waveFiles()[kSomInicioDaFase];
  // The build stops without the file, so an empty one is a fault to report.
  ASSERT_GT(wave.size, 0u) << wave.name << " is empty in the program";
  open(/*sound=*/true);
  // Far more copies than there are channels at first; every one of them
  // starts, none cuts another short. The sound lasts about a second, so all
  // are still playing right after.
  for (int i = 0; i < 200; ++i) devices->playWave(kSomInicioDaFase);
  EXPECT_GE(Mix_Playing(-1), 200);
  // A device that stops taking sound keeps every channel busy for good: the
  // channels stop growing at a few thousand instead of eating the memory.
  for (int i = 0; i < 5000; ++i) devices->playWave(kSomInicioDaFase);
  EXPECT_LE(Mix_AllocateChannels(-1), 4096);
  devices->playWave(kWaves);  // beyond the list: nothing
}

TEST_F(SdlDevicesTest, WithoutASoundDeviceTheGameRunsOnInSilence) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "nonexistent");
  ::testing::internal::CaptureStderr();
  open(/*sound=*/true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("varleto: Sound cannot be initialized: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  for (uint8_t i = 0; i < kWaves; ++i) devices->playWave(i);
  EXPECT_TRUE(devices->focused());
  EXPECT_TRUE(devices->pollEvents());
}

TEST(SdlDevicesOpen, NoDisplayIsOneLineThatSaysWhatToDo) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "nonexistent");
  NullText text;
  std::string error;
  auto devices = SdlDevices::open(SdlOptions{}, text, &error);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  EXPECT_FALSE(devices);
  EXPECT_EQ(error.rfind("cannot open the game window: ", 0), 0u) << error;
  EXPECT_NE(error.find("--headless"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Keeps an environment variable unset for the life of a test.
class WithoutEnv {
 public:
  explicit WithoutEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
    unsetenv(name);
  }
  ~WithoutEnv() {
    if (had_) setenv(name_, saved_.c_str(), 1);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(SdlDevicesOpen, WithNoDisplayNamedTheInvisibleDriversDoNotCount) {
  // SDL would fall back to its offscreen driver; the game must not run unseen.
  WithoutEnv display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
  NullText text;
  std::string error;
  auto devices = SdlDevices::open(SdlOptions{}, text, &error);
  EXPECT_FALSE(devices);
  EXPECT_EQ(error.rfind("cannot open the game window: no display found", 0), 0u) << error;
}

}  // namespace
}  // namespace varleto
