// The frame in a window of any size, without a window: the letterbox layout
// and the whole-pixel blow-up into a framebuffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "desktop/letterbox.h"
#include "frame/surface.h"

namespace varleto {
namespace {

// The scale is the smaller of the two whole quotients, and the space left over is split evenly.
// For 1920x1080, 1920 / 800 gives 2 but 1080 / 600 gives 1, so the scale is 1 and the offsets are
// 1120 / 2 = 560 and 480 / 2 = 240.
TEST(FrameInTheWindow, LargestWholeScaleCentredOnBlack) {
  struct Case {
    int w, h;
    // 0 where not even one-to-one fits; the layout's scale is still 1 then.
    int fits;
    Layout layout;
  };
  const Case cases[] = {
      {800, 600, 1, {1, 0, 0}},
      {1600, 1200, 2, {2, 0, 0}},
      {1920, 1200, 2, {2, 160, 0}},
      {1920, 1080, 1, {1, 560, 240}},
      {1280, 1024, 1, {1, 240, 212}},
      {2400, 1800, 3, {3, 0, 0}},
      {3840, 2160, 3, {3, 720, 180}},
      {7680, 4320, 7, {7, 1040, 60}},
      {1599, 1199, 1, {1, 399, 299}},
      {799, 600, 0, {1, 0, 0}},  // smaller than the frame: cut, centred
      {640, 480, 0, {1, -80, -60}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitScale(c.w, c.h), c.fits) << c.w << "x" << c.h;
    const Layout l = letterbox(c.w, c.h);
    EXPECT_EQ(l.scale, c.layout.scale) << c.w << "x" << c.h;
    EXPECT_EQ(l.x, c.layout.x) << c.w << "x" << c.h;
    EXPECT_EQ(l.y, c.layout.y) << c.w << "x" << c.h;
  }
}

// Rebuilds every expected window pixel by mapping it back to a frame pixel. The layouts are
// written out, so this check does not depend on letterbox().
TEST(FrameInTheWindow, BlowUpMakesEachPixelAWholeBlockAndTouchesNothingElse) {
  std::vector<uint32_t> frame(size_t(kSurfaceWidth) * kSurfaceHeight);
  uint32_t seed = 12345;
  // The shift leaves the top byte zero, so no frame pixel can equal kUntouched.
  for (uint32_t& p : frame) p = (seed = seed * 1103515245u + 12345u) >> 8;
  struct Case {
    int w, h;
    Layout layout;
  };
  const Case cases[] = {
      {800, 600, {1, 0, 0}},    {1920, 1200, {2, 160, 0}}, {2400, 1800, {3, 0, 0}},
      {3300, 2400, {4, 50, 0}}, {640, 480, {1, -80, -60}}, {1000, 700, {1, 100, 50}},
  };
  // The whole frame, and parts of it: one inside, and at the corners, which
  // a picture smaller than the frame cuts off.
  struct Part {
    int left, top, width, height;
  };
  // At 640x480 only frame columns 80 to 719 and rows 60 to 539 show, so the 120x90 part keeps just
  // columns 80 to 119 and rows 60 to 89.
  const Part parts[] = {{0, 0, kSurfaceWidth, kSurfaceHeight},
                        {566, 48, 220, 52},
                        {0, 0, 120, 90},
                        {700, 530, 100, 70}};
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  for (const Case& c : cases) {
    for (const Part& part : parts) {
      std::vector<uint32_t> own;  // the part's pixels, row after row
      for (int y = part.top; y < part.top + part.height; ++y) {
        const auto row = frame.begin() + ptrdiff_t(y) * kSurfaceWidth + part.left;
        own.insert(own.end(), row, row + part.width);
      }
      const int pitch = c.w * 4 + 12;  // rows wider than the picture, as SDL may make them
      std::vector<uint8_t> pixels(size_t(pitch) * size_t(c.h));
      auto at = [&](int x, int y) {
        uint32_t v;
        // Copied out because the buffer is bytes, not uint32_t objects.
        std::memcpy(&v, &pixels[size_t(y) * size_t(pitch) + size_t(x) * 4], 4);
        return v;
      };
      for (size_t i = 0; i + 4 <= pixels.size(); i += 4) std::memcpy(&pixels[i], &kUntouched, 4);
      if (part.width == kSurfaceWidth) {
        blowUp(frame.data(), pixels.data(), pitch, c.w, c.h, c.layout);
      } else {
        blowUp(FramePart{own.data(), part.left, part.top, part.width, part.height}, pixels.data(),
               pitch, c.w, c.h, c.layout);
      }
      const int s = c.layout.scale;
      int wrong = 0;
      for (int y = 0; y < c.h && wrong < 5; ++y) {
        for (int x = 0; x < c.w && wrong < 5; ++x) {
          const int fx = x - c.layout.x, fy = y - c.layout.y;
          // Division rounds toward zero, so a negative offset needs its own -1. At scale 2 and x
          // offset 160, window x 159 gives fx = -1, and -1 / 2 would be column 0; x 163 gives 3 /
          // 2 = column 1.
          const int px = fx >= 0 ? fx / s : -1, py = fy >= 0 ? fy / s : -1;
          const bool inside = px >= part.left && py >= part.top && px < part.left + part.width &&
                              py < part.top + part.height;
          const uint32_t expected =
              inside ? frame[size_t(py) * kSurfaceWidth + size_t(px)] : kUntouched;
          // Both loops stop at five wrong pixels, so one bad blow-up does not flood the log.
          if (at(x, y) != expected) {
            ++wrong;
            ADD_FAILURE() << c.w << "x" << c.h << " scale " << s << ", part at (" << part.left
                          << ", " << part.top << "): pixel (" << x << ", " << y << ")";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace varleto
