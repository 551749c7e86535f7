// The SDL devices on SDL's dummy video driver: events, Escape, fullscreen,
// focus, the ways of presenting, sound, and virtual joysticks plugged in and
// out. (The decisions they take on their own are checked without a window
// in test_pacing, test_letterbox, test_keymap and test_present_choice.)
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/keymap.h"
#include "desktop/sdl_devices.h"
#include "frame/catalogue.h"
#include "frame/wave_mix.h"
#include "game/form.h"
#include "session/headless_devices.h"

namespace varleto {
namespace {

constexpr uint8_t U = InputStates::kUp, D = InputStates::kDown, L = InputStates::kLeft,
                  R = InputStates::kRight, B1 = InputStates::kButton1, B2 = InputStates::kButton2,
                  B3 = InputStates::kButton3, B4 = InputStates::kButton4;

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

  void open(bool sound = false, SoundSettings soundSettings = {}) {
    SdlOptions options;
    options.tickRate = 0;
    options.sound = sound;
    options.soundSettings = soundSettings;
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

  // Waits (a few seconds at most) for the sound device's thread to have
  // mixed what was started; whether it did is the caller's to check.
  void waitForTheSound(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    EXPECT_EQ(virtualKey(k.key), k.virtualKey) << SDL_GetKeyName(k.key);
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
  EXPECT_TRUE(devices->focusedAndUnpaused());  // the window takes the focus as it opens
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(devices->pollEvents());
  EXPECT_FALSE(devices->focusedAndUnpaused());
  pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_TRUE(devices->waitForFocus());
  EXPECT_TRUE(devices->focusedAndUnpaused());
  // Already focused: nothing to wait for.
  EXPECT_TRUE(devices->waitForFocus());
}

TEST_F(SdlDevicesTest, QuittingWhileWaitingForTheFocus) {
  open();
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(devices->pollEvents());
  pushQuit();
  EXPECT_FALSE(devices->waitForFocus());
  EXPECT_FALSE(devices->focusedAndUnpaused());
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

// A pause is a lost focus that the player asks for: nothing held, no tick
// until resumed, by P, the Pause key or a pad's Start button alike; the
// window's own focus counts beside it.
TEST_F(SdlDevicesTest, PauseIsALostFocusThePlayerAsksFor) {
  open();
  // One poll goes as far as SDL's sentinel of its last pump: an event is
  // seen by the next one at the latest, a tick later in the game.
  auto poll = [this] { return devices->pollEvents() && devices->pollEvents(); };
  VirtualPad pad = VirtualPad::controller();
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_TRUE(poll());
  EXPECT_EQ(devices->readInput().bits, B1);
  for (SDL_Keycode key : {SDLK_p, SDLK_PAUSE}) {
    SCOPED_TRACE(SDL_GetKeyName(key));
    pushKey(key);
    EXPECT_TRUE(poll());
    EXPECT_TRUE(devices->paused());
    EXPECT_FALSE(devices->focusedAndUnpaused());
    EXPECT_EQ(devices->readInput().bits, 0);
    // Resumed by the same key while the run waits.
    pushKey(key);
    EXPECT_TRUE(devices->waitForFocus());
    EXPECT_FALSE(devices->paused());
    EXPECT_EQ(devices->readInput().bits, B1);
  }
  // The pad's Start button, pressed and let go, pauses; pressed again,
  // resumes.
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_TRUE(poll());
  pad.button(SDL_CONTROLLER_BUTTON_START, false);
  EXPECT_TRUE(poll());
  EXPECT_TRUE(devices->paused());
  EXPECT_EQ(devices->readInput().bits, 0);
  // Resumed without the focus: still no tick until the focus is back.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(poll());
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_TRUE(poll());
  EXPECT_FALSE(devices->paused());
  EXPECT_FALSE(devices->focusedAndUnpaused());
  // Escape still ends the program while paused.
  pushKey(SDLK_p);
  EXPECT_TRUE(poll());
  pushKey(SDLK_ESCAPE);
  EXPECT_FALSE(devices->waitForFocus());
}

// A press that begins and ends between two ticks: its down event arrives
// with its up event before the next tick's poll, when the key or button is
// no longer held. The next read sees it held, the one after released; a
// press while the game stands still never counts.
TEST_F(SdlDevicesTest, APressBetweenTwoTicksCountsForTheNextTickThenIsReleased) {
  open();
  auto poll = [this] { return devices->pollEvents() && devices->pollEvents(); };
  auto keyEvent = [](SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
  };
  VirtualPad controller = VirtualPad::controller();
  ASSERT_TRUE(controller.ok()) << SDL_GetError();
  EXPECT_TRUE(poll());
  const SDL_JoystickID padId = SDL_JoystickGetDeviceInstanceID(0);
  auto buttonEvent = [padId](uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = padId;
    e.cbutton.button = button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  };
  const struct {
    const char* what;
    std::function<void()> tap;
    uint8_t states;
  } taps[] = {
      {"Z", [&] { keyEvent(SDLK_z, true), keyEvent(SDLK_z, false); }, B1},
      {"K and Left together",
       [&] {
         keyEvent(SDLK_k, true), keyEvent(SDLK_LEFT, true);
         keyEvent(SDLK_k, false), keyEvent(SDLK_LEFT, false);
       },
       U | L},
      {"the keypad's 6", [&] { keyEvent(SDLK_KP_6, true), keyEvent(SDLK_KP_6, false); }, R},
      {"the pad's A",
       [&] {
         buttonEvent(SDL_CONTROLLER_BUTTON_A, true), buttonEvent(SDL_CONTROLLER_BUTTON_A, false);
       },
       B1},
      {"the pad's d-pad down and Y",
       [&] {
         buttonEvent(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
         buttonEvent(SDL_CONTROLLER_BUTTON_Y, true);
         buttonEvent(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
         buttonEvent(SDL_CONTROLLER_BUTTON_Y, false);
       },
       D | B4},
      {"keys that are no game key", [&] { keyEvent(SDLK_q, true), keyEvent(SDLK_q, false); }, 0},
      {"the pad's shoulder",
       [&] {
         buttonEvent(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true),
             buttonEvent(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
       },
       0},
  };
  for (const auto& t : taps) {
    SCOPED_TRACE(t.what);
    t.tap();
    EXPECT_TRUE(poll());
    EXPECT_EQ(devices->readInput().bits, t.states) << "the tick after the press";
    EXPECT_TRUE(poll());
    EXPECT_EQ(devices->readInput().bits, 0) << "the tick after that";
  }
  // A press while the focus is away, or while paused, is gone when the game
  // goes on.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_TRUE(poll());
  keyEvent(SDLK_z, true), keyEvent(SDLK_z, false);
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_TRUE(devices->waitForFocus());
  EXPECT_TRUE(poll());
  EXPECT_EQ(devices->readInput().bits, 0);
  keyEvent(SDLK_z, true), keyEvent(SDLK_z, false);
  pushKey(SDLK_p);
  EXPECT_TRUE(poll());
  pushKey(SDLK_p);
  EXPECT_TRUE(devices->waitForFocus());
  EXPECT_EQ(devices->readInput().bits, 0);
}

// S, - and = change the sound the mixer plays at and show its level for a
// moment, outside the game: no input state, no end, no pause.
TEST_F(SdlDevicesTest, SoundKeysStepTheMixersVolumeAndMute) {
  SoundSettings start;
  start.volume = 4;
  start.muted = true;  // --mute, or muted last time
  open(/*sound=*/true, start);
  EXPECT_EQ(devices->mixerVolume(), 0);
  EXPECT_FALSE(devices->soundLevelShown());
  const struct {
    SDL_Keycode key;
    int volume;
    bool muted;
    int mixer;
  } steps[] = {
      {SDLK_s, 4, false, 51},       {SDLK_EQUALS, 5, false, 64},   {SDLK_s, 5, true, 0},
      {SDLK_MINUS, 4, false, 51},   {SDLK_KP_MINUS, 3, false, 38}, {SDLK_PLUS, 4, false, 51},
      {SDLK_KP_PLUS, 5, false, 64},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(SDL_GetKeyName(s.key));
    pushKey(s.key);
    EXPECT_TRUE(devices->pollEvents());
    EXPECT_EQ(devices->soundSettings().volume, s.volume);
    EXPECT_EQ(devices->soundSettings().muted, s.muted);
    EXPECT_EQ(devices->mixerVolume(), s.mixer);
    EXPECT_TRUE(devices->soundLevelShown());
    EXPECT_TRUE(devices->focusedAndUnpaused());
    EXPECT_EQ(devices->readInput().bits, 0);
  }
  for (int i = 0; i < 8; ++i) pushKey(SDLK_EQUALS);
  EXPECT_TRUE(devices->pollEvents() && devices->pollEvents());
  EXPECT_EQ(devices->soundSettings().volume, 10);
  EXPECT_EQ(devices->mixerVolume(), WaveMixer::kFullVolume);
  // Waves started while the game runs play at the level too.
  pushKey(SDLK_MINUS);
  EXPECT_TRUE(devices->pollEvents());
  for (int i = 0; i < 200; ++i) devices->playWave(kSomInicioDaFase);
  waitForTheSound([&] { return devices->wavesPlaying() >= 200; });
  EXPECT_GE(devices->wavesPlaying(), 200u);
  EXPECT_EQ(devices->mixerVolume(), 115);
  // A frame presented meanwhile: the game's own surface stays as it was.
  Surface surface;
  surface.fillRect(0, 0, 800, 600, 0x00336699);
  devices->present(surface);
  for (int i = 0; i < kSurfaceWidth * kSurfaceHeight; ++i)
    ASSERT_EQ(surface.pixels()[i], 0x00336699u) << i;
}

TEST_F(SdlDevicesTest, SoundOverlapsItselfFreely) {
  const EmbeddedFile& wave = waveFiles()[kSomInicioDaFase];
  // The build stops without the file, so an empty one is a fault to report.
  ASSERT_GT(wave.size, 0u) << wave.name << " is empty in the program";
  open(/*sound=*/true);
  // Far more copies than the game ever starts at once; every one of them
  // starts, none cuts another short. The sound lasts about a second, so all
  // are still playing right after.
  for (int i = 0; i < 200; ++i) devices->playWave(kSomInicioDaFase);
  waitForTheSound([&] { return devices->wavesPlaying() >= 200; });
  EXPECT_GE(devices->wavesPlaying(), 200u);
  // Thousands more at once: the mixer's voices and the hand-over are of a
  // fixed size, the ones beyond them left out, nothing waits.
  for (int i = 0; i < 5000; ++i) devices->playWave(kSomInicioDaFase);
  waitForTheSound([&] { return devices->wavesPlaying() > 200; });
  EXPECT_GT(devices->wavesPlaying(), 200u);
  EXPECT_LE(devices->wavesPlaying(), WaveMixer::kMaxVoices);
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
  EXPECT_TRUE(devices->focusedAndUnpaused());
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
