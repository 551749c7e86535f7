#include "video/video_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "frame/wave_mix.h"
#include "session/headless_devices.h"
#include "session/program.h"
#include "session/runner.h"
#include "session/screenshot.h"
#include "video/encoder.h"

namespace varleto {

namespace {

using Clock = std::chrono::steady_clock;

// The last tick the run will reach, when the command line tells.
std::optional<uint64_t> lastTickOf(const RunConfig& config, const VideoRequest& video) {
  std::optional<uint64_t> last = config.options.ticks;
  if (config.replay && config.replay->quitTick) {
    const uint64_t q = *config.replay->quitTick - 1;
    last = last ? std::min(*last, q) : q;
  }
  if (video.to) last = last ? std::min(*last, *video.to) : *video.to;
  return last;
}

// The progress line: on a terminal one line redrawn with a bar, at most ten
// times a second; elsewhere a line at every tenth of the way (or every ten
// seconds when the end is not known).
class Progress {
 public:
  Progress(bool quiet, std::optional<uint64_t> last)
      : quiet_(quiet), terminal_(::isatty(2) == 1), last_(last), start_(Clock::now()) {}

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
    std::fprintf(stderr, "%svarleto: video %stick %llu of %s, %.1fx real time%s",
                 redraw ? "\r" : "", bar, static_cast<unsigned long long>(tick), all, speed,
                 redraw ? "\033[K" : "\n");
    std::fflush(stderr);
  }

  bool quiet_;
  bool terminal_;
  std::optional<uint64_t> last_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  uint64_t tenth_ = 0;
};

}  // namespace

int runVideo(const RunConfig& config, const VideoRequest& video, const Catalogue& catalogue,
             TextRasterizer& text, FileIdentity standardOutput) {
  VideoSettings settings;
  settings.format = videoFormatOf(video.path).value_or(VideoFormat::kWebm);
  settings.scale = video.scale;
  settings.threads = video.threads;
  std::string error;
  std::string warning;
  WaveMixer mixer(&warning);
  warn(warning);

  // The video's file first: a run whose video cannot be started touches
  // none of its other outputs.
  VideoEncoder encoder;
  if (!encoder.open(video.path, settings, &error)) {
    warn(error);
    return 1;
  }
  HeadlessDevices devices(text);
  RunOutputs outputs;
  if (!openOutputs(config, &outputs, standardOutput)) {
    encoder.abandon();
    return outputs.failure();
  }
  Run run(devices, catalogue);
  RunSetup setup = setupFor(config, outputs, RunStreams{}, &saveScreenshot);
  setup.shown = true;  // every frame is filmed
  const std::optional<uint64_t> last = lastTickOf(config, video);
  Progress progress(video.quiet, last);
  run.begin(setup);
  int16_t sound[kMixFramesPerTick * kMixChannels];
  uint64_t filmed = 0;
  bool failed = false;
  while (run.step()) {
    const uint64_t t = run.tick();
    for (uint8_t wave : devices.waves()) mixer.start(wave);
    devices.clearWaves();
    mixer.mix(sound, kMixFramesPerTick);
    if (!failed && t >= video.from && (!video.to || t <= *video.to)) {
      if (!encoder.addFrame(run.frame(), &error) ||
          !encoder.addSound(sound, kMixFramesPerTick, &error)) {
        warn(error);
        failed = true;
        encoder.abandon();
      }
      ++filmed;
    }
    progress.tick(t);
  }
  progress.done(run.tick());
  if (failed || run.status() != 0) {
    encoder.abandon();
    return failed ? 1 : run.status();
  }
  const uint64_t end = run.tick();
  if (end < video.from || (video.to && end < *video.to)) {
    encoder.abandon();
    warn("no video " + video.path + ": the run ended at tick " + std::to_string(end) +
         (end < video.from ? ", before --video-from " + std::to_string(video.from)
                           : ", before --video-to " + std::to_string(*video.to)));
    return 1;
  }
  if (!encoder.finish(&error)) {
    warn(error);
    return 1;
  }
  if (!video.quiet) {
    const double secs = progress.seconds();
    std::fprintf(stderr,
                 "varleto: wrote the video %s: %llu frames (%.1f s of play) in %.1f s, %.1fx real "
                 "time, %.1f MB\n",
                 video.path.c_str(), static_cast<unsigned long long>(filmed), double(filmed) / 60.0,
                 secs, secs > 0 ? double(filmed) / 60.0 / secs : 0.0,
                 double(encoder.bytes()) / 1e6);
  }
  return 0;
}

}  // namespace varleto
