// The sound's level shown for a moment after the player changes it: a small
// panel over the frame (a speaker and ten bars, the level's lit; crossed out
// while muted), composed in a buffer of its own from the frame's pixels
// behind it and laid over the frame on its way to the screen, never drawn
// into the game's own surface, as the pause's dimming is. Screenshots and
// traces never see it.
#pragma once

#include <array>
#include <cstdint>

#include "frame/surface.h"
#include "sysfiles/settings_file.h"

namespace varleto {

// How long the level stays on the screen after the last change.
constexpr uint64_t kSoundLevelShownMs = 1500;

// The panel's pixels, in a buffer made once. It sits on the 800 x 600 frame
// at the top right, under the record, where the game shows little.
class SoundLevelPanel {
 public:
  static constexpr int kLeft = 566, kTop = 48, kRight = 786, kBottom = 100;
  static constexpr int kWidth = kRight - kLeft, kHeight = kBottom - kTop;

  // The panel for settings over the frame's pixels behind it.
  void compose(const Surface& frame, const SoundSettings& settings);
  // kWidth x kHeight pixels, row after row, for the frame's rectangle from
  // (kLeft, kTop) to (kRight, kBottom).
  const Pixel* pixels() const { return px_.data(); }

 private:
  // Fills the rectangle, in the frame's coordinates, inside the panel.
  void fill(int left, int top, int right, int bottom, Pixel pixel);

  std::array<Pixel, size_t(kWidth) * kHeight> px_{};
};

}  // namespace varleto
