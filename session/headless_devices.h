// Devices with no window and no sound card: input comes from whoever drives
// the run (a test, a replay), waves are recorded in order instead of played,
// and presenting only counts frames. Text is drawn by the rasteriser given.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "frame/devices.h"

namespace varleto {

// Measures every character as points / 2 pixels wide and draws nothing: for
// tests that need no font.
class NullText : public TextRasterizer {
 public:
  int textWidth(std::string_view text, uint8_t points) override {
    return int(text.size()) * (points / 2);
  }
  void drawText(Surface&, int, int, std::string_view, uint8_t, Color) override {}
};

class HeadlessDevices : public Devices {
 public:
  explicit HeadlessDevices(TextRasterizer& text) : text_(text) { waves_.reserve(4096); }

  // What the next input reads return.
  void hold(InputStates states) { held_ = states; }
  void hold(uint8_t bits) { held_.bits = bits; }

  InputStates readInput() override {
    ++reads_;
    return held_;
  }
  void playWave(uint8_t index) override {
    if (waves_.size() < waves_.capacity()) waves_.push_back(index);
  }
  void present(const Surface&) override { ++frames_; }
  TextRasterizer& text() override { return text_; }

  // Waves started since the last clear, in order.
  const std::vector<uint8_t>& waves() const { return waves_; }
  void clearWaves() { waves_.clear(); }
  uint64_t frames() const { return frames_; }
  uint64_t reads() const { return reads_; }

 private:
  TextRasterizer& text_;
  InputStates held_;
  std::vector<uint8_t> waves_;
  uint64_t frames_ = 0;
  uint64_t reads_ = 0;
};

}  // namespace varleto
