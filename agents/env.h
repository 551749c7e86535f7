// One environment: one run of the game (session's Run) with the input states
// of each tick given by the caller, the way --stdio gives them through a
// pipe, and what a program that plays needs from it: the rewards, the state
// as numbers, the frame, and the game so far as a replay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agents/varleto_agents.h"
#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/glyphs.h"
#include "session/runner.h"

namespace varleto::agents {

// The pictures every environment draws from, decoded once for the program.
const Catalogue& sharedCatalogue();
// The glyphs every environment writes its texts with, unpacked once: the
// rasteriser keeps nothing between calls, so threads share it.
AtlasText& sharedText();

// The devices of an environment: input reads return what the caller holds,
// waves and frames go nowhere (the run notes the waves), texts come from the
// embedded glyphs (sharedText).
class HeldDevices : public Devices {
 public:
  void hold(InputStates states) { held_ = states; }
  // Whether the game read the input since the last clear.
  bool read() const { return read_; }
  void clearRead() { read_ = false; }

  InputStates readInput() override {
    read_ = true;
    return held_;
  }
  void playWave(uint8_t) override {}
  void present(const Surface&) override {}
  TextRasterizer& text() override { return sharedText(); }

 private:
  InputStates held_;
  bool read_ = false;
};

// Whether a game in this state may leave play in its next tick, or lose a
// life there where lives count (so that an episode may end there and its
// frame be the one handed out). Each end comes as a count already running
// ends: the game over's, the cleared phase's, the death's.
bool mayEndInNextTick(const TForm1& form, bool lives);

// The frame as a learner takes it: the drawn surface reduced to a size by
// the mean over the area each pixel covers, grey or RGB, the maximum of two
// surfaces first where asked. Tables made once; nothing allocated after.
// The means are exact integers, rounded halves to even, the same on every
// processor whichever way they are summed.
class FrameReducer {
 public:
  // portable: the plain C++ sums even where the processor has wider
  // instructions (for the tests, which compare the two).
  FrameReducer(int kind, uint32_t width, uint32_t height, bool channelsFirst,
               bool portable = false);
  size_t bytes() const { return size_t(width_) * height_ * channels_; }
  // other: null, or the surface of the tick before, maxed with this one.
  void reduce(const Pixel* surface, const Pixel* other, uint8_t* out);

  // Source rows first .. first + count - 1 make output row i: the first
  // with weight wFirst, the last (when count > 1) with wLast, the others
  // with the output's height, in units where a source row is that many and
  // an output row the surface's height.
  struct Band {
    uint32_t first, count, wFirst, wLast;
  };

 private:
  void reduceGreyBlocks(const Pixel* surface, uint8_t* out) const;
  void rgbCopy(const Pixel* surface, const Pixel* other, uint8_t* out) const;
  // The band's weighted sums of each source column (into line_), and their
  // running sums along the row into prefix_, lanes_ values a column.
  void bandSums(const Pixel* surface, const Pixel* other, const Band& band);
  // Output row i from prefix_.
  void outputRow(uint32_t i, uint8_t* out);

  int kind_;
  uint32_t width_, height_, channels_;
  bool channelsFirst_;
  bool vectorised_ = false;
  // Sums a source column: 1 for grey (the three channels'), 4 for RGB (the
  // pixel's bytes in memory order, the fourth unused).
  uint32_t lanes_ = 1;
  // The pixel's byte of red, green and blue.
  uint32_t laneOf_[3] = {0, 1, 2};
  std::vector<Band> bands_;
  // Output column j spans the units of edges j and j + 1 along the row,
  // where source column x spans x * width .. (x + 1) * width: edge k falls
  // in source column q, r units into it. edgeAt_: where column q's running
  // sums start in prefix_ (q x lanes_); edgeInto_: r. A multiple of 8 of
  // them, those past the last zeros.
  std::vector<uint32_t> edgeAt_, edgeInto_;
  // A band's sums (the portable way: of each byte of the pixels) and their
  // running sums, one spare column at each end (prefix_ starts at 0).
  std::vector<uint32_t> line_, prefix_;
  // The inner rows' bytes added (the portable way).
  std::vector<uint16_t> run_;
  // An output row's sums up to each edge, and one channel of its means.
  std::vector<uint32_t> edgeSums_;
  std::vector<uint8_t> means_;
};

class Env {
 public:
  // The options are checked by the caller (checkOptions).
  explicit Env(const varleto_env_options& options);
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The options' faults, one line; empty when they are right.
  static std::string checkOptions(const varleto_env_options& options);

  varleto_status reset(uint32_t seed, int mode, varleto_step_result* result);
  varleto_status step(uint8_t action, varleto_step_result* result);
  varleto_status observe(double* form, double* effects, uint8_t* in_use) const;
  // The observation's frame (the stack), size its bytes.
  varleto_status frame(uint8_t* out, size_t size);
  // The drawn surface in RGB, 800 x 600 x 3.
  varleto_status renderRgb(uint8_t* out, size_t size);
  size_t frameSize() const;
  varleto_status pixels(const uint8_t** out, size_t* rowBytes, int* red, int* green, int* blue);
  varleto_status saveReplay(const char* path);
  size_t sounds(uint8_t* out, size_t capacity) const;

  bool started() const { return run_ && run_->began() && !broken_; }
  bool over() const { return over_; }
  uint32_t seed() const { return seed_; }
  uint64_t tick() const { return run_ ? run_->tick() : 0; }
  const std::string& message() const { return message_; }
  varleto_status fail(varleto_status status, std::string text);
  // The state after the last step, as a step's result (but its reward).
  void describe(varleto_step_result* result) const;
  // The same without allocating where the text fits the room kept for it
  // (out of memory, a message must still be given).
  varleto_status fail(varleto_status status, const char* text);

 private:
  bool tickOnce(bool lastOfStep, varleto_step_result* result);
  varleto_status usable() const;
  // The frame of this step into the stack (when the stack or the maximum
  // needs every step's frame; else frame() reduces on asking).
  void keepFrame(bool first);
  uint8_t playedAction(uint8_t action);

  varleto_env_options options_;
  std::string tracePath_;
  HeldDevices devices_;
  std::unique_ptr<Run> run_;
  std::FILE* trace_ = nullptr;
  // The run's own record, in a file of its own that no folder shows.
  std::FILE* record_ = nullptr;
  uint32_t seed_ = 0;
  int mode_ = VARLETO_RESET_PLAY;
  bool over_ = false;
  bool terminated_ = false;
  // A reset failed half-way: nothing may run until one succeeds.
  bool broken_ = false;
  uint64_t steps_ = 0;
  uint32_t livesBefore_ = 0;
  // The game that ended the episode: its score and phase in its last tick
  // of play (the game clears the score as it goes to the title).
  uint32_t endScore_ = 0;
  uint32_t endPhase_ = 0;
  // The waves of the last step.
  std::vector<uint8_t> sounds_;
  // Sticky actions: the generator (xorshift64*, seeded by reset) and the
  // states the game was given in the tick before.
  uint64_t sticky_ = 0;
  uint8_t lastPlayed_ = 0;
  // The frame: its reducer, the surface of the tick before the last of a
  // step (frame_max; exchanged with the run's before the last tick draws),
  // and the stack of the last frames (a ring).
  std::unique_ptr<FrameReducer> reducer_;
  std::vector<Pixel> before_;
  uint64_t beforeTick_ = 0;
  std::vector<uint8_t> stack_;
  uint32_t stackNewest_ = 0;
  uint64_t reducedTick_ = UINT64_MAX;
  std::string message_;
};

}  // namespace varleto::agents

// The C interface's handle is the environment itself.
struct varleto_env final : varleto::agents::Env {
  using Env::Env;
};
