// The frame surface: our own 800 x 600 software canvas that every frame is
// composed on. Pictures, single pixels, text glyphs and the four shapes are
// drawn here, so a frame is the same on every machine and a screenshot is a
// copy of this buffer.
//
// Pixels are 32-bit words whose byte order is the build's (PixelOrder below).
// Game colours (red in the low byte) are a type of their own, turned into
// surface pixels with pixelFromColor(): one is never taken for the other.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varleto {

constexpr int kSurfaceWidth = 800;
constexpr int kSurfaceHeight = 600;

// A surface pixel: red, green and blue in the bytes PixelOrder gives, the
// fourth byte kOpaque's.
using Pixel = uint32_t;

// Where each channel of a surface pixel lies, chosen once for the build so
// that every routine below works on either order. The desktop's and the
// tests' surface is 0x00RRGGBB (what SDL's XRGB8888 texture takes as it is).
// The browser's canvas wants the bytes R, G, B, 255 in memory: there the
// surface is 0xFFBBGGRR, every pixel of it opaque, and the page's canvas
// reads the surface's own memory with nothing converted.
struct PixelOrder {
#ifdef __EMSCRIPTEN__
  static constexpr int kRed = 0, kGreen = 8, kBlue = 16;
  static constexpr uint32_t kOpaque = 0xFF000000u;
#else
  static constexpr int kRed = 16, kGreen = 8, kBlue = 0;
  static constexpr uint32_t kOpaque = 0;
#endif
  // The three colour bytes of a pixel.
  static constexpr uint32_t kColourBits = 0x00FFFFFFu;
};

constexpr Pixel pixelFromRgb(uint8_t r, uint8_t g, uint8_t b) {
  return PixelOrder::kOpaque | uint32_t(r) << PixelOrder::kRed | uint32_t(g) << PixelOrder::kGreen |
         uint32_t(b) << PixelOrder::kBlue;
}
constexpr uint8_t redOf(Pixel p) {
  return uint8_t(p >> PixelOrder::kRed);
}
constexpr uint8_t greenOf(Pixel p) {
  return uint8_t(p >> PixelOrder::kGreen);
}
constexpr uint8_t blueOf(Pixel p) {
  return uint8_t(p >> PixelOrder::kBlue);
}

// The transparent colour of every drawn picture, as a surface pixel: white.
constexpr Pixel kTransparentPixel = pixelFromRgb(255, 255, 255);

// A game colour: red in the low byte, then green, then blue.
struct Color {
  uint32_t value = 0;
  bool operator==(const Color&) const = default;
};

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
  return Color{uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16)};
}

constexpr Pixel pixelFromColor(Color color) {
  const uint32_t c = color.value;
  return pixelFromRgb(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
}

// One decoded picture of a catalogue list. A picture with size 0 x 0 draws
// nothing.
struct Picture {
  int w = 0;
  int h = 0;
  bool transparent = true;  // white pixels are left undrawn
  std::vector<Pixel> px;    // w * h pixels, row by row
};

class Surface {
 public:
  Surface();

  // Whether drawing changes pixels (on from the start). A run that needs no
  // frame at a tick (no window, no page, no screenshot) turns it off for
  // that tick: every drawing operation below, text included, then returns
  // at once and leaves the pixels as they were. Nothing else a tick does
  // depends on it: the game draws into the surface and never reads it back,
  // so its state, sounds and random draws are the same either way. Each
  // tick starts by covering the whole surface with the background tiles, so
  // a frame drawn after any number of undrawn ticks is the frame a run
  // drawing every tick has at that tick.
  void setDrawing(bool on) { drawing_ = on; }
  bool drawing() const { return drawing_; }

  Pixel* pixels() { return px_.data(); }
  // The pixels exchanged with other's, which must be as many.
  void swapPixels(std::vector<Pixel>& other) {
    assert(other.size() == px_.size());
    px_.swap(other);
  }
  const Pixel* pixels() const { return px_.data(); }
  Pixel at(int x, int y) const { return px_[size_t(y) * kSurfaceWidth + x]; }

  // Whole picture with its top-left corner at (x, y), clipped.
  void draw(const Picture& pic, int x, int y) {
    if (drawing_) drawPicture(pic, x, y);
  }

  // The picture drawn cols x rows times, column by column: the same pixels
  // as draw(pic, x + c * stepX, y + r * stepY) for each c < cols and, within
  // each c, each r < rows. An opaque picture exactly the size of the step
  // (the background's tiles) is laid a screen row at a time and the rows
  // copied down, in a few long copies instead of one short one for each
  // row of each tile.
  void drawGrid(const Picture& pic, int x, int y, int stepX, int stepY, int cols, int rows) {
    if (drawing_) drawTiles(pic, x, y, stepX, stepY, cols, rows);
  }

  // Picture scaled into left <= x < right, top <= y < bottom, clipped.
  // Nothing is drawn when right <= left or bottom <= top.
  void stretchDraw(const Picture& pic, int left, int top, int right, int bottom);

  // Picture scaled to w x h, turned about (cx * w, cy * h), which lands on
  // (x, y). Only the low 8 bits of angle count: 256 units a full turn,
  // growing clockwise on screen. Nothing is drawn when w or h is 0 (or
  // negative). Nearest-pixel sampling; at angle 0 and the picture's own size
  // this is exactly draw(pic, x - floor(cx * w), y - floor(cy * h)), so with
  // centre (0.5, 0.5) an odd-sized sprite's middle pixel lands on (x, y).
  void drawRotate(const Picture& pic, int x, int y, int w, int h, double cx, double cy, int angle) {
    if (drawing_) drawRotated(pic, x, y, w, h, cx, cy, angle);
  }

  // Single pixel, clipped. The value is a surface pixel.
  void setPixel(int x, int y, Pixel pixel) {
    if (drawing_ && x >= 0 && y >= 0 && x < kSurfaceWidth && y < kSurfaceHeight)
      px_[size_t(y) * kSurfaceWidth + x] = pixel;
  }

  // Rectangles use exclusive right and bottom edges. Values are surface
  // pixels.
  void fillRect(int left, int top, int right, int bottom, Pixel pixel);
  // One-pixel border along the inside; nothing for an empty or inverted
  // rectangle.
  void frameRect(int left, int top, int right, int bottom, Pixel pixel);
  // Rounded rectangle: outline in pen, inside in brush; each corner is a
  // quarter ellipse cornerW x cornerH.
  void roundRect(int left, int top, int right, int bottom, int cornerW, int cornerH, Pixel pen,
                 Pixel brush);
  // The ellipse inscribed in the rectangle: outline in pen, inside in brush.
  // For both, corners given the wrong way round are put in order first.
  void ellipse(int left, int top, int right, int bottom, Pixel pen, Pixel brush);

  // Blends a coverage mask (0 = nothing, 255 = full) in one colour, clipped.
  // Used for text glyphs.
  void blendMask(const uint8_t* mask, int maskW, int maskH, int pitch, int x, int y, Pixel pixel);

 private:
  // The drawing of draw and drawRotate. The switch is tested inline there,
  // as a tick makes a few hundred of these calls.
  void drawPicture(const Picture& pic, int x, int y);
  void drawRotated(const Picture& pic, int x, int y, int w, int h, double cx, double cy, int angle);
  void drawTiles(const Picture& pic, int x, int y, int stepX, int stepY, int cols, int rows);

  std::vector<Pixel> px_;
  bool drawing_ = true;
};

}  // namespace varleto
