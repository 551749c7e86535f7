#include "desktop/live_sound.h"

#include <algorithm>
#include <utility>

namespace varleto {

bool WaveStartQueue::push(const WaveStart& start) {
  const uint64_t w = written_.load(std::memory_order_relaxed);
  if (w - read_.load(std::memory_order_acquire) == kCapacity) return false;
  slots_[w % kCapacity] = start;
  written_.store(w + 1, std::memory_order_release);
  return true;
}

bool WaveStartQueue::pop(WaveStart* start) {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  if (r == written_.load(std::memory_order_acquire)) return false;
  *start = slots_[r % kCapacity];
  read_.store(r + 1, std::memory_order_release);
  return true;
}

LiveSound::LiveSound(WaveMixer mixer, uint64_t frequency, size_t bufferFrames)
    : mixer_(std::move(mixer)),
      frequency_(frequency),
      lead_(int64_t(bufferFrames) + kMarginFrames) {}

int64_t LiveSound::clockFrames(uint64_t count) const {
  const int64_t since = int64_t(count - origin_);
  return int64_t(double(since) / double(frequency_) * kMixRate);
}

void LiveSound::setVolume(int volume) {
  volume_.store(std::clamp(volume, 0, WaveMixer::kFullVolume), std::memory_order_relaxed);
}

void LiveSound::place(const WaveStart& start) {
  // The frame a lead after the tick began, by the clock.
  const int64_t byClock = clockFrames(start.when.at) + atClock_ + lead_;
  int64_t frame = 0;
  bool placed = false;
  if (anchored_ && start.when.schedule == anchorSchedule_) {
    frame = anchorFrame_ + int64_t(start.when.tick - anchorTick_) * kMixFramesPerTick;
    // A start that came a little too late for its frame (this buffer was
    // asked for late, or its tick ran late) starts at once; the ticks after
    // it keep their frames.
    placed = frame >= mixed_ - lead_ && frame <= byClock + kMaxLateFrames;
    frame = std::max(frame, mixed_);
  }
  if (!placed) {
    anchored_ = true;
    anchorSchedule_ = start.when.schedule;
    anchorTick_ = start.when.tick;
    anchorFrame_ = std::max(byClock, mixed_);
    frame = anchorFrame_;
  }
  // More waiting than the game ever starts in a lead's time: left out.
  if (waitingCount_ < waiting_.size()) waiting_[waitingCount_++] = Waiting{frame, start.wave};
}

void LiveSound::fill(int16_t* out, size_t frames, uint64_t now) {
  const int volume = volume_.load(std::memory_order_relaxed);
  // Where the clock's counts fall in the frames: a buffer asked for late
  // has fewer frames mixed by its time than one on time, never more, so the
  // one furthest ahead says it. A device slower than the clock moves it back
  // a little at a time.
  if (!clocked_) origin_ = now;
  const int64_t atClock = mixed_ - clockFrames(now);
  atClock_ = clocked_ ? std::max(atClock, atClock_ - kDriftFrames) : atClock;
  clocked_ = true;
  WaveStart start;
  while (queue_.pop(&start)) place(start);
  const int64_t end = mixed_ + int64_t(frames);
  for (int64_t at = mixed_; at < end;) {
    // The waves due now start, in the order they came; the mix runs on to
    // the next wave's frame.
    int64_t next = end;
    size_t kept = 0;
    for (size_t i = 0; i < waitingCount_; ++i) {
      const Waiting& w = waiting_[i];
      if (w.frame <= at) {
        mixer_.start(w.wave);
      } else {
        next = std::min(next, w.frame);
        waiting_[kept++] = w;
      }
    }
    waitingCount_ = kept;
    mixer_.mix(out + (at - mixed_) * kMixChannels, size_t(next - at), volume);
    at = next;
  }
  mixed_ = end;
  playing_.store(mixer_.playing(), std::memory_order_relaxed);
}

}  // namespace varleto
