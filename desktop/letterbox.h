// The frame in a window of any size: the largest whole scale that fits,
// centred on black, and the frame blown up into a 32-bit picture by whole
// pixels. Plain arithmetic, apart from SDL.
#pragma once

#include <cstdint>

namespace varleto {

// The largest whole scale at which the frame fits into w x h pixels; 0
// when even 800 x 600 does not fit.
int fitScale(int w, int h);

// Where the frame goes in a window of w x h pixels: the largest whole
// scale that fits (at least 1), centred (x, y may be negative when the
// window is smaller than the frame), black around it.
struct Layout {
  int scale, x, y;
  bool operator==(const Layout&) const = default;
};
Layout letterbox(int w, int h);

// Copies the 800 x 600 frame (0x00RRGGBB pixels) into a 32-bit picture of
// w x h pixels (pitch bytes a row) at the layout, each pixel a
// scale x scale block: every frame row is widened once and that row copied
// scale - 1 times more; no division per pixel. What falls outside the
// picture is cut off; the rest of the picture is left as it is.
void blowUp(const uint32_t* frame, uint8_t* pixels, int pitch, int w, int h, const Layout& layout);

// The same for a part of the frame: the width x height pixels (row after row)
// of its rectangle at (left, top), blown up where that rectangle lands.
struct FramePart {
  const uint32_t* pixels;
  int left, top, width, height;
};
void blowUp(const FramePart& part, uint8_t* pixels, int pitch, int w, int h, const Layout& layout);

}  // namespace varleto
