// The run loop: the game on whatever devices the entry picked, with input
// from the devices, a replay or the lock-step control, and the outputs the
// command line asked for (record, trace, screenshots). No SDL here: the
// window is reached through WindowControl and screenshots through a plain
// function.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/surface.h"
#include "session/cli.h"
#include "session/replay.h"
#include "session/trace.h"

namespace varleto {

// Where the input reads of a run take their states from.
enum class InputSource { kDevices, kReplay, kStdio };
// The lock-step control when asked for, else the replay if there is one,
// else the devices.
InputSource inputSource(const RunConfig& config);

// The devices the game sees during a run. Input reads take their states from
// the source (the real devices, the replay, or what the runner holds for the
// lock-step control); everything else goes to the real devices. All reads
// within one tick return the same set, so a record of a run replays it
// exactly. Waves started are noted per tick for the trace.
class RunDevices : public Devices {
 public:
  RunDevices(Devices& inner, InputSource source, const Replay* replay);

  // Called before each tick.
  void beginTick(uint64_t tick);
  // The states the reads of the coming ticks return (lock-step control).
  void hold(InputStates states) { held_ = states; }

  InputStates readInput() override;
  void playWave(uint8_t index) override;
  void present(const Surface& surface) override { inner_.present(surface); }
  TextRasterizer& text() override { return inner_.text(); }

  // Whether the game read the input in this tick, and what the reads got.
  bool readThisTick() const { return read_; }
  InputStates tickStates() const { return tickStates_; }
  // Waves started during this tick, in order (at most kMaxSounds).
  std::span<const uint8_t> sounds() const { return {sounds_.data(), soundCount_}; }

 private:
  Devices& inner_;
  InputSource source_;
  const Replay* replay_;
  uint64_t tick_ = 0;
  InputStates held_;
  bool read_ = false;
  InputStates tickStates_;
  std::array<uint8_t, TraceFormatter::kMaxSounds> sounds_{};
  size_t soundCount_ = 0;
};

// The window's side of a run: events, Escape and focus.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // False when the program must end (Escape, the window closed).
  virtual bool pollEvents() = 0;
  virtual bool focused() const = 0;
  // Blocks until focused again; false when the program must end meanwhile.
  virtual bool waitForFocus() = 0;
};

// Where a game played from the devices keeps its record between runs.
class RecordKeeper {
 public:
  virtual ~RecordKeeper() = default;
  // Keeps the record; false when it could not be kept (the keeper has said
  // why), and the run asks again at its next chance.
  virtual bool save(uint32_t record) = 0;
};

// Writes a frame as a PNG; false on failure, with *error set to one line that
// names the file and the cause.
using ScreenshotFn = bool (*)(const Surface& surface, const std::string& path, std::string* error);

struct RunStreams {
  std::FILE* in = stdin;    // lock-step input
  std::FILE* out = stdout;  // lock-step output and --trace -
  std::FILE* err = stderr;  // messages
};

// The output files of a run, opened after every check has passed.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  ~RunOutputs();

  // Creates (truncates) the record and trace files the options name. On
  // failure *error is one line and failure() the exit status: 1 when the
  // system refused a file, 2 when two outputs (or an output and the replay)
  // turn out to be one file.
  bool open(const Options& options, std::string* error);
  int failure() const { return failure_; }
  std::FILE* record() const { return record_; }
  std::FILE* trace() const { return trace_; }
  // Flushes and closes both; false with *error naming the first failure.
  bool close(std::string* error);

 private:
  std::FILE* record_ = nullptr;
  std::FILE* trace_ = nullptr;
  std::string recordPath_;
  std::string tracePath_;
  int failure_ = 0;
};

// A record writes a check line after every kCheckEvery ticks, and one at
// the end.
constexpr uint64_t kCheckEvery = 600;

// Runs the game until it ends and returns the exit status: 0 for a normal
// end, 2 for a bad lock-step line, 1 for an output that could not be
// written or a replay whose check does not match (the game drifted). window
// is null for a headless run; screenshot may be null when none is asked for.
// The game starts from config.startRecord. keeper, if given, is handed the
// record whenever a game ends (a game over, or the ending reached) with a
// record above the last one kept, and when the run ends; it is used only
// when the input comes from the devices.
int runGame(const RunConfig& config, RunOutputs& outputs, Devices& devices, WindowControl* window,
            const Catalogue& catalogue, ScreenshotFn screenshot, const RunStreams& streams,
            RecordKeeper* keeper = nullptr);

// Reads one line of at most kMaxLineLength characters into buf (without
// its line end). kTooLong leaves the rest of the line unread.
enum class LineRead { kLine, kEnd, kTooLong, kError };
LineRead readLine(std::FILE* in, char (&buf)[kMaxLineLength + 1], size_t* length);

}  // namespace varleto
