// The pacing of ticks and frames without a window: the clock's schedule, and
// 60 ticks a second on displays of every rate, driven through a model of a
// display whose presenting waits for its refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "desktop/pacing.h"

namespace varleto {
namespace {

using Pacing = PacingClock;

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

// --- frames on displays of every rate -------------------------------------------

constexpr uint64_t kMicros = 1000000;  // the model's clock counts microseconds

struct Display {
  int refreshHz;           // 0: the rate is not known
  bool vsync;              // presenting waits for the next refresh
  uint64_t refreshAt = 0;  // the first refresh, after the clock's start
};

struct Stall {
  uint64_t at = 0;      // the first tick that starts at or after this time...
  uint64_t length = 0;  // ...takes this much longer
};

struct Outcome {
  int ticks = 0;              // ticks that started within the run
  int shown = 0;              // frames presented
  int mostTicksInAFrame = 0;  // the most ticks one presented frame stood for
  int ticksAfterStall = 0;    // ticks in the second after the stall ended
};

// The devices' loop on a modelled display for `seconds`: each tick takes
// tickCost, its frame is presented or not as the pacing says (a vsync
// present returns at the display's next refresh, a refresh at every
// 1/rate s), then the loop waits for the next tick's start.
Outcome run(const Display& display, double seconds, uint64_t tickCost, const Stall& stall = {}) {
  FramePacing pacing(60, kMicros);
  pacing.setDisplay(display.refreshHz, display.vsync);
  pacing.reset(0);
  const uint64_t end = uint64_t(seconds * double(kMicros));
  const double period = display.refreshHz ? double(kMicros) / display.refreshHz : 0;
  Outcome o;
  uint64_t now = 0;
  int inFrame = 0;
  bool stalled = false;
  uint64_t stallEnd = 0;
  while (now < end) {
    const uint64_t start = now;
    ++o.ticks;
    if (stalled && start >= stallEnd && start < stallEnd + kMicros) ++o.ticksAfterStall;
    now += tickCost;
    if (stall.length && !stalled && start >= stall.at) {
      now += stall.length;
      stalled = true;
      stallEnd = now;
    }
    ++inFrame;
    if (pacing.showFrame(now)) {
      ++o.shown;
      o.mostTicksInAFrame = std::max(o.mostTicksInAFrame, inFrame);
      inFrame = 0;
      if (display.vsync && period > 0) {
        const double phase = double(display.refreshAt);
        now =
            uint64_t(std::ceil(phase + (std::floor((double(now) - phase) / period) + 1) * period));
      }
    }
    now = std::max(now, pacing.nextTickStart(now));
  }
  return o;
}

struct DisplayCase {
  const char* name;
  Display display;
  uint64_t tickCost;
  Stall stall;
  int ticks, shown, mostTicksInAFrame;
};

TEST(FramePacing, SixtyTicksASecondOnEveryDisplay) {
  const DisplayCase cases[] = {
      // Two seconds each: 120 ticks at 60 a second.
      {"50 Hz: every sixth frame is left for the next", {50, true}, 1000, {}, 120, 100, 2},
      {"50 Hz, heavier ticks", {50, true}, 8000, {}, 120, 100, 2},
      {"60 Hz: every frame shown once", {60, true}, 1000, {}, 120, 120, 1},
      // A tick that ends after its successor's slot is no hitch: each
      // tick starts the same little late, and every frame is shown.
      {"60 Hz, heavy ticks, refresh 9 ms after the slot", {60, true, 9000}, 10000, {}, 120, 120, 1},
      {"60 Hz, refresh just before the slot", {60, true, 16000}, 1000, {}, 120, 120, 1},
      {"144 Hz, heavy ticks, refresh late", {144, true, 6000}, 10000, {}, 120, 120, 1},
      {"50 Hz, refresh late", {50, true, 15000}, 1000, {}, 120, 100, 2},
      {"75 Hz: the clock waits after presenting", {75, true}, 1000, {}, 120, 120, 1},
      {"144 Hz", {144, true}, 1000, {}, 120, 120, 1},
      {"30 Hz: two ticks in every frame", {30, true}, 1000, {}, 120, 60, 2},
      {"framebuffer on a 50 Hz display: no vsync, every frame", {50, false}, 1000, {}, 120, 120, 1},
      {"no cap known, no vsync", {0, false}, 1000, {}, 120, 120, 1},
      // A tick 50 ms late is caught up, two ticks a refresh at most.
      {"60 Hz, one tick 50 ms late", {60, true}, 1000, {500000, 50000}, 120, 117, 2},
      {"50 Hz, one tick 50 ms late", {50, true}, 1000, {500000, 50000}, 120, 97, 2},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.display, 2.0, c.tickCost, c.stall);
    EXPECT_NEAR(o.ticks, c.ticks, 1);
    EXPECT_NEAR(o.shown, c.shown, 1);
    EXPECT_EQ(o.mostTicksInAFrame, c.mostTicksInAFrame);
  }
}

TEST(FramePacing, AStallIsNeverCaughtUp) {
  // Half a second lost to a stall stays lost: the second after it runs 60
  // ticks, no burst of the ones missed.
  for (const Display& display :
       {Display{50, true}, Display{60, true}, Display{144, true}, Display{60, false}}) {
    SCOPED_TRACE(display.refreshHz);
    const Outcome o = run(display, 3.0, 1000, {500000, 500000});
    EXPECT_NEAR(o.ticksAfterStall, 60, 1);
    EXPECT_NEAR(o.ticks, 150, 2);
    EXPECT_LE(o.mostTicksInAFrame, FramePacing::kMaxTicksPerFrame);
  }
}

TEST(FramePacing, ADisplayTooSlowForTwoTicksAFrameHoldsTheGameBack) {
  // 24 Hz: two ticks a refresh are 48 a second at most; the game falls
  // behind, and the clock starts anew each time it is a stall behind
  // instead of running more ticks into one frame.
  const Outcome o = run({24, true}, 2.0, 1000);
  EXPECT_LE(o.ticks, 96);
  EXPECT_GE(o.ticks, 84);
  EXPECT_NEAR(o.shown, 48, 1);
  EXPECT_EQ(o.mostTicksInAFrame, FramePacing::kMaxTicksPerFrame);
}

TEST(FramePacing, UncappedEveryFrameIsShown) {
  // --tick-rate 0: vsync alone sets the pace, one tick a refresh.
  FramePacing pacing(0, kMicros);
  pacing.setDisplay(50, true);
  pacing.reset(0);
  for (uint64_t t : {10u, 20u, 30u}) {
    EXPECT_TRUE(pacing.showFrame(t));
    EXPECT_EQ(pacing.nextTickStart(t), t);
  }
}

TEST(FramePacing, ALateFrameIsLeftAndANewScheduleStartsOnTime) {
  FramePacing pacing(60, kMicros);
  pacing.setDisplay(50, true);
  pacing.reset(0);
  // Late: the frame is left for the next tick's...
  EXPECT_FALSE(pacing.showFrame(40000));
  EXPECT_EQ(pacing.nextTickStart(40000), 40000u);
  // ...then the game stands still (no focus) and starts a new schedule.
  pacing.reset(1000000);
  EXPECT_TRUE(pacing.showFrame(1001000));
  EXPECT_EQ(pacing.nextTickStart(1001000), 1016667u);
}

}  // namespace
}  // namespace varleto
