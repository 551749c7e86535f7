// What the game asks of the machine it runs on: the input read, playing a
// wave, presenting a finished frame and drawing text. The desktop's SDL
// devices and the session's headless devices implement it.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/surface.h"

namespace varleto {

// The eight input states the game reads, one bit each.
struct InputStates {
  enum : uint8_t {
    kUp = 1u << 0,
    kDown = 1u << 1,
    kLeft = 1u << 2,
    kRight = 1u << 3,
    kButton1 = 1u << 4,
    kButton2 = 1u << 5,
    kButton3 = 1u << 6,
    kButton4 = 1u << 7,
  };
  uint8_t bits = 0;

  bool up() const { return bits & kUp; }
  bool down() const { return bits & kDown; }
  bool left() const { return bits & kLeft; }
  bool right() const { return bits & kRight; }
  bool button1() const { return bits & kButton1; }
  bool button2() const { return bits & kButton2; }
  bool button3() const { return bits & kButton3; }
  bool button4() const { return bits & kButton4; }
  bool operator==(const InputStates&) const = default;
};

// Rasterises text in the game font. Sizes are points at 96 dpi.
class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  // Width in pixels of the text as drawText would draw it.
  virtual int textWidth(std::string_view text, uint8_t points) = 0;
  // Draws the text with its cell's top-left corner at (x, y); color is a
  // game colour (red in the low byte). Must not allocate for sizes the game
  // uses (18, 20, 25, 30, 40, 60) once warmed up. Draws nothing while the
  // surface's drawing is off (Surface::setDrawing); measuring is the same
  // either way.
  virtual void drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                        Color color) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // The input read: refreshes and returns the state set as held now.
  virtual InputStates readInput() = 0;
  // Starts wave i of the wave list once; never waits.
  virtual void playWave(uint8_t index) = 0;
  // Shows the finished frame (the flip).
  virtual void present(const Surface& surface) = 0;
  virtual TextRasterizer& text() = 0;
};

}  // namespace varleto
