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
  // kind: VARLETO_FRAMES_RGB or _GREY; 0 for the environment's own.
  varleto_status frame(uint8_t* out, size_t size, int kind = 0);
  size_t frameSize() const;
  varleto_status pixels(const uint8_t** out, size_t* rowBytes, int* red, int* green, int* blue);
  varleto_status saveReplay(const char* path);
  size_t sounds(uint8_t* out, size_t capacity) const;

  bool started() const { return run_ && run_->began(); }
  bool over() const { return over_; }
  uint32_t seed() const { return seed_; }
  uint64_t tick() const { return run_ ? run_->tick() : 0; }
  const std::string& message() const { return message_; }
  varleto_status fail(varleto_status status, std::string text);

 private:
  bool tickOnce(uint8_t action, varleto_step_result* result);
  void describe(varleto_step_result* result) const;
  uint64_t hashNow() const;

  varleto_env_options options_;
  std::string tracePath_;
  HeldDevices devices_;
  std::unique_ptr<Run> run_;
  std::FILE* trace_ = nullptr;
  uint32_t seed_ = 0;
  int mode_ = VARLETO_RESET_PLAY;
  bool over_ = false;
  bool terminated_ = false;
  // The game that ended the episode: its score and phase in its last tick
  // of play (the game clears the score as it goes to the title).
  uint32_t endScore_ = 0;
  uint32_t endPhase_ = 0;
  // The waves of the last step.
  std::vector<uint8_t> sounds_;
  // The replay so far: the states whenever the set the game read changed,
  // and the check hashes after every kCheckEvery ticks.
  std::vector<ReplayEntry> entries_;
  std::vector<ReplayCheck> checks_;
  std::string message_;
};

}  // namespace varleto::agents

// The C interface's handle is the environment itself.
struct varleto_env final : varleto::agents::Env {
  using Env::Env;
};
