// The run: the game on whatever devices the entry picked, with input from
// the devices, a replay or the lock-step control, and the outputs asked for
// (record, trace, screenshots), one tick at a time. No SDL here: the window
// is reached through WindowControl and screenshots through a plain
// function.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/replay.h"
#include "formats/trace.h"
#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/surface.h"
#include "session/cli.h"
#include "sysfiles/kept_number.h"
#include "sysfiles/outputs.h"

namespace varleto {

class TForm1;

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
  // Whether ticks may run: the window has the focus and the game is not
  // paused.
  virtual bool focusedAndUnpaused() const = 0;
  // Blocks until focused again; false when the program must end meanwhile.
  virtual bool waitForFocus() = 0;
};

// Writes a frame as a PNG; false on failure, with *error set to one line that
// names the file and the cause.
using ScreenshotFn = bool (*)(const Surface& surface, const std::string& path, std::string* error);

struct RunStreams {
  std::FILE* in = stdin;    // lock-step input
  std::FILE* out = stdout;  // lock-step output and --trace -
  std::FILE* err = stderr;  // messages
};

// A record writes a check line after every kCheckEvery ticks, and one at
// the end.
constexpr uint64_t kCheckEvery = 600;

// What a run is given when it begins. Every file and name stays the
// caller's and must outlive the run.
struct RunSetup {
  uint32_t seed = 0;
  // The record the game starts from: the replay's `record R`, or the one
  // kept by earlier runs.
  uint32_t startRecord = kStartRecord;
  InputSource source = InputSource::kDevices;
  // kReplay: the states of each tick, and the drift checks verified.
  const Replay* replay = nullptr;
  std::string replayName;  // the replay's file, in messages
  // kStdio: one line of STATES or quit before each tick.
  std::FILE* in = nullptr;
  // The run ends after this tick.
  std::optional<uint64_t> ticks;
  // Where the record of the input goes (none when null).
  std::FILE* record = nullptr;
  std::string recordName;
  // Trace lines: to the trace file, and to standard output (for --trace -
  // or the lock-step control, flushed after each line in lock-step).
  std::FILE* trace = nullptr;
  std::string traceName;
  std::FILE* traceOut = nullptr;
  bool lockStep = false;
  // Screenshots, and who writes them.
  std::vector<ScreenshotRequest> screenshots;
  ScreenshotFn screenshot = nullptr;
  // Someone looks at every frame (a window, the page): every tick draws.
  // Otherwise a tick draws only when a screenshot is taken after it.
  bool shown = false;
  // Every tick from this one on draws (0: none but the above).
  uint64_t drawnFrom = 0;
  // Handed the record when a game ends with a new one, and at the end; only
  // for input from the devices.
  RecordKeeper* keeper = nullptr;
  // The files of the command line, closed at the end (may be null).
  RunOutputs* outputs = nullptr;
  // Messages are also written here, one line each, "varleto: " first.
  std::FILE* err = nullptr;
};

// The setup of a run that plays a replay (name: its file, in messages),
// from the replay's seed and start record; nothing else set.
RunSetup setupForReplay(const Replay& replay, std::string name);

// The game a checked command line plays: its seed, start record, input and
// replay; no outputs.
RunSetup setupForGame(const RunConfig& config);

// The setup of a run from the checked command line and its open outputs.
RunSetup setupFor(const RunConfig& config, RunOutputs& outputs, const RunStreams& streams,
                  ScreenshotFn screenshot);

// A game that left play in a tick: over, or the ending reached.
struct FinishedGame {
  uint32_t pontos = 0;  // in its last tick of play
  uint8_t fase = 0;     // of that tick
  bool ending = false;  // it left play for the ending
  uint64_t tick = 0;    // the first tick outside play
};

// One run of the program: the game from start-up to its end, one tick at a
// time. Every entry drives the game through it: begin, then step until it
// says the run has ended (or end it, for Escape or a closed window), and ask
// it what there is to show. A tick is: the checks a replay has for the state
// before it, the run's end if one is due (--ticks, quit, the end of the
// lock-step input), the lock-step line, the game's tick (drawn only when
// someone will see the frame), the record's line and check, the trace line,
// the screenshots after it. Nothing is allocated once begun, but by the
// screenshots' writer.
class Run {
 public:
  Run(Devices& devices, const Catalogue& catalogue);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Starts the program anew: a new game from setup.seed.
  void begin(const RunSetup& setup);
  // One tick; false when the run has ended instead (before or after it).
  bool step();
  // Ends the run now (Escape, the window closed): the record ends with its
  // check and quit lines, the record is kept, the outputs closed. Nothing
  // when ended already.
  void end();

  bool began() const { return form_ != nullptr; }
  bool ended() const { return state_.ended; }
  // The exit status: 0 so far or for a normal end, 1 for a failure (an
  // output that could not be written, a replay that drifted, a screenshot
  // never taken), 2 for a bad lock-step line.
  int status() const { return state_.status; }
  // The first failure, one line without the program's name; empty if none.
  const std::string& message() const { return state_.message; }

  // The last tick that ran (0 before the first).
  uint64_t tick() const { return state_.tick; }
  const Surface& frame() const { return *surface_; }
  // Whether the ticks that follow draw, as setup.shown says at begin: an
  // environment draws only the ticks whose frames it hands out. The states,
  // sounds and hashes are the same either way.
  void setShown(bool shown) { setup_.shown = shown; }
  // The surface's pixels exchanged with these (the surface's size): the
  // frame just drawn kept without copying it, while the next tick draws
  // over the others. Every tick covers the whole surface before it draws.
  void swapPixels(std::vector<Pixel>& other) { surface_->swapPixels(other); }
  const TForm1& form() const { return *form_; }
  // Waves started in the last tick, in order.
  std::span<const uint8_t> sounds() const;
  // The game that left play in the last tick, if one did.
  const FinishedGame* finished() const { return state_.justFinished ? &state_.finished : nullptr; }
  // How many games have left play in this run, and the best of them
  // (higher pontos; on a tie the earlier): the one a score counts. Null
  // while none has.
  uint32_t finishedGames() const { return state_.finishedGames; }
  const FinishedGame* best() const { return state_.finishedGames ? &state_.best : nullptr; }
  // Whether the ending was reached in this run.
  bool endingReached() const { return state_.endingReached; }
  // The last lines of a record of the run so far, as end() writes them: the
  // check after the last tick (unless one was just written) and quit.
  void finishRecord(ReplayWriter& writer) const;

 private:
  bool verifyChecks(uint64_t next);
  bool readLockStep(uint64_t next);
  void tickOnce(uint64_t next);
  bool writeOutputs();
  void fail(int status, const std::string& text);
  void keepRecord();
  uint64_t hashNow() const;

  Devices& devices_;
  const Catalogue& catalogue_;
  RunSetup setup_;
  TraceFormatter formatter_;
  std::unique_ptr<RunDevices> runDevices_;
  std::unique_ptr<Surface> surface_;
  // Whether a tick has drawn on the surface since it was last all black.
  bool drawnSinceBlack_ = false;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ReplayWriter> recorder_;
  // What one run has come to; begin starts it anew, all at once. Nothing in
  // it allocates (the message only when a run fails).
  struct State {
    uint64_t tick = 0;             // the last tick that ran
    uint64_t quitTick = 0;         // the replay's quit, 0 when it has none
    size_t nextCheck = 0;          // the replay's first check not yet reached
    InputStates lastInput;         // what the last trace line said of the input
    uint32_t kept = kStartRecord;  // the record the keeper last kept
    bool recordFailed = false;     // a write of the record failed (said once)
    bool ended = false;
    int status = 0;
    std::string message;
    FinishedGame finished;  // the game that left play in the last tick
    bool justFinished = false;
    uint32_t finishedGames = 0;
    FinishedGame best;
    bool endingReached = false;
  };
  State state_;
};

// Runs the game until it ends and returns the exit status, the way the
// desktop and the headless programs do: window is null for a headless run
// (else its events, Escape and focus are asked before every tick);
// screenshot may be null when none is asked for. The game starts from
// config.startRecord; keeper, if given, keeps the record of a game played
// from the devices.
int runGame(const RunConfig& config, RunOutputs& outputs, Devices& devices, WindowControl* window,
            const Catalogue& catalogue, ScreenshotFn screenshot, const RunStreams& streams,
            RecordKeeper* keeper = nullptr);

// Reads one line of at most kMaxLineLength characters into buf (without
// its line end). kTooLong leaves the rest of the line unread.
enum class LineRead { kLine, kEnd, kTooLong, kError };
LineRead readLine(std::FILE* in, char (&buf)[kMaxLineLength + 1], size_t* length);

}  // namespace varleto
