// The sound's level shown for a moment after the player changes it: a small
// panel over the frame (a speaker and ten bars, the level's lit; crossed out
// while muted), drawn into a copy of the frame on its way to the screen,
// never into the game's own surface, as the pause's dimming is. Screenshots
// and traces never see it.
#pragma once

#include <cstdint>

#include "frame/surface.h"
#include "sysfiles/settings_file.h"

namespace varleto {

// How long the level stays on the screen after the last change.
constexpr uint64_t kSoundLevelShownMs = 1500;

// Where the panel sits on the 800 x 600 frame: at the top right, under the
// record, where the game shows little.
struct SoundLevelPanel {
  static constexpr int kLeft = 566, kTop = 48, kRight = 786, kBottom = 100;
};

// Draws the panel for settings onto frame (a copy of the game's frame).
void drawSoundLevel(Surface& frame, const SoundSettings& settings);

}  // namespace varleto
