// Pacing: 60 ticks a second whatever the display's rate. Plain arithmetic on
// the counts of a steady clock, apart from SDL, so that every display rate
// can be checked without a window.
#pragma once

#include <cstdint>

namespace varleto {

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
  // A tick has ended at `now`: the time at which the next one may start,
  // `now` itself when its slot has come already.
  uint64_t nextTickStart(uint64_t now);
  // Whether the next tick's slot has come at `now` (never without a cap);
  // the clock is left as it is.
  bool nextTickDue(uint64_t now) const;
  // Whether the tick now running started a whole slot or more after its
  // own (a hitch the game has to catch up); never without a cap.
  bool startedASlotLate() const { return countsPerTick_ > 0 && late_ >= countsPerTick_; }

 private:
  double countsPerTick_;  // 0 without a cap
  uint64_t stallCounts_;
  uint64_t t0_ = 0;
  uint64_t ticks_ = 0;
  double late_ = 0;  // how far after its slot the last tick started
};

// Every tick draws one frame, and each frame is normally presented. Where
// presenting waits for the display's refresh (vsync), a display that
// refreshes more slowly than the game ticks (50 Hz) would hold the game to
// its own rate, and a tick a whole slot late (a hitch) could never be caught
// up; there a frame whose successor is due already is not presented, so that
// one refresh shows the second of two ticks, and the game keeps its 60 ticks
// a second. On a display as fast as the game or faster, a tick that merely
// ends after its successor's slot (a heavy tick, a refresh just before the
// slot) is presented all the same: the next one starts a little late, every
// tick by the same amount, and every frame is shown. Never more
// than kMaxTicksPerFrame ticks go into one presented frame: on a display
// slower still (or a machine too slow) the game falls behind, and the
// clock's stall rule starts a new schedule then, with nothing caught up.
// Presenting without vsync, or to a display of unknown rate, shows every
// frame, the clock's wait alone setting the pace.
class FramePacing {
 public:
  static constexpr int kMaxTicksPerFrame = 2;

  FramePacing(double tickRate, uint64_t frequency);
  // The display frames are presented to: its refresh rate in Hz (0 when
  // unknown), and whether presenting waits for its refresh (vsync).
  void setDisplay(int refreshHz, bool vsync);
  // The tick that starts now is the first of a new schedule (the game
  // stood still), and the first of a new frame.
  void reset(uint64_t now);
  // The tick that has just run ended at `now`: whether its frame is
  // presented. Otherwise the next tick runs at once and its frame takes this
  // one's place on the screen.
  bool showFrame(uint64_t now);
  // The frame has been presented (or left) at `now`: when the next tick may
  // start; the devices wait until then if it has not come yet.
  uint64_t nextTickStart(uint64_t now) { return clock_.nextTickStart(now); }

 private:
  PacingClock clock_;
  double tickRate_;
  bool waitsForRefresh_ = false;  // presenting waits for a refresh of known rate
  bool slowerDisplay_ = false;    // ...and the refresh is slower than the ticks
  int ticksInFrame_ = 0;          // ticks since the last frame presented
};

}  // namespace varleto
