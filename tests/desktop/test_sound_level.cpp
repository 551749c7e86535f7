// The sound's level over the frame: drawn inside its panel only, as many
// bars lit as the level, crossed out in red while muted.
#include <gtest/gtest.h>

#include "desktop/sound_level.h"

namespace varleto {
namespace {

constexpr Pixel kBackground = pixelFromRgb(200, 100, 40);

bool inPanel(int x, int y) {
  using P = SoundLevelPanel;
  return x >= P::kLeft && x < P::kRight && y >= P::kTop && y < P::kBottom;
}

// The lit bars: columns of the bar row holding the lit colour, counted by
// runs along the bars' bottom line.
int litBars(const Surface& s, Pixel lit) {
  const int y = SoundLevelPanel::kBottom - 11;
  int bars = 0;
  bool in = false;
  for (int x = SoundLevelPanel::kLeft + 40; x < SoundLevelPanel::kRight; ++x) {
    const bool here = s.pixels()[y * kSurfaceWidth + x] == lit;
    bars += here && !in;
    in = here;
  }
  return bars;
}

TEST(SoundLevel, DrawnInItsPanelWithTheLevelsBarsLit) {
  const Pixel lit = pixelFromRgb(236, 236, 220), litMuted = pixelFromRgb(120, 120, 120);
  for (int volume = 0; volume <= SoundSettings::kMaxVolume; ++volume) {
    for (bool muted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "volume " << volume << (muted ? " muted" : ""));
      Surface s;
      s.fillRect(0, 0, kSurfaceWidth, kSurfaceHeight, kBackground);
      drawSoundLevel(s, SoundSettings{volume, muted});
      int changedOutside = 0, red = 0;
      for (int y = 0; y < kSurfaceHeight; ++y) {
        for (int x = 0; x < kSurfaceWidth; ++x) {
          const Pixel p = s.pixels()[y * kSurfaceWidth + x];
          if (!inPanel(x, y)) changedOutside += p != kBackground;
          red += p == pixelFromRgb(230, 40, 40);
        }
      }
      EXPECT_EQ(changedOutside, 0);
      EXPECT_EQ(red > 0, muted);
      EXPECT_EQ(litBars(s, muted ? litMuted : lit), volume);
    }
  }
}

}  // namespace
}  // namespace varleto
