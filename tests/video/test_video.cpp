// The video seen from outside: the real program writes the file, Debian's
// ffmpeg decodes it, and every decoded frame is held against the screenshot
// of its tick, every sound against the waves the trace says were started.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/png.h"
#include "frame/surface.h"
#include "frame/wave_mix.h"
#include "tests/support/scratch.h"

namespace varleto {
namespace {

using testing::exists;
using testing::readAll;
using testing::run;
using testing::ScratchDir;

const std::string kSource = VARLETO_SOURCE_DIR;
const std::string kGame14 = kSource + "/docs/replays/window-14-lives.rep";
const std::string kGame2 = kSource + "/docs/replays/window-2-lives.rep";
const std::string kPilot = kSource + "/tests/session/pilot_to_ending.rep";

// The program's exit status, its standard error in *err.
int varletoRun(const ScratchDir& dir, const std::string& args, std::string* err = nullptr) {
  const int status = run(testing::varleto(args, dir / "out.txt", dir / "err.txt"));
  if (err) *err = readAll(dir / "err.txt");
  return status;
}

// The whole standard output of a command.
std::string capture(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Every picture of the video as RGB bytes, in the order they are stored.
std::vector<std::string> decodedFrames(const std::string& video, int scale) {
  const std::string raw = capture("ffmpeg -v error -i '" + video +
                                  "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  const size_t size = size_t(kSurfaceWidth * scale) * size_t(kSurfaceHeight * scale) * 3;
  std::vector<std::string> frames;
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  EXPECT_EQ(raw.size() % size, 0u) << video;
  return frames;
}

// The sound track as interleaved 16-bit stereo at 48 kHz.
std::vector<int16_t> decodedSound(const std::string& video) {
  const std::string raw =
      capture("ffmpeg -v error -i '" + video + "' -map 0:a -f s16le -ac 2 -ar 48000 -");
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// The screenshots of ticks from to to (one run), as RGB bytes at scale.
std::vector<std::string> screenshots(const ScratchDir& dir, const std::string& replay,
                                     uint64_t from, uint64_t to, int scale = 1) {
  std::string args = "--headless --replay '" + replay + "' --ticks " + std::to_string(to);
  for (uint64_t t = from; t <= to; ++t)
    args +=
        " --screenshot " + std::to_string(t) + ":'" + dir / ("shot-" + std::to_string(t)) + ".png'";
  EXPECT_EQ(varletoRun(dir, args), 0) << readAll(dir / "err.txt");
  std::vector<std::string> out;
  for (uint64_t t = from; t <= to; ++t) {
    const std::string png = readAll(dir / ("shot-" + std::to_string(t)) + ".png");
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    EXPECT_TRUE(png::decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &w, &h, &px));
    std::string rgb(size_t(w * scale) * size_t(h * scale) * 3, '\0');
    for (int y = 0; y < h * scale; ++y)
      for (int x = 0; x < w * scale; ++x) {
        const Pixel p = px[size_t(y / scale) * size_t(w) + size_t(x / scale)];
        char* o = &rgb[(size_t(y) * size_t(w * scale) + size_t(x)) * 3];
        o[0] = char(redOf(p));
        o[1] = char(greenOf(p));
        o[2] = char(blueOf(p));
      }
    out.push_back(std::move(rgb));
  }
  return out;
}

double psnr(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string videoArgs(const std::string& replay, const std::string& video, uint64_t from,
                      uint64_t to, int scale = 1) {
  return "--replay '" + replay + "' --video '" + video + "' --video-from " + std::to_string(from) +
         " --video-to " + std::to_string(to) + " --video-scale " + std::to_string(scale) +
         " --quiet";
}

// The lossless file holds every frame exactly as the screenshot of its tick,
// from the first tick asked for to the last, at under a megabyte a second.
TEST(Video, LosslessFramesAreTheScreenshotsOfTheirTicks) {
  struct Case {
    const std::string& replay;
    uint64_t from, to;
  };
  const Case cases[] = {
      {kGame2, 1, 30},        // the first ticks: the title comes in
      {kGame2, 1380, 1410},   // FIM DO JOGO
      {kGame14, 3360, 3380},  // MUITO BEM
      {kGame14, 3460, 3490},  // a ship blown apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replay + " " + std::to_string(c.from) + "-" + std::to_string(c.to));
    ScratchDir dir;
    const std::string video = dir / "game.mkv";
    ASSERT_EQ(varletoRun(dir, videoArgs(c.replay, video, c.from, c.to)), 0)
        << readAll(dir / "err.txt");
    const std::vector<std::string> frames = decodedFrames(video, 1);
    const std::vector<std::string> shots = screenshots(dir, c.replay, c.from, c.to);
    ASSERT_EQ(frames.size(), shots.size());
    std::set<std::string> distinct;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i] == shots[i]) << "frame " << i << " is not tick " << c.from + i;
      distinct.insert(shots[i]);
    }
    // The frames move: a frame one tick off could not pass.
    EXPECT_GT(distinct.size(), frames.size() / 2);
    // The sound lasts as long as the pictures.
    EXPECT_EQ(decodedSound(video).size(), frames.size() * kMixFramesPerTick * 2);
  }
}

TEST(Video, LosslessTakesUnderAMegabyteASecondOfPlay) {
  ScratchDir dir;
  const std::string video = dir / "play.mkv";
  constexpr uint64_t kFrom = 3000, kTo = 3599;  // ten seconds of play
  ASSERT_EQ(varletoRun(dir, videoArgs(kGame14, video, kFrom, kTo)), 0) << readAll(dir / "err.txt");
  const double seconds = double(kTo - kFrom + 1) / 60;
  EXPECT_LE(double(readAll(video).size()) / seconds, 1e6);
  EXPECT_EQ(decodedFrames(video, 1).size(), kTo - kFrom + 1);
}

// The lossy pictures stay within 38 dB of the frames, sampled through the
// stretch, at scales 1 and 2.
TEST(Video, LossyFramesKeepTheirPictures) {
  constexpr uint64_t kFrom = 3000, kTo = 3059;
  for (const char* ext : {"webm", "mp4"}) {
    for (int scale : {1, 2}) {
      SCOPED_TRACE(std::string(ext) + " at scale " + std::to_string(scale));
      ScratchDir dir;
      const std::string video = dir / ("play." + std::string(ext));
      ASSERT_EQ(varletoRun(dir, videoArgs(kGame14, video, kFrom, kTo, scale)), 0)
          << readAll(dir / "err.txt");
      const std::vector<std::string> frames = decodedFrames(video, scale);
      const std::vector<std::string> shots = screenshots(dir, kGame14, kFrom, kTo, scale);
      ASSERT_EQ(frames.size(), shots.size());
      for (size_t i = 0; i < frames.size(); i += (i + 7 < frames.size() ? 7 : 1))
        EXPECT_GE(psnr(frames[i], shots[i]), 38.0) << "frame " << i;
    }
  }
}

// The waves the trace says each tick started, placed at that tick and summed,
// as the sound card would: the sound the video must carry.
std::vector<int16_t> expectedSound(const ScratchDir& dir, const std::string& replay, uint64_t from,
                                   uint64_t to, std::set<int>* waves) {
  const std::string trace = dir / "trace.jsonl";
  EXPECT_EQ(varletoRun(dir, "--headless --replay '" + replay + "' --ticks " + std::to_string(to) +
                                " --trace '" + trace + "'"),
            0);
  std::array<std::vector<int16_t>, kWaves> wave;
  for (int i = 0; i < kWaves; ++i) {
    std::string error;
    EXPECT_TRUE(resampleWave({waveFiles()[size_t(i)].data, waveFiles()[size_t(i)].size},
                             &wave[size_t(i)], &error))
        << error;
  }
  const size_t frames = size_t(to - from + 1) * kMixFramesPerTick;
  std::vector<int32_t> sum(frames * 2, 0);
  std::istringstream lines(readAll(trace));
  for (std::string line; std::getline(lines, line);) {
    const uint64_t tick = std::stoull(line.substr(line.find("\"tick\":") + 7));
    const size_t at = line.find("\"sounds\":[") + 10;
    std::istringstream list(line.substr(at, line.find(']', at) - at));
    for (std::string w; std::getline(list, w, ',');) {
      const int index = std::stoi(w);
      if (tick >= from) waves->insert(index);
      // Where the wave starts, in frames from the video's first.
      const int64_t start = (int64_t(tick) - int64_t(from)) * kMixFramesPerTick;
      const std::vector<int16_t>& s = wave[size_t(index)];
      for (size_t k = 0; k < s.size(); ++k) {
        const int64_t o = start * 2 + int64_t(k);
        if (o >= 0 && size_t(o) < sum.size()) sum[size_t(o)] += s[k];
      }
    }
  }
  std::vector<int16_t> out(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) out[i] = int16_t(std::clamp(sum[i], -32768, 32767));
  return out;
}

// The lag (in frames, within a tick either way) at which the decoded sound
// best matches the expected one.
int bestLag(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = -kMixFramesPerTick; lag <= kMixFramesPerTick; ++lag) {
    double score = 0;
    for (size_t i = 0; i + 1 < want.size(); i += 2) {
      const int64_t j = int64_t(i) + int64_t(lag) * 2;
      if (j >= 0 && size_t(j) < got.size()) score += double(got[size_t(j)]) * double(want[i]);
    }
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

// Each wave starts at its tick: in the lossless file exactly, in the lossy
// ones within a millisecond (48 frames); the track is the same every run;
// the five waves are all heard (a stretch of the pilot's game with a new
// life and a stretch with a ship blown apart).
TEST(Video, EveryWaveStartsAtItsTick) {
  std::set<int> heard;
  struct Case {
    uint64_t from, to;
  };
  for (const Case c : {Case{6060, 6180}, Case{10150, 10190}}) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    ScratchDir dir;
    const std::vector<int16_t> want = expectedSound(dir, kPilot, c.from, c.to, &heard);
    const std::string first = dir / "first.mkv", second = dir / "second.mkv";
    ASSERT_EQ(varletoRun(dir, videoArgs(kPilot, first, c.from, c.to)), 0);
    ASSERT_EQ(varletoRun(dir, videoArgs(kPilot, second, c.from, c.to)), 0);
    const std::vector<int16_t> got = decodedSound(first);
    EXPECT_TRUE(got == want) << "the lossless track is not the waves at their ticks";
    EXPECT_TRUE(decodedSound(second) == got) << "two runs gave two tracks";
    for (const char* ext : {"webm", "mp4"}) {
      const std::string lossy = dir / ("game." + std::string(ext));
      ASSERT_EQ(varletoRun(dir, videoArgs(kPilot, lossy, c.from, c.to)), 0);
      const std::vector<int16_t> track = decodedSound(lossy);
      // As long as the pictures, give or take the codec's last frame (AAC
      // fills its last 1024 frames out).
      EXPECT_NEAR(double(track.size()), double(want.size()), 2.0 * 1024) << ext;
      EXPECT_LE(std::abs(bestLag(track, want)), kMixRate / 1000) << ext;
    }
  }
  EXPECT_EQ(heard, (std::set<int>{0, 1, 2, 3, 4}));
}

// The names in a folder.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// What the command line refuses before anything runs: exit status 2, one
// line that names the option, and no file made.
TEST(Video, TheCommandLineRefusesWhatCannotBeFilmed) {
  struct Case {
    std::string args;
    std::string says;
  };
  const std::string game = "--replay '" + kGame2 + "' ";
  const Case cases[] = {
      {game + "--video @/v.avi", ".webm, .mp4 or .mkv"},
      {game + "--video @/v.webm --video-scale 5", "--video-scale"},
      {game + "--video @/v.webm --video-scale 0", "--video-scale"},
      {game + "--video @/v.webm --video-from 50 --video-to 10", "comes before"},
      {game + "--video @/v.webm --video-to 4274", "after the run's last tick, 4273"},
      {game + "--video @/v.webm --video-from 5000", "after the run's last tick"},
      {game + "--video @/v.webm --ticks 100 --video-to 101", "after the run's last tick, 100"},
      {"--video @/v.webm", "needs a --replay, --stdio or --ticks"},
      {game + "--video @/v.mkv --trace @/v.mkv", "both write"},
      {game + "--video @/v.mkv --screenshot 5:@/./v.mkv", "both write"},
      {game + "--video /nonexistent/folder/v.webm", "/nonexistent/folder"},
      {"--headless --ticks 5 --video-scale 2", "add --video"},
      {"--headless --ticks 5 --quiet", "add --video"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string args = c.args;
    for (size_t at; (at = args.find("@/")) != std::string::npos;) args.replace(at, 1, dir.path());
    std::string err;
    EXPECT_EQ(varletoRun(dir, args, &err), 2) << args;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"err.txt", "out.txt"})) << args;
  }
}

// A run that fails (a replay that drifts) leaves the name as it was and no
// half file beside it.
TEST(Video, AFailedRunLeavesTheNameAsItWas) {
  ScratchDir dir;
  std::string replay = readAll(kGame2);
  const size_t check = replay.find(" check ");
  ASSERT_NE(check, std::string::npos);
  replay.replace(check + 7, 16, "0123456789abcdef");
  testing::writeAll(dir / "drifts.rep", replay);
  testing::writeAll(dir / "kept.mkv", "kept");
  std::string err;
  EXPECT_EQ(
      varletoRun(dir,
                 "--replay '" + dir / "drifts.rep" + "' --video '" + dir / "kept.mkv" + "' --quiet",
                 &err),
      1);
  EXPECT_NE(err.find("drift"), std::string::npos) << err;
  EXPECT_EQ(readAll(dir / "kept.mkv"), "kept");
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"drifts.rep", "err.txt", "kept.mkv", "out.txt"}));
}

// What the lock-step control plays, and what a headless --ticks run plays,
// are filmed too; the progress line says the ticks, and --quiet silences it.
TEST(Video, TheLockStepControlAndAHeadlessRunAreFilmed) {
  ScratchDir dir;
  std::string lines;
  for (int t = 1; t <= 90; ++t) lines += t % 10 < 5 ? "1\n" : "U\n";
  testing::writeAll(dir / "in.txt", lines);
  const std::string stdioVideo = dir / "stdio.mkv";
  ASSERT_EQ(run(std::string("env -u DISPLAY '") + VARLETO_BINARY + "' --stdio --seed 7 --video '" +
                stdioVideo + "' <'" + dir / "in.txt" + "' >/dev/null 2>'" + dir / "err.txt" + "'"),
            0)
      << readAll(dir / "err.txt");
  EXPECT_NE(readAll(dir / "err.txt").find("wrote the video"), std::string::npos);
  EXPECT_EQ(decodedFrames(stdioVideo, 1).size(), 90u);

  const std::string ticksVideo = dir / "ticks.webm";
  std::string err;
  ASSERT_EQ(varletoRun(dir, "--ticks 120 --video '" + ticksVideo + "'", &err), 0) << err;
  EXPECT_NE(err.find("tick 120 of 120"), std::string::npos) << err;
  EXPECT_EQ(decodedFrames(ticksVideo, 1).size(), 120u);
  ASSERT_EQ(varletoRun(dir, "--ticks 30 --video '" + ticksVideo + "' --quiet", &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(decodedFrames(ticksVideo, 1).size(), 30u);
}

}  // namespace
}  // namespace varleto
