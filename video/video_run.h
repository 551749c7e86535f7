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
#include "sysfiles/outputs.h"

namespace varleto {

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
// The video is config.options.videoPath's, with its scale, range and quiet.
// threads: the cores to use (0: every core this process may run on, up to
// eight, and fewer at the larger scales, whose encoders take more memory).
int runVideo(const RunConfig& config, const Catalogue& catalogue, const TextMaker& makeText,
             int threads = 0, FileIdentity standardOutput = {});

}  // namespace varleto
