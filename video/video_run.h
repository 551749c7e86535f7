// A run filmed: the game played headless from its replay, the lock-step
// control or for --ticks, every tick drawn, each frame in the range asked
// for written to the video with the sound the waves of the game make, mixed
// by the game's own mixer (frame/wave_mix.h). The drift checks of a replay
// are verified over the whole run, inside the range or not; a run that
// fails leaves no video.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame/catalogue.h"
#include "frame/devices.h"
#include "session/cli.h"
#include "session/outputs.h"

namespace varleto {

struct VideoRequest {
  std::string path;
  int scale = 1;
  uint64_t from = 1;           // the first tick filmed
  std::optional<uint64_t> to;  // the last; none: to the run's end
  bool quiet = false;          // no progress on standard error
  int threads = 0;             // the encoders' threads (0: every core)
};

// Makes a text rasteriser of its own for each thread that draws.
using TextMaker = std::function<std::unique_ptr<TextRasterizer>()>;

// Runs the game into the video and returns the exit status (0, or 1 when a
// file cannot be written, the replay drifted or the run ended before the
// range asked for). Where the input is known before the run (a replay, or
// nothing held for --ticks) and so is its last tick, the pictures are made
// in stretches on every core, each by a run of its own that plays the game
// from the start and draws only its stretch; the run that writes the
// outputs, the sound and the checks draws nothing. Under the lock-step
// control the one run draws and its frames are encoded as they come.
int runVideo(const RunConfig& config, const VideoRequest& video, const Catalogue& catalogue,
             const TextMaker& makeText, FileIdentity standardOutput = {});

}  // namespace varleto
