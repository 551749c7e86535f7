#include "desktop/sound_level.h"

#include <algorithm>

namespace varleto {

namespace {

constexpr Pixel kLit = pixelFromRgb(236, 236, 220);
constexpr Pixel kUnlit = pixelFromRgb(70, 70, 78);
constexpr Pixel kLitMuted = pixelFromRgb(120, 120, 120);
constexpr Pixel kBorder = pixelFromRgb(150, 150, 160);
constexpr Pixel kCross = pixelFromRgb(230, 40, 40);

}  // namespace

void SoundLevelPanel::fill(int left, int top, int right, int bottom, Pixel pixel) {
  const int x0 = std::max(left, kLeft), y0 = std::max(top, kTop);
  const int x1 = std::min(right, kRight), y1 = std::min(bottom, kBottom);
  for (int y = y0; y < y1; ++y) {
    Pixel* row = px_.data() + size_t(y - kTop) * kWidth;
    for (int x = x0; x < x1; ++x) row[x - kLeft] = pixel;
  }
}

void SoundLevelPanel::compose(const Surface& frame, const SoundSettings& settings) {
  // The frame behind the panel at a quarter of its brightness, so that the
  // bars stand out over any part of the game.
  for (int y = kTop; y < kBottom; ++y) {
    const Pixel* from = frame.pixels() + size_t(y) * kSurfaceWidth + kLeft;
    Pixel* to = px_.data() + size_t(y - kTop) * kWidth;
    for (int x = 0; x < kWidth; ++x) to[x] = (from[x] >> 2) & 0x003F3F3Fu;
  }
  // Its border, one pixel wide.
  fill(kLeft, kTop, kRight, kTop + 1, kBorder);
  fill(kLeft, kBottom - 1, kRight, kBottom, kBorder);
  fill(kLeft, kTop + 1, kLeft + 1, kBottom - 1, kBorder);
  fill(kRight - 1, kTop + 1, kRight, kBottom - 1, kBorder);

  // The speaker: a box and its cone, widening to the right.
  const Pixel speaker = settings.muted ? kLitMuted : kLit;
  const int sx = kLeft + 14, mid = (kTop + kBottom) / 2;
  fill(sx, mid - 6, sx + 8, mid + 6, speaker);
  for (int i = 0; i < 12; ++i) fill(sx + 8 + i, mid - 6 - i, sx + 9 + i, mid + 6 + i, speaker);
  if (settings.muted) {
    // Crossed out, three pixels thick.
    for (int i = -14; i <= 14; ++i) {
      fill(sx + 9 + i, mid + i - 1, sx + 12 + i, mid + i + 2, kCross);
      fill(sx + 9 + i, mid - i - 1, sx + 12 + i, mid - i + 2, kCross);
    }
  }

  // Ten bars, rising left to right; the level's lit.
  const int bottom = kBottom - 10;
  for (int i = 0; i < SoundSettings::kMaxVolume; ++i) {
    const int left = kLeft + 50 + i * 16;
    const int top = bottom - 8 - i * 3;
    const bool lit = i < settings.volume;
    fill(left, top, left + 12, bottom, lit ? (settings.muted ? kLitMuted : kLit) : kUnlit);
  }
}

}  // namespace varleto
