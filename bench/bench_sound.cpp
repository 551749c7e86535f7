// The desktop's live sound: what a buffer of the device (10 ms) costs the
// sound thread, the mix with as many waves sounding as the game has and far
// more (its share of a core: the time over 10 ms), and with --latency, how long after the tick that
// starts it a wave reaches the sound card: SDL's disk driver writes into a pipe of one page (1024
// frames) that a thread of this program reads at 48000 frames a second, as a card would, noting
// when each frame was taken.
//
//   bench_sound                       the mix's cost
//   bench_sound --latency [SECONDS]   the waves' latency (default 20 s)
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/live_sound.h"
#include "desktop/mixer.h"
#include "frame/catalogue.h"

namespace {

using namespace varleto;

// One device buffer (10 ms) mixed with `voices` waves sounding, started a
// tick apart so that they end at different frames.
void BM_LiveSoundBuffer(benchmark::State& state) {
  std::string warning;
  LiveSound live(WaveMixer(&warning), 1000000, Mixer::kBufferFrames);
  int16_t buffer[Mixer::kBufferFrames * kMixChannels];
  const size_t voices = size_t(state.range(0));
  uint64_t now = 0, tick = 0;
  for (auto _ : state) {
    // The longest wave (about a second), as many copies as keep `voices`
    // going.
    for (size_t n = live.playing(); n < voices; ++n)
      live.start(kSomInicioDaFase, TickTime{1, tick, now});
    ++tick;
    live.fill(buffer, Mixer::kBufferFrames, now);
    now += 10000;
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_LiveSoundBuffer)->Arg(0)->Arg(8)->Arg(64)->Arg(512);

uint64_t nowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

int latency(double seconds) {
  char dir[] = "/tmp/bench_sound.XXXXXX";
  if (!mkdtemp(dir)) return std::perror("mkdtemp"), 1;
  const std::string pipe = std::string(dir) + "/card";
  if (mkfifo(pipe.c_str(), 0600) != 0) return std::perror("mkfifo"), 1;
  // The reader's end first, and the pipe made one page small before SDL
  // writes into it.
  const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) < 0) return std::perror("the pipe"), 1;
  std::vector<int16_t> stream;
  std::vector<std::pair<size_t, uint64_t>> taken;  // frames taken so far, when
  stream.reserve(size_t((seconds + 5) * kMixRate * kMixChannels));
  taken.reserve(size_t((seconds + 5) * 100));
  std::atomic<bool> stop{false};
  std::thread card([&] {
    const uint64_t start = nowNs();
    size_t bytes = 0;
    char buf[4 * kMixRate / 100];
    while (!stop) {
      const uint64_t due = start + uint64_t(bytes) * 1000000000 / (4 * kMixRate);
      const uint64_t now = nowNs();
      if (due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const size_t old = stream.size();
      stream.resize(old + size_t(n) / 2);
      std::memcpy(stream.data() + old, buf, size_t(n) & ~size_t(1));
      bytes += size_t(n);
      taken.emplace_back(stream.size() / kMixChannels, nowNs());
    }
  });
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", pipe.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  std::vector<uint64_t> startedAt;
  {
    Mixer mixer;
    if (!mixer.open()) return 1;
    // 60 ticks a second on the steady clock (SDL's performance counter);
    // the shot every half second, alone.
    const uint64_t frequency = SDL_GetPerformanceFrequency(), t0 = SDL_GetPerformanceCounter();
    const uint64_t ticks = uint64_t(seconds * 60);
    for (uint64_t t = 0; t < ticks; ++t) {
      const uint64_t slot = t0 + t * frequency / 60;
      while (SDL_GetPerformanceCounter() < slot)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const uint64_t at = SDL_GetPerformanceCounter();
      if (t % 30 == 10) {
        mixer.play(kSomTiro, TickTime{1, t, at});
        startedAt.push_back(nowNs());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  stop = true;
  card.join();
  close(fd);
  unlink(pipe.c_str());
  rmdir(dir);
  // The shots' onsets in what the card took, and when it took them; the
  // shot's own silent start taken off.
  std::string warning;
  const WaveMixer waves(&warning);
  const std::vector<int16_t>& shot = waves.wave(kSomTiro);
  const double leadIn =
      double(std::find_if(shot.begin(), shot.end(), [](int16_t v) { return v != 0; }) -
             shot.begin()) /
      kMixChannels * 1000.0 / kMixRate;
  std::vector<double> ms;
  size_t k = 0;
  for (uint64_t w : startedAt) {
    while (k < stream.size() / 2 && stream[2 * k] == 0 && stream[2 * k + 1] == 0) ++k;
    if (k >= stream.size() / 2) break;
    auto it = std::lower_bound(taken.begin(), taken.end(), std::make_pair(k + 1, uint64_t(0)));
    if (it == taken.end()) break;
    // The frame was taken by the read that ended at it: within that read's
    // 10 ms, in proportion.
    const uint64_t before = it == taken.begin() ? it->second - 10000000 : (it - 1)->second;
    const size_t from = it == taken.begin() ? 0 : (it - 1)->first;
    const double when =
        double(before) + double(it->second - before) * double(k - from) / double(it->first - from);
    ms.push_back((when - double(w)) / 1e6 - leadIn);
    // Past this shot (it lasts 0.16 s; the next comes 0.5 s after it).
    k += size_t(kMixRate * 3 / 10);
  }
  if (ms.empty()) return std::fprintf(stderr, "no shot heard\n"), 1;
  std::sort(ms.begin(), ms.end());
  std::printf(
      "%zu shots: from the tick to the card taking their first frame %.1f ms (least), %.1f ms "
      "(median), %.1f ms (most); the card's own buffer: a pipe of 1024 frames (21.3 ms)\n",
      ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--latency") == 0)
    return latency(argc >= 3 ? std::atof(argv[2]) : 20.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
