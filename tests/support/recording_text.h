// The tests' font: it draws nothing but writes down every text it is asked to
// draw (place, colour, size), and measures each character as points / 2
// pixels, or charWidth pixels when a test sets it, unless the test has fixed
// the width of a given text. With it, a game on the headless devices for
// tests that look at which texts a tick drew.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "game/form.h"
#include "session/headless_devices.h"
#include "tests/support/game_fixture.h"

namespace varleto::testing {

struct DrawnText {
  int x = 0;
  int y = 0;
  std::string text;
  int points = 0;
  Color color;
  bool operator==(const DrawnText&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DrawnText& d) {
  return os << "\"" << d.text << "\" at (" << d.x << ", " << d.y << ") size " << d.points
            << " colour 0x" << std::hex << d.color.value << std::dec;
}

class RecordingText : public TextRasterizer {
 public:
  int textWidth(std::string_view text, uint8_t points) override {
    ++measures;
    auto it = widths.find(std::string(text));
    if (it != widths.end()) return it->second;
    return int(text.size()) * (charWidth > 0 ? charWidth : points / 2);
  }
  void drawText(Surface&, int x, int y, std::string_view text, uint8_t points,
                Color color) override {
    drawn.push_back({x, y, std::string(text), points, color});
  }

  // The coloured copies (the last of each three) whose text is s.
  std::vector<DrawnText> coloured(std::string_view s) const {
    std::vector<DrawnText> out;
    for (const DrawnText& d : drawn)
      if (d.text == s && d.color != rgb(0, 0, 0)) out.push_back(d);
    return out;
  }
  // The coloured copy of the last text s drawn, or nullptr.
  const DrawnText* shown(std::string_view s) const {
    const DrawnText* found = nullptr;
    for (const DrawnText& d : drawn)
      if (d.text == s && d.color != rgb(0, 0, 0)) found = &d;
    return found;
  }
  bool has(std::string_view s) const {
    for (const DrawnText& d : drawn)
      if (d.text == s) return true;
    return false;
  }

  RecordingText() { drawn.reserve(1024); }
  void clear() { drawn.clear(); }

  int charWidth = 0;                  // 0: points / 2
  std::map<std::string, int> widths;  // measured widths fixed by the test
  std::vector<DrawnText> drawn;
  int measures = 0;
};

// The three drawings of one shadowed text whose coloured copy starts at
// (x, y): black at +1, +1, black at +2, +2, then the colour on top.
inline std::vector<DrawnText> shadowed(int x, int y, std::string text, int points, Color color) {
  return {{x + 1, y + 1, text, points, rgb(0, 0, 0)},
          {x + 2, y + 2, text, points, rgb(0, 0, 0)},
          {x, y, text, points, color}};
}

// A game whose text rasteriser writes down what each tick drew.
using TextGame = BasicGame<RecordingText>;

}  // namespace varleto::testing
