// The frame in the window: letterbox layout and whole-pixel blow-up.
#include "desktop/letterbox.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/surface.h"

namespace varleto {

// Whole division drops the remainder on each axis and the tighter axis decides: 1920 x 1080 gives
// min(2, 1) = 1.
int fitScale(int w, int h) {
  return std::min(w / kSurfaceWidth, h / kSurfaceHeight);
}

Layout letterbox(int w, int h) {
  // At least 1, because blowUp divides by the scale.
  const int scale = std::max(1, fitScale(w, h));
  // A 640 x 480 window gets scale 1 at (-80, -60), so blowUp crops evenly on both sides.
  return {scale, (w - kSurfaceWidth * scale) / 2, (h - kSurfaceHeight * scale) / 2};
}

void blowUp(const uint32_t* frame, uint8_t* pixels, int pitch, int w, int h, const Layout& layout) {
  blowUp(FramePart{frame, 0, 0, kSurfaceWidth, kSurfaceHeight}, pixels, pitch, w, h, layout);
}

void blowUp(const FramePart& part, uint8_t* pixels, int pitch, int w, int h, const Layout& layout) {
  const int s = layout.scale;
  // The part's columns and rows (in the frame's coordinates) that land
  // inside the picture.
  const int x0 = std::max(part.left, (-layout.x + s - 1) / s);
  // Rounds down, so a block that would cross the right edge is left out whole; at x = -80 and w =
  // 640, columns 80 to 719 remain.
  const int x1 = std::min(part.left + part.width, (w - layout.x) / s);
  const int y0 = std::max(part.top, (-layout.y + s - 1) / s);
  const int y1 = std::min(part.top + part.height, (h - layout.y) / s);
  // Also keeps a negative width from turning into a huge size_t below.
  if (x0 >= x1 || y0 >= y1) return;
  const size_t rowBytes = size_t(x1 - x0) * size_t(s) * sizeof(uint32_t);
  for (int y = y0; y < y1; ++y) {
    // The part's rows are packed part.width apart, so frame coordinates are rebased to its corner.
    const uint32_t* src =
        part.pixels + size_t(y - part.top) * size_t(part.width) + (x0 - part.left);
    uint8_t* first = pixels + ptrdiff_t(layout.y + y * s) * pitch +
                     ptrdiff_t(layout.x + x0 * s) * ptrdiff_t(sizeof(uint32_t));
    uint32_t* dst = reinterpret_cast<uint32_t*>(first);
    const int n = x1 - x0;
    switch (s) {
      case 1:
        std::memcpy(dst, src, rowBytes);
        break;
      case 2:
        // Two pixels a store.
        for (int x = 0; x < n; ++x, dst += 2) {
          // The multiplication repeats the pixel in both halves, 0x00112233 becoming
          // 0x0011223300112233, so byte order does not matter.
          const uint64_t pair = src[x] * 0x100000001ull;
          std::memcpy(dst, &pair, sizeof pair);
        }
        break;
      case 3:
        for (int x = 0; x < n; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
        break;
      default:
        for (int x = 0; x < n; ++x) {
          const uint32_t p = src[x];
          for (int k = 0; k < s; ++k) *dst++ = p;
        }
        break;
    }
    // Copies only rowBytes, leaving the margins and any pitch padding untouched.
    for (int k = 1; k < s; ++k) std::memcpy(first + ptrdiff_t(k) * pitch, first, rowBytes);
  }
}

}  // namespace varleto
