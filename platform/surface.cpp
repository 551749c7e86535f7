/*
 * Keeps the frame as one zero-filled array, row after row, which setPixel writes.
 */
#include "platform/surface.h"

namespace varleto {

Surface::Surface() : px_(size_t(kSurfaceWidth) * kSurfaceHeight, 0) {}

void Surface::draw(const Picture&, int, int) {}
void Surface::stretchDraw(const Picture&, int, int, int, int) {}
void Surface::drawRotate(const Picture&, int, int, int, int, double, double, int) {}
void Surface::setPixel(int x, int y, uint32_t pixel) {
  // Points outside are dropped: an x past the right edge would land in the next row. (3, 2) goes
  // to index 2 * kSurfaceWidth + 3.
  if (x >= 0 && y >= 0 && x < kSurfaceWidth && y < kSurfaceHeight)
    px_[size_t(y) * kSurfaceWidth + x] = pixel;
}
void Surface::fillRect(int, int, int, int, uint32_t) {}
void Surface::frameRect(int, int, int, int, uint32_t) {}
void Surface::roundRect(int, int, int, int, int, int, uint32_t, uint32_t) {}
void Surface::ellipse(int, int, int, int, uint32_t, uint32_t) {}
void Surface::blendMask(const uint8_t*, int, int, int, int, int, uint32_t) {}

}  // namespace varleto
