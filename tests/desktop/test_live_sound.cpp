// The live sound's placing of waves, on a clock of the test's own: a game
// ticking at 60 a second (some ticks late), a device asking for buffers
// (some of them late), and what it mixed compared with a video's mix of the
// same starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "desktop/live_sound.h"
#include "frame/wave_mix.h"

namespace varleto {
namespace {

constexpr uint64_t kFrequency = 1'000'000;  // the clock's counts a second: microseconds

// Waves of the test's own, never silent, of different lengths (the longest
// 0.3 s) and loud enough that a few of them at once clip.
std::array<std::vector<int16_t>, kWaves> testWaves() {
  std::array<std::vector<int16_t>, kWaves> waves;
  for (int i = 0; i < kWaves; ++i) {
    const size_t frames = 700 + size_t(i) * 3100;
    for (size_t k = 0; k < frames; ++k) {
      const int v = int((k * 37 + size_t(i) * 4001) % 24000) + 1;
      waves[size_t(i)].push_back(int16_t(i % 2 ? v : -v));
      waves[size_t(i)].push_back(int16_t(v / 2 + 1));
    }
  }
  return waves;
}

// The waves tick t starts: one now and then, two or three at once
// sometimes, and the same wave again before it ends.
std::vector<uint8_t> startsOf(uint64_t t) {
  std::vector<uint8_t> w;
  if (t % 4 == 1) w.push_back(uint8_t(t * 3 % kWaves));
  if (t % 7 == 3) w.push_back(uint8_t(t % kWaves)), w.push_back(uint8_t((t + 2) % kWaves));
  if (t % 29 == 5) w.push_back(0), w.push_back(0), w.push_back(1);
  return w;
}

// A video's sound of ticks 1 to n at the volume.
std::vector<int16_t> videoMix(uint64_t ticks, int volume) {
  WaveMixer mixer(testWaves());
  std::vector<int16_t> out(size_t(ticks) * kMixFramesPerTick * kMixChannels);
  for (uint64_t t = 1; t <= ticks; ++t) {
    for (uint8_t w : startsOf(t)) mixer.start(w);
    mixer.mix(out.data() + (t - 1) * kMixFramesPerTick * kMixChannels, kMixFramesPerTick, volume);
  }
  return out;
}

uint64_t lcg(uint64_t* s) {
  *s = *s * 6364136223846793005u + 1442695040888963407u;
  return *s >> 33;
}

struct Timing {
  const char* name;
  size_t buffer;         // frames a buffer
  uint64_t lateBuffers;  // microseconds a buffer may be asked for late, at most
  uint64_t lateTicks;    // microseconds a tick may start late, at most
  int volume;
};

// The device asks for its buffers from 0 s on; the game's first tick starts
// at 0.2 s. Returns every frame the device took.
std::vector<int16_t> played(const Timing& c, uint64_t ticks, LiveSound* live) {
  uint64_t seed = 12345;
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(c.buffer * kMixChannels);
  const uint64_t firstTick = kFrequency / 5;
  uint64_t tick = 1;
  uint64_t tickAt = firstTick;
  for (uint64_t b = 0;; ++b) {
    // The buffer's moment: its own, or later; never before the one before.
    const uint64_t due = b * c.buffer * kFrequency / kMixRate;
    const uint64_t asked = due + (c.lateBuffers ? lcg(&seed) % c.lateBuffers : 0);
    // Every tick that started before it has handed its waves over.
    while (tick <= ticks && tickAt < asked) {
      for (uint8_t w : startsOf(tick)) EXPECT_TRUE(live->start(w, TickTime{1, tick, tickAt}));
      ++tick;
      tickAt =
          firstTick + (tick - 1) * kFrequency / 60 + (c.lateTicks ? lcg(&seed) % c.lateTicks : 0);
    }
    live->fill(buffer.data(), c.buffer, asked);
    out.insert(out.end(), buffer.begin(), buffer.end());
    // Half a second past the last tick's moment.
    if (tick > ticks && due > tickAt + kFrequency / 2) return out;
  }
}

size_t firstSound(const std::vector<int16_t>& v) {
  return size_t(std::find_if(v.begin(), v.end(), [](int16_t s) { return s != 0; }) - v.begin());
}

TEST(LiveSound, MixesTheVideosSamplesShiftedByTheDevicesStart) {
  const Timing cases[] = {
      {"a 10 ms buffer on time, ticks on time", 480, 0, 0, 128},
      {"buffers up to 8 ms late, ticks up to 3 ms late", 480, 8000, 3000, 128},
      {"a 44.1 kHz card's buffer size", 441, 5000, 2000, 128},
      {"a large buffer", 2048, 0, 1000, 128},
      {"at half the volume, the mix halved before it is clipped", 480, 4000, 2000, 64},
      {"silent", 480, 4000, 2000, 0},
  };
  const uint64_t ticks = 600;
  for (const Timing& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSound live(WaveMixer(testWaves()), kFrequency, c.buffer);
    live.setVolume(c.volume);
    const std::vector<int16_t> got = played(c, ticks, &live);
    const std::vector<int16_t> video = videoMix(ticks, c.volume);
    const size_t at = firstSound(got), videoAt = firstSound(video);
    if (c.volume == 0) {
      EXPECT_EQ(at, got.size());
      continue;
    }
    ASSERT_LT(at, got.size());
    ASSERT_GE(at, videoAt);
    const size_t shift = at - videoAt;
    // The first tick's waves a lead after it began (the device's buffer and
    // the margin), by the clock as the buffers asked on time tell it.
    const int64_t tickOne = kMixRate / 5 + live.leadFrames();
    const int64_t shiftFrames = int64_t(shift / kMixChannels);
    EXPECT_LE(shiftFrames, tickOne + 1);  // a microsecond clock rounds
    EXPECT_GE(shiftFrames, tickOne - int64_t(c.lateBuffers * kMixRate / kFrequency));
    ASSERT_GE(got.size(), shift + video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), got.begin() + ptrdiff_t(shift)));
  }
}

// Frames the clock says for a count of microseconds.
int64_t framesAt(uint64_t count) {
  return int64_t(count * kMixRate / kFrequency);
}

// The game stood still (a pause, the focus lost): the ticks of the new
// schedule are placed from their own moment, a lead after it. A tick far
// behind its slot (more than a lead) starts at once, and the ticks after it
// keep their distance to it.
TEST(LiveSound, ANewScheduleOrATickFarBehindIsPlacedByTheClock) {
  std::array<std::vector<int16_t>, kWaves> waves{};
  for (auto& w : waves) w.assign(2 * 10, 1000);  // 10 frames of sound
  LiveSound live(WaveMixer(waves), kFrequency, 480);
  const int64_t lead = live.leadFrames();
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(480 * 2);
  uint64_t b = 0;
  auto fillUntil = [&](uint64_t count) {
    for (; b * 10000 < count; ++b) {
      live.fill(buffer.data(), 480, b * 10000);
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
  };
  auto onsets = [&] {
    std::vector<int64_t> at;
    for (size_t k = 0; k + 1 < out.size(); k += 2)
      if (out[k] != 0 && (k == 0 || out[k - 2] == 0)) at.push_back(int64_t(k / 2));
    return at;
  };
  // Schedule 1: ticks 1 and 4 from 0.1 s. Then the game stands still for
  // 2.5 s; schedule 2 begins at 2.6 s, its tick 1 and 3 sound.
  const uint64_t t1 = 100000, t2 = 2600000;
  fillUntil(t1);
  live.start(0, TickTime{1, 1, t1});
  fillUntil(t1 + 3 * kFrequency / 60);
  live.start(0, TickTime{1, 4, t1 + 3 * kFrequency / 60});
  fillUntil(t2);
  live.start(1, TickTime{2, 1, t2});
  fillUntil(t2 + 2 * kFrequency / 60);
  live.start(1, TickTime{2, 3, t2 + 2 * kFrequency / 60});
  // Tick 10 of schedule 2 starts 0.3 s behind its slot (the stall rule did
  // not start a new schedule), tick 11 right after it.
  const uint64_t late = t2 + 9 * kFrequency / 60 + 300000;
  fillUntil(late);
  live.start(2, TickTime{2, 10, late});
  live.start(2, TickTime{2, 11, late + 100});
  fillUntil(late + 200000);
  const std::vector<int64_t> at = onsets();
  ASSERT_EQ(at.size(), 6u);
  EXPECT_EQ(at[0], framesAt(t1) + lead);
  EXPECT_EQ(at[1], at[0] + 3 * kMixFramesPerTick);
  EXPECT_EQ(at[2], framesAt(t2) + lead);
  EXPECT_EQ(at[3], at[2] + 2 * kMixFramesPerTick);
  // Placed by the clock, the next tick a tick after it.
  EXPECT_EQ(at[4], framesAt(late) + lead);
  EXPECT_EQ(at[5], at[4] + kMixFramesPerTick);
}

// The hand-over never waits: a device that stopped asking for buffers lets
// a thousand starts through, the next are dropped, and once it asks again
// starts go through again.
TEST(LiveSound, TheHandOverIsOfAFixedSizeAndDropsWhatDoesNotFit) {
  LiveSound live(WaveMixer(testWaves()), kFrequency, 480);
  for (size_t i = 0; i < WaveStartQueue::kCapacity; ++i)
    ASSERT_TRUE(live.start(uint8_t(i % kWaves), TickTime{1, i, 0})) << i;
  EXPECT_FALSE(live.start(0, TickTime{1, 2000, 0}));
  std::vector<int16_t> buffer(480 * 2);
  live.fill(buffer.data(), 480, 0);
  EXPECT_TRUE(live.start(0, TickTime{1, 2001, 0}));
  // No more voices than the mixer has, however many were asked for.
  for (int b = 0; b < 100; ++b) live.fill(buffer.data(), 480, uint64_t(b) * 10000);
  EXPECT_LE(live.playing(), WaveMixer::kMaxVoices);
}

}  // namespace
}  // namespace varleto
