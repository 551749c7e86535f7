// The desktop's live sound, apart from SDL: the same mixer as a video's
// (frame/wave_mix.h), fed while the game runs. The game's thread hands over
// "wave N starts in tick T" through a fixed ring without a lock; the sound
// device's thread owns the mixer and places every start at its tick: a tick
// lasts kMixFramesPerTick frames, as in a video, so the waves of a game sound
// at the very frames a video of it has them at, shifted by the moment the
// device started. The first start of a schedule (the game's first tick, or
// the first after it stood still) falls a lead after its tick began by the
// clock: one buffer of the device, for the buffer the start arrives in
// during, and a margin for a tick that hands its waves over a little late.
// Where the clock falls in the device's frames is read from the buffers
// asked for, the one furthest ahead (a buffer asked for late is behind).
// A start that comes too late for its frame all the same starts at once,
// alone; one that would fall a lead or more before the frames still to mix
// (a tick far behind its slot), or far later than its tick's moment (a
// device slower than the clock), is placed by the clock again, and the
// ticks after it follow it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/wave_mix.h"

namespace varleto {

// When a tick began: its schedule (a new one each time the game stood
// still), its number in that schedule, and the steady clock's count.
struct TickTime {
  uint64_t schedule = 0;
  uint64_t tick = 0;
  uint64_t at = 0;
};

struct WaveStart {
  TickTime when;
  uint8_t wave = 0;
};

// One writer thread and one reader thread, a fixed number of slots: neither
// side waits for the other or allocates. A start that finds every slot
// taken (a device that has stopped taking sound) is dropped.
class WaveStartQueue {
 public:
  static constexpr size_t kCapacity = 1024;
  bool push(const WaveStart& start);
  bool pop(WaveStart* start);

 private:
  std::array<WaveStart, kCapacity> slots_{};
  std::atomic<uint64_t> written_{0};  // by the writer only
  std::atomic<uint64_t> read_{0};     // by the reader only
};

class LiveSound {
 public:
  // Frames the margin adds to the device's buffer: 3 ms.
  static constexpr int64_t kMarginFrames = 3 * kMixRate / 1000;
  // How much later than its tick's moment (and the lead) a start may be
  // placed before the clock places it again: 100 ms, six ticks.
  static constexpr int64_t kMaxLateFrames = 6 * kMixFramesPerTick;
  // How far a buffer may move the clock's place back, for a device that
  // runs slower than the clock: a frame a buffer, 0.2 %.
  static constexpr int64_t kDriftFrames = 1;
  // Starts waiting for their frame, at most.
  static constexpr size_t kMaxWaiting = 256;

  // frequency: the steady clock's counts a second; bufferFrames: the frames
  // the device asks for at a time.
  LiveSound(WaveMixer mixer, uint64_t frequency, size_t bufferFrames);

  // --- the game's thread ---
  // Hands a start over; false when it was dropped.
  bool start(uint8_t wave, const TickTime& when) { return queue_.push(WaveStart{when, wave}); }
  // 0 (silent) to WaveMixer::kFullVolume, for every wave, sounding or to come.
  void setVolume(int volume);
  int volume() const { return volume_.load(std::memory_order_relaxed); }
  // The waves sounding as the last buffer ended.
  size_t playing() const { return playing_.load(std::memory_order_relaxed); }

  // --- the device's thread ---
  // The next frames (interleaved stereo), asked for at the clock's count
  // `now`. Allocates nothing.
  void fill(int16_t* out, size_t frames, uint64_t now);
  int64_t leadFrames() const { return lead_; }

 private:
  void place(const WaveStart& start);
  // The clock's count as frames since the first buffer's.
  int64_t clockFrames(uint64_t count) const;

  WaveMixer mixer_;
  WaveStartQueue queue_;
  std::atomic<int> volume_{WaveMixer::kFullVolume};
  std::atomic<size_t> playing_{0};

  // The device's side only.
  const uint64_t frequency_;
  const int64_t lead_;
  int64_t mixed_ = 0;  // frames mixed so far
  bool clocked_ = false;
  uint64_t origin_ = 0;  // the clock's count at the first buffer
  int64_t atClock_ = 0;  // the frame the clock's origin falls at
  bool anchored_ = false;
  uint64_t anchorSchedule_ = 0;
  uint64_t anchorTick_ = 0;
  int64_t anchorFrame_ = 0;  // where that tick's waves start
  struct Waiting {
    int64_t frame;
    uint8_t wave;
  };
  std::array<Waiting, kMaxWaiting> waiting_{};
  size_t waitingCount_ = 0;
};

}  // namespace varleto
