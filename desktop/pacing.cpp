// Pacing: the clock that holds ticks to their slots, and which frames are
// presented.
#include "desktop/pacing.h"

#include <cmath>

namespace varleto {

PacingClock::PacingClock(double rate, uint64_t frequency)
    : countsPerTick_(rate > 0 ? double(frequency) / rate : 0),
      stallCounts_(uint64_t(double(frequency) * kStallSeconds)) {}

void PacingClock::reset(uint64_t now) {
  t0_ = now;
  ticks_ = 0;
  late_ = 0;
}

uint64_t PacingClock::nextTickStart(uint64_t now) {
  if (countsPerTick_ <= 0) return now;
  ++ticks_;
  // The slot is computed from t0 each time, so rounding never accumulates.
  const uint64_t slot = t0_ + uint64_t(std::ceil(double(ticks_) * countsPerTick_));
  late_ = 0;
  if (now < slot) return slot;
  if (now - slot > stallCounts_) {
    reset(now);
  } else {
    late_ = double(now - slot);
  }
  return now;
}

bool PacingClock::nextTickDue(uint64_t now) const {
  return countsPerTick_ > 0 &&
         now >= t0_ + uint64_t(std::ceil(double(ticks_ + 1) * countsPerTick_));
}

FramePacing::FramePacing(double tickRate, uint64_t frequency)
    : clock_(tickRate, frequency), tickRate_(tickRate) {}

void FramePacing::setDisplay(int refreshHz, bool vsync) {
  waitsForRefresh_ = vsync && refreshHz > 0 && tickRate_ > 0;
  slowerDisplay_ = waitsForRefresh_ && refreshHz < tickRate_;
}

void FramePacing::reset(uint64_t now) {
  clock_.reset(now);
  ticksInFrame_ = 0;
}

bool FramePacing::showFrame(uint64_t now) {
  ++ticksInFrame_;
  // The next tick is due already, on a display slower than the game or a
  // whole slot behind: presenting now would wait for a refresh and make it
  // later still. It runs first, and its frame is shown instead.
  if (waitsForRefresh_ && (slowerDisplay_ || clock_.startedASlotLate()) &&
      clock_.nextTickDue(now) && ticksInFrame_ < kMaxTicksPerFrame) {
    return false;
  }
  ticksInFrame_ = 0;
  return true;
}

}  // namespace varleto
