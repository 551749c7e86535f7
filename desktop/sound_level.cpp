#include "desktop/sound_level.h"

namespace varleto {

namespace {

constexpr Pixel kLit = pixelFromRgb(236, 236, 220);
constexpr Pixel kUnlit = pixelFromRgb(70, 70, 78);
constexpr Pixel kLitMuted = pixelFromRgb(120, 120, 120);
constexpr Pixel kBorder = pixelFromRgb(150, 150, 160);
constexpr Pixel kCross = pixelFromRgb(230, 40, 40);

}  // namespace

void drawSoundLevel(Surface& frame, const SoundSettings& settings) {
  using P = SoundLevelPanel;
  // The frame behind the panel at a quarter of its brightness, so that the
  // bars stand out over any part of the game.
  Pixel* px = frame.pixels();
  for (int y = P::kTop; y < P::kBottom; ++y) {
    for (int x = P::kLeft; x < P::kRight; ++x) {
      Pixel& p = px[y * kSurfaceWidth + x];
      p = (p >> 2) & 0x003F3F3Fu;
    }
  }
  frame.frameRect(P::kLeft, P::kTop, P::kRight, P::kBottom, kBorder);

  // The speaker: a box and its cone, widening to the right.
  const Pixel speaker = settings.muted ? kLitMuted : kLit;
  const int sx = P::kLeft + 14, mid = (P::kTop + P::kBottom) / 2;
  frame.fillRect(sx, mid - 6, sx + 8, mid + 6, speaker);
  for (int i = 0; i < 12; ++i)
    frame.fillRect(sx + 8 + i, mid - 6 - i, sx + 9 + i, mid + 6 + i, speaker);
  if (settings.muted) {
    // Crossed out, three pixels thick.
    for (int i = -14; i <= 14; ++i) {
      frame.fillRect(sx + 9 + i, mid + i - 1, sx + 12 + i, mid + i + 2, kCross);
      frame.fillRect(sx + 9 + i, mid - i - 1, sx + 12 + i, mid - i + 2, kCross);
    }
  }

  // Ten bars, rising left to right; the level's lit.
  const int bottom = P::kBottom - 10;
  for (int i = 0; i < SoundSettings::kMaxVolume; ++i) {
    const int left = P::kLeft + 50 + i * 16;
    const int top = bottom - 8 - i * 3;
    const bool lit = i < settings.volume;
    frame.fillRect(left, top, left + 12, bottom,
                   lit ? (settings.muted ? kLitMuted : kLit) : kUnlit);
  }
}

}  // namespace varleto
