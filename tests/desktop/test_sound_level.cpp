// The sound's level over the frame: composed for its panel only, the frame
// behind it at a quarter of its brightness, as many bars lit as the level,
// crossed out in red while muted.
#include <gtest/gtest.h>

#include "desktop/sound_level.h"

namespace varleto {
namespace {

// A frame of a different pixel at every place, so that a panel composed from
// the wrong place behind it shows.
Pixel background(int x, int y) {
  return pixelFromRgb(uint8_t(x * 7 + y), uint8_t(y * 5 + x / 3), uint8_t(x ^ y));
}

// The frame with the panel laid over it at its place.
void layOver(Surface& s, const SoundLevelPanel& panel) {
  using P = SoundLevelPanel;
  for (int y = 0; y < P::kHeight; ++y) {
    for (int x = 0; x < P::kWidth; ++x)
      s.pixels()[(P::kTop + y) * kSurfaceWidth + P::kLeft + x] = panel.pixels()[y * P::kWidth + x];
  }
}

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
      for (int y = 0; y < kSurfaceHeight; ++y) {
        for (int x = 0; x < kSurfaceWidth; ++x)
          s.pixels()[y * kSurfaceWidth + x] = background(x, y);
      }
      SoundLevelPanel panel;
      panel.compose(s, SoundSettings{volume, muted});
      layOver(s, panel);
      int changedOutside = 0, red = 0, border = 0, dimmed = 0, wrongBehind = 0;
      for (int y = 0; y < kSurfaceHeight; ++y) {
        for (int x = 0; x < kSurfaceWidth; ++x) {
          const Pixel p = s.pixels()[y * kSurfaceWidth + x];
          if (!inPanel(x, y)) {
            changedOutside += p != background(x, y);
            continue;
          }
          red += p == pixelFromRgb(230, 40, 40);
          border += p == pixelFromRgb(150, 150, 160);
          // Inside, every pixel is either drawn (channels above 63) or the
          // frame's own behind it, dimmed.
          if ((p & 0x00C0C0C0u) == 0) {
            const bool behind = p == ((background(x, y) >> 2) & 0x003F3F3Fu);
            dimmed += behind;
            wrongBehind += !behind;
          }
        }
      }
      EXPECT_EQ(changedOutside, 0);
      EXPECT_EQ(red > 0, muted);
      EXPECT_EQ(border, 2 * SoundLevelPanel::kWidth + 2 * (SoundLevelPanel::kHeight - 2));
      EXPECT_EQ(wrongBehind, 0);
      EXPECT_GT(dimmed, SoundLevelPanel::kWidth * SoundLevelPanel::kHeight / 2);
      EXPECT_EQ(litBars(s, muted ? litMuted : lit), volume);
    }
  }
}

}  // namespace
}  // namespace varleto
