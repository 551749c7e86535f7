#include "video/video_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/screenshot.h"
#include "frame/wave_mix.h"
#include "session/headless_devices.h"
#include "session/program.h"
#include "session/runner.h"
#include "video/encoder.h"
#include "video/host.h"

namespace varleto {

namespace {

using Clock = std::chrono::steady_clock;

// The last tick the run will reach, when the command line tells.
std::optional<uint64_t> lastTickOf(const RunConfig& config) {
  std::optional<uint64_t> last = config.options.ticks;
  if (config.replay && config.replay->quitTick) {
    const uint64_t q = *config.replay->quitTick - 1;
    last = last ? std::min(*last, q) : q;
  }
  return last;
}

// The progress line: on a terminal one line redrawn with a bar, at most ten
// times a second; elsewhere a line at every tenth of the way (or every ten
// seconds when the end is not known).
class Progress {
 public:
  Progress(bool quiet, std::optional<uint64_t> last)
      : quiet_(quiet), terminal_(!quiet && errorsOnTerminal()), last_(last), start_(Clock::now()) {}

  void tick(uint64_t tick) {
    if (quiet_) return;
    const Clock::time_point now = Clock::now();
    if (terminal_) {
      if (now - shown_ < std::chrono::milliseconds(100)) return;
      shown_ = now;
      show(tick, now, true);
    } else if (last_ && *last_ > 0) {
      const uint64_t tenth = tick * 10 / *last_;
      if (tenth <= tenth_) return;
      tenth_ = tenth;
      show(tick, now, false);
    } else if (now - shown_ >= std::chrono::seconds(10)) {
      shown_ = now;
      show(tick, now, false);
    }
  }

  // The end: the terminal's line finished.
  void done(uint64_t tick) {
    if (quiet_) return;
    if (terminal_) {
      show(tick, Clock::now(), true);
      std::fputc('\n', stderr);
    }
  }

  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  void show(uint64_t tick, Clock::time_point now, bool redraw) {
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double speed = secs > 0 ? double(tick) / 60.0 / secs : 0;
    char bar[32] = "";
    if (redraw && last_ && *last_ > 0) {
      constexpr int kWidth = 24;
      const int full = int(std::min<uint64_t>(kWidth, tick * kWidth / *last_));
      bar[0] = '[';
      for (int i = 0; i < kWidth; ++i) bar[1 + i] = i < full ? '#' : '.';
      bar[kWidth + 1] = ']';
      bar[kWidth + 2] = ' ';
      bar[kWidth + 3] = '\0';
    }
    char all[32] = "?";
    if (last_) std::snprintf(all, sizeof all, "%llu", static_cast<unsigned long long>(*last_));
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "varleto: video %stick %llu of %s, %.1fx real time", bar,
                      static_cast<unsigned long long>(tick), all, speed);
    const int length = std::clamp(n, 0, int(sizeof line) - 1);
    if (redraw) {
      // Over the line before, spaces where it was longer: every terminal
      // and console takes that, escape codes or not.
      std::fprintf(stderr, "\r%s%*s", line, std::max(0, shownLength_ - length), "");
      shownLength_ = length;
    } else {
      std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
  }

  bool quiet_;
  bool terminal_;
  std::optional<uint64_t> last_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  uint64_t tenth_ = 0;
  int shownLength_ = 0;  // the line on the terminal now
};

// The cores this process may run on, up to eight (past that a run of the
// whole game is many times faster than real time already) and as many
// encoders as about a gigabyte holds: measured, one holds about 40 MB and
// 40 MB more for every 800 x 600 of its picture (80 MB at scale 1, 680 MB at
// scale 4).
int coresToUse(int scale) {
  constexpr int kMost = 8;
  constexpr int kBudgetMb = 1024;
  const int fit = std::max(1, kBudgetMb / (40 + 40 * scale * scale));
  return std::clamp(coresAllowed(), 1, std::min(kMost, fit));
}

// A stretch of the video's frames, made by a run of its own.
struct Stretch {
  uint64_t from = 0, to = 0;  // ticks
  PictureEncoder pictures;
  std::string error;
  bool ok = false;
  bool done = false;
};

// The runs that make the stretches, a thread each, taking the next stretch
// not yet taken, never more than a few ahead of the one being written.
class StretchMakers {
 public:
  StretchMakers(const RunConfig& config, const Catalogue& catalogue, const VideoSettings& settings,
                uint64_t firstTick, std::vector<Stretch>& stretches)
      : config_(config),
        catalogue_(catalogue),
        settings_(settings),
        firstTick_(firstTick),
        stretches_(stretches) {}
  ~StretchMakers() { stop(); }

  void start(std::vector<std::unique_ptr<TextRasterizer>> texts) {
    texts_ = std::move(texts);
    ahead_ = 2 * texts_.size();
    for (auto& text : texts_) threads_.emplace_back([this, t = text.get()] { work(*t); });
  }

  // Waits until stretch i is made; then it may be written, and the makers
  // go on past it.
  Stretch& wait(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stretches_[i].done; });
    written_ = i + 1;
    changed_.notify_all();
    return stretches_[i];
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work(TextRasterizer& text) {
    while (true) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || next_ < written_ + ahead_; });
        if (cancelled_ || next_ >= stretches_.size()) return;
        i = next_++;
      }
      Stretch& s = stretches_[i];
      make(s, text);
      std::lock_guard lock(mutex_);
      s.done = true;
      changed_.notify_all();
    }
  }

  void make(Stretch& s, TextRasterizer& text) {
    if (!s.pictures.open(settings_, int64_t(s.from - firstTick_), 1, &s.error)) return;
    HeadlessDevices devices(text);
    Run run(devices, catalogue_);
    RunSetup setup = setupForGame(config_);
    setup.ticks = s.to;
    setup.drawnFrom = s.from;
    run.begin(setup);
    while (run.step()) {
      if (cancelled_.load(std::memory_order_relaxed)) return;
      if (run.tick() >= s.from && !s.pictures.add(run.frame(), &s.error)) return;
    }
    if (run.tick() != s.to) {
      s.error = "the run of ticks " + std::to_string(s.from) + " to " + std::to_string(s.to) +
                " ended at tick " + std::to_string(run.tick());
      return;
    }
    s.ok = s.pictures.finish(&s.error);
  }

  const RunConfig& config_;
  const Catalogue& catalogue_;
  VideoSettings settings_;
  uint64_t firstTick_;
  std::vector<Stretch>& stretches_;
  std::vector<std::unique_ptr<TextRasterizer>> texts_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> cancelled_ = false;
  size_t next_ = 0;
  size_t written_ = 0;
  size_t ahead_ = 2;
};

// A stretch lasts at most as long as the pictures between two key frames,
// and is shorter where that keeps every core busy, down to a second.
std::vector<Stretch> stretchesOf(uint64_t from, uint64_t to, int cores, uint64_t longest) {
  const uint64_t frames = to - from + 1;
  const uint64_t each =
      std::clamp<uint64_t>((frames + uint64_t(cores) - 1) / uint64_t(cores), 60, longest);
  std::vector<Stretch> out((frames + each - 1) / each);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].from = from + i * each;
    out[i].to = std::min(to, out[i].from + each - 1);
  }
  return out;
}

}  // namespace

int runVideo(const RunConfig& config, const Catalogue& catalogue, const TextMaker& makeText,
             int threads, FileIdentity standardOutput) {
  struct {
    std::string path;
    int scale;
    uint64_t from;
    std::optional<uint64_t> to;
    bool quiet;
  } const video{config.options.videoPath, config.options.videoScale,
                config.options.videoFrom.value_or(1), config.options.videoTo, config.options.quiet};
  VideoSettings settings;
  settings.format = videoFormatOf(video.path).value_or(VideoFormat::kWebm);
  settings.scale = video.scale;
  const int cores = threads > 0 ? threads : coresToUse(video.scale);
  std::string error;
  std::string warning;
  WaveMixer mixer(&warning);
  warn(warning);

  // The video's file first: a run whose video cannot be started touches
  // none of its other outputs.
  VideoWriter writer;
  if (!writer.open(video.path, settings, &error)) {
    warn(error);
    return 1;
  }
  std::unique_ptr<TextRasterizer> text = makeText();
  HeadlessDevices devices(*text);
  RunOutputs outputs;
  if (!openOutputs(config, &outputs, standardOutput)) {
    writer.abandon();
    return outputs.failure();
  }
  // The run's last tick (the progress line's "in all"), and the video's.
  const std::optional<uint64_t> runEnd = lastTickOf(config);
  std::optional<uint64_t> last = runEnd;
  if (video.to) last = last ? std::min(*last, *video.to) : *video.to;
  // Stretches on every core when the input and the end are known before.
  const bool inStretches = last && !config.options.stdio && *last >= video.from;
  std::vector<Stretch> stretches;
  StretchMakers makers(config, catalogue, settings, video.from, stretches);
  PictureEncoder pictures;  // the one encoder otherwise
  if (inStretches) {
    stretches = stretchesOf(video.from, *last, cores, keyFrameEvery(settings.format));
    std::vector<std::unique_ptr<TextRasterizer>> texts;
    for (int i = 0; i < std::min<int>(cores, int(stretches.size())); ++i)
      texts.push_back(makeText());
    makers.start(std::move(texts));
  } else if (!pictures.open(settings, 0, cores, &error)) {
    warn(error + " (" + video.path + ")");
    writer.abandon();
    return 1;
  }

  Run run(devices, catalogue);
  RunSetup setup = setupFor(config, outputs, RunStreams{}, &saveScreenshot);
  if (!inStretches) setup.drawnFrom = video.from;
  Progress progress(video.quiet, runEnd);
  run.begin(setup);
  int16_t sound[kMixFramesPerTick * kMixChannels];
  uint64_t filmed = 0;
  size_t nextStretch = 0;
  bool failed = false;
  auto fail = [&](const std::string& why) {
    if (!failed) warn(why);
    failed = true;
  };
  while (run.step()) {
    const uint64_t t = run.tick();
    for (uint8_t wave : devices.waves()) mixer.start(wave);
    devices.clearWaves();
    mixer.mix(sound, kMixFramesPerTick);
    progress.tick(t);
    if (failed || t < video.from || (video.to && t > *video.to)) continue;
    ++filmed;
    if (!writer.addSound(sound, kMixFramesPerTick, &error)) {
      fail(error);
      continue;
    }
    if (!inStretches) {
      if (!pictures.add(run.frame(), &error) || !writer.addPictures(pictures, &error))
        fail(error + " (" + video.path + ")");
    } else if (nextStretch < stretches.size() && t == stretches[nextStretch].to) {
      Stretch& s = makers.wait(nextStretch++);
      if (!s.ok)
        fail(s.error + " (" + video.path + ")");
      else if (!writer.addPictures(s.pictures, &error))
        fail(error);
      s.pictures.close();  // its memory back
    }
  }
  makers.stop();
  progress.done(run.tick());
  if (failed || run.status() != 0) {
    writer.abandon();
    return failed ? 1 : run.status();
  }
  const uint64_t end = run.tick();
  if (end < video.from || (video.to && end < *video.to)) {
    writer.abandon();
    warn("no video " + video.path + ": the run ended at tick " + std::to_string(end) +
         (end < video.from ? ", before --video-from " + std::to_string(video.from)
                           : ", before --video-to " + std::to_string(*video.to)));
    return 1;
  }
  if (!inStretches && (!pictures.finish(&error) || !writer.addPictures(pictures, &error))) {
    warn(error + " (" + video.path + ")");
    writer.abandon();
    return 1;
  }
  if (!writer.finish(&error)) {
    warn(error);
    return 1;
  }
  if (!video.quiet) {
    const double secs = progress.seconds();
    std::fprintf(stderr,
                 "varleto: wrote the video %s: %llu frames (%.1f s of play) in %.1f s, %.1fx "
                 "real time, %.1f MB\n",
                 video.path.c_str(), static_cast<unsigned long long>(filmed), double(filmed) / 60.0,
                 secs, secs > 0 ? double(filmed) / 60.0 / secs : 0.0, double(writer.bytes()) / 1e6);
  }
  return 0;
}

}  // namespace varleto
