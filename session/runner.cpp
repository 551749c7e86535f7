#include "session/runner.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string_view>

#include "formats/replay.h"
#include "game/form.h"
#include "sysfiles/outputs.h"

namespace varleto {

RunDevices::RunDevices(Devices& inner, InputSource source, const Replay* replay)
    : inner_(inner), source_(source), replay_(replay) {}

void RunDevices::beginTick(uint64_t tick) {
  tick_ = tick;
  read_ = false;
  soundCount_ = 0;
}

InputStates RunDevices::readInput() {
  if (read_) return tickStates_;
  switch (source_) {
    case InputSource::kDevices:
      tickStates_ = inner_.readInput();
      break;
    case InputSource::kReplay:
      tickStates_ = replay_->statesAt(tick_);
      break;
    case InputSource::kStdio:
      tickStates_ = held_;
      break;
  }
  read_ = true;
  return tickStates_;
}

void RunDevices::playWave(uint8_t index) {
  if (soundCount_ < sounds_.size()) sounds_[soundCount_++] = index;
  inner_.playWave(index);
}

LineRead readLine(std::FILE* in, char (&buf)[kMaxLineLength + 1], size_t* length) {
  size_t n = 0;
  while (true) {
    int c = std::getc(in);
    if (c == EOF) {
      if (std::ferror(in)) return LineRead::kError;
      *length = n;
      return n == 0 ? LineRead::kEnd : LineRead::kLine;
    }
    if (c == '\n') {
      *length = n;
      return LineRead::kLine;
    }
    if (n == kMaxLineLength) return LineRead::kTooLong;
    buf[n++] = char(c);
  }
}

namespace {

// Writes text to f, and flushes it when asked: 0, or the errno of the call
// that failed, read where it fails (EIO when the C library gave none).
int writeText(std::FILE* f, std::string_view text, bool flush) {
  errno = 0;
  bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int why = errno;
  if (flush && std::fflush(f) != 0) {
    ok = false;
    if (why == 0) why = errno;
  }
  if (ok && !std::ferror(f)) return 0;
  return why ? why : EIO;
}

}  // namespace

InputSource inputSource(const RunConfig& config) {
  if (config.options.stdio) return InputSource::kStdio;
  return config.replay ? InputSource::kReplay : InputSource::kDevices;
}

RunSetup setupForReplay(const Replay& replay, std::string name) {
  RunSetup s;
  s.seed = replay.seed;
  s.startRecord = replay.record;
  s.source = InputSource::kReplay;
  s.replay = &replay;
  s.replayName = std::move(name);
  return s;
}

RunSetup setupForGame(const RunConfig& config) {
  RunSetup s;
  s.seed = config.seed;
  s.startRecord = config.startRecord;
  s.source = inputSource(config);
  s.replay = config.replay ? &*config.replay : nullptr;
  return s;
}

RunSetup setupFor(const RunConfig& config, RunOutputs& outputs, const RunStreams& streams,
                  ScreenshotFn screenshot) {
  const Options& o = config.options;
  RunSetup s = setupForGame(config);
  s.replayName = o.replayPath;
  s.in = streams.in;
  s.ticks = o.ticks;
  s.record = outputs.record();
  s.recordName = o.recordPath;
  s.trace = outputs.trace();
  s.traceName = o.tracePath;
  s.traceOut = (o.stdio || o.tracePath == "-") ? streams.out : nullptr;
  s.lockStep = o.stdio;
  s.screenshots = o.screenshots;
  s.screenshot = screenshot;
  s.outputs = &outputs;
  s.err = streams.err;
  return s;
}

Run::Run(Devices& devices, const Catalogue& catalogue) : devices_(devices), catalogue_(catalogue) {}

Run::~Run() = default;

void Run::begin(const RunSetup& setup) {
  setup_ = setup;
  if (setup_.source != InputSource::kReplay) setup_.replay = nullptr;
  // A replay or the lock-step control neither reads nor keeps the record.
  if (setup_.source != InputSource::kDevices) setup_.keeper = nullptr;
  runDevices_ = std::make_unique<RunDevices>(devices_, setup_.source, setup_.replay);
  // One surface for every run this object begins (the server's verifier
  // begins one per submission), black again at each begin. A run that drew
  // no tick left it black: refilling its 1.9 MB at every begin would cost a
  // run without frames (a learning environment resetting all the time) more
  // than many of its ticks, and push the rest of its memory out of the cache.
  if (surface_) {
    if (drawnSinceBlack_)
      std::fill(surface_->pixels(), surface_->pixels() + kSurfaceWidth * kSurfaceHeight,
                pixelFromRgb(0, 0, 0));
    surface_->setDrawing(true);
  } else {
    surface_ = std::make_unique<Surface>();
  }
  drawnSinceBlack_ = false;
  form_ = std::make_unique<TForm1>(*runDevices_, catalogue_, *surface_);
  recorder_ = setup_.record ? std::make_unique<ReplayWriter>(setup_.record) : nullptr;
  state_ = {};
  if (setup_.replay && setup_.replay->quitTick) state_.quitTick = *setup_.replay->quitTick;
  state_.kept = setup_.startRecord;

  if (recorder_) recorder_->start(setup_.seed, programName(), setup_.startRecord);
  form_->FormCreate(setup_.seed);
  // A record kept from earlier runs (or a replay's) replaces the first one.
  form_->recorde = setup_.startRecord;
  // What the trace line of the last tick said of the input (before the
  // first tick: the states the game starts with).
  state_.lastInput = form_->estados;
}

std::span<const uint8_t> Run::sounds() const {
  return runDevices_ ? runDevices_->sounds() : std::span<const uint8_t>();
}

uint64_t Run::hashNow() const {
  return stateHash(*form_, state_.tick, state_.lastInput, runDevices_->sounds());
}

void Run::fail(int status, const std::string& text) {
  if (state_.status == 0 || (state_.status != 1 && status == 1)) state_.status = status;
  if (state_.message.empty()) state_.message = text;
  if (setup_.err) std::fprintf(setup_.err, "varleto: %s\n", text.c_str());
}

void Run::keepRecord() {
  if (setup_.keeper && form_->recorde > state_.kept && setup_.keeper->save(form_->recorde))
    state_.kept = form_->recorde;
}

// The replay's checks of the state after the tick that just ran.
bool Run::verifyChecks(uint64_t next) {
  const Replay* replay = setup_.replay;
  for (; replay && state_.nextCheck < replay->checks.size() &&
         replay->checks[state_.nextCheck].tick <= next;
       ++state_.nextCheck) {
    const ReplayCheck& c = replay->checks[state_.nextCheck];
    if (c.tick < next) continue;  // before the first tick ran
    const uint64_t h = hashNow();
    if (h == c.hash) continue;
    char got[17], want[17];
    std::snprintf(got, sizeof got, "%016" PRIx64, h);
    std::snprintf(want, sizeof want, "%016" PRIx64, c.hash);
    // The program's name is text from the file: shown quoted, so that no
    // control character in it reaches the terminal.
    fail(1, setup_.replayName + ":" + std::to_string(c.line) + ": drift before tick " +
                std::to_string(next) + ": the state after tick " + std::to_string(state_.tick) +
                " hashes to " + got + ", the record says " + want + " (recorded by " +
                (replay->recordedBy.empty() ? "an unnamed program" : quoted(replay->recordedBy)) +
                ", played by " + std::string(programName()) +
                "); this build does not play the record as it was recorded");
    return false;
  }
  return true;
}

// The lock-step line before tick next; false when the run ends instead.
bool Run::readLockStep(uint64_t next) {
  char line[kMaxLineLength + 1];
  size_t length = 0;
  errno = 0;
  const LineRead got = readLine(setup_.in, line, &length);
  const int why = errno;  // the failed read's, before another call changes it
  if (got == LineRead::kEnd) return false;
  if (got == LineRead::kError) {
    fail(1, "cannot read standard input before tick " + std::to_string(next) + ": " +
                std::strerror(why ? why : EIO));
    return false;
  }
  if (got == LineRead::kTooLong) {
    fail(2, "standard input, before tick " + std::to_string(next) + ": line longer than " +
                std::to_string(kMaxLineLength) + " characters (send STATES or quit)");
    return false;
  }
  InputStates states;
  bool quit = false;
  std::string error;
  if (!parseControlLine(std::string_view(line, length), &states, &quit, &error)) {
    fail(2, "standard input, before tick " + std::to_string(next) + ": " + error);
    return false;
  }
  if (quit) return false;
  runDevices_->hold(states);
  return true;
}

void Run::tickOnce(uint64_t next) {
  runDevices_->beginTick(next);
  // The pixels are drawn only when someone will see them: every state, sound
  // and hash is the same either way.
  bool drawn = setup_.shown || (setup_.drawnFrom && next >= setup_.drawnFrom);
  for (const ScreenshotRequest& s : setup_.screenshots) drawn = drawn || s.tick == next;
  surface_->setDrawing(drawn);
  drawnSinceBlack_ = drawnSinceBlack_ || drawn;
  const bool playing = form_->modo == kJogo;
  // A game's score and phase in its last tick of play: the game clears the
  // score in the tick it returns to the title.
  const uint32_t pontos = form_->pontos;
  const uint8_t fase = form_->fase;
  form_->DXTimer1Timer();
  state_.tick = next;
  state_.justFinished = playing && form_->modo != kJogo;
  if (state_.justFinished) {
    state_.finished = FinishedGame{pontos, fase, form_->modo == kFim, state_.tick};
    if (state_.finished.ending) state_.endingReached = true;
    if (state_.finishedGames++ == 0 || state_.finished.pontos > state_.best.pontos)
      state_.best = state_.finished;
    // The game is over, or it reached the ending: a new record is kept now.
    keepRecord();
  }
  const InputStates input =
      runDevices_->readThisTick() ? runDevices_->tickStates() : form_->estados;
  state_.lastInput = input;
}

// The record, the trace line and the screenshots of the tick that just ran;
// false after a failure.
bool Run::writeOutputs() {
  if (recorder_) {
    if (runDevices_->readThisTick()) recorder_->states(state_.tick, runDevices_->tickStates());
    if (state_.tick % kCheckEvery == 0) recorder_->check(state_.tick + 1, hashNow());
  }
  // The line is made only when it goes somewhere.
  std::string_view text;
  if (setup_.trace || setup_.traceOut)
    text = formatter_.format(*form_, state_.tick, state_.lastInput, runDevices_->sounds());
  if (setup_.trace) {
    if (const int why = writeText(setup_.trace, text, false)) {
      fail(1, "cannot write the trace " + setup_.traceName + " after tick " +
                  std::to_string(state_.tick) + ": " + std::strerror(why) +
                  "; the file is incomplete");
      return false;
    }
  }
  if (setup_.traceOut) {
    if (const int why = writeText(setup_.traceOut, text, setup_.lockStep)) {
      if (readerGone(why)) {
        // Nobody reads on: the run ends quietly, as Linux's SIGPIPE ends it.
        if (state_.status == 0) state_.status = kReaderGoneStatus;
        return false;
      }
      fail(1, "cannot write the trace to standard output after tick " +
                  std::to_string(state_.tick) + ": " + std::strerror(why));
      return false;
    }
  }
  if (recorder_ && !recorder_->ok()) {
    state_.recordFailed = true;
    fail(1, "cannot write the record " + setup_.recordName + " after tick " +
                std::to_string(state_.tick) + ": " + std::strerror(recorder_->error()) +
                "; the file is incomplete");
    return false;
  }
  for (const ScreenshotRequest& s : setup_.screenshots) {
    if (s.tick != state_.tick) continue;
    std::string error;
    if (!setup_.screenshot || !setup_.screenshot(*surface_, s.path, &error)) {
      // The writer's message names the file and the cause.
      fail(1, (setup_.screenshot ? error
                                 : "cannot write the screenshot " + s.path + ": no PNG writer") +
                  " (after tick " + std::to_string(state_.tick) + ")");
      return false;
    }
  }
  return true;
}

bool Run::step() {
  if (state_.ended || !form_) return false;
  state_.justFinished = false;
  const uint64_t next = state_.tick + 1;
  const bool due =
      (setup_.ticks && next > *setup_.ticks) || (state_.quitTick && next >= state_.quitTick);
  if (!verifyChecks(next) || due || (setup_.lockStep && !readLockStep(next))) {
    end();
    return false;
  }
  tickOnce(next);
  if (!writeOutputs()) {
    end();
    return false;
  }
  return true;
}

void Run::finishRecord(ReplayWriter& writer) const {
  if (state_.tick % kCheckEvery != 0 || state_.tick == 0) writer.check(state_.tick + 1, hashNow());
  writer.quit(state_.tick + 1);
}

void Run::end() {
  if (state_.ended || !form_) return;
  state_.ended = true;
  state_.justFinished = false;
  // However the run ended, the record ends where it did, with its check and
  // quit lines, so that it replays on its own.
  if (recorder_ && !state_.recordFailed) {
    finishRecord(*recorder_);
    if (!recorder_->ok()) {
      state_.recordFailed = true;
      fail(1, "cannot write the record " + setup_.recordName + " after tick " +
                  std::to_string(state_.tick) + ": " + std::strerror(recorder_->error()) +
                  "; the file is incomplete");
    }
  }
  keepRecord();

  // A screenshot asked for and never taken is a failure: the picture the
  // caller waits for is not there.
  for (const ScreenshotRequest& s : setup_.screenshots) {
    if (s.tick > state_.tick && state_.status == 0) {
      fail(1, "no screenshot " + s.path + ": the run ended at tick " + std::to_string(state_.tick) +
                  ", before tick " + std::to_string(s.tick));
    }
  }

  // A failure already reported during the run is not reported twice.
  std::string error;
  if (setup_.outputs && !setup_.outputs->close(&error) && state_.status != 1) fail(1, error);
  if (setup_.traceOut && !setup_.lockStep && state_.status != 1 &&
      state_.status != kReaderGoneStatus) {
    if (const int why = writeText(setup_.traceOut, {}, true)) {
      if (!readerGone(why)) {
        fail(1, std::string("cannot write the trace to standard output: ") + std::strerror(why));
      } else if (state_.status == 0) {
        state_.status = kReaderGoneStatus;
      }
    }
  }
}

int runGame(const RunConfig& config, RunOutputs& outputs, Devices& devices, WindowControl* window,
            const Catalogue& catalogue, ScreenshotFn screenshot, const RunStreams& streams,
            RecordKeeper* keeper) {
  Run run(devices, catalogue);
  RunSetup setup = setupFor(config, outputs, streams, screenshot);
  setup.keeper = keeper;
  setup.shown = window != nullptr;
  run.begin(setup);
  while (!run.ended()) {
    // Escape or the window closed, also while it waited for the focus.
    if (window &&
        (!window->pollEvents() || (!window->focusedAndUnpaused() && !window->waitForFocus()))) {
      run.end();
      break;
    }
    run.step();
  }
  return run.status();
}

}  // namespace varleto
