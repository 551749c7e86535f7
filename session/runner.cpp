#include "session/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "game/form.h"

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

RunOutputs::~RunOutputs() {
  if (record_) std::fclose(record_);
  if (trace_) std::fclose(trace_);
}

namespace {

std::FILE* openOutput(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error =
        "cannot create " + path + ": " + std::strerror(errno) + "; choose another file or folder";
    return nullptr;
  }
  // Large blocks: a trace line can be tens of kilobytes.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

bool closeOutput(std::FILE** f, const std::string& path, const char* what, std::string* error) {
  if (!*f) return true;
  bool ok = std::fflush(*f) == 0 && !std::ferror(*f);
  int saved = errno;
  ok = std::fclose(*f) == 0 && ok;
  if (!ok && saved == 0) saved = errno;
  *f = nullptr;
  if (!ok && error->empty()) {
    *error = std::string("cannot write ") + what + " " + path + ": " +
             std::strerror(saved ? saved : EIO) + "; the file is incomplete";
  }
  return ok;
}

}  // namespace

bool RunOutputs::open(const Options& options, std::string* error) {
  failure_ = 1;
  if (!options.recordPath.empty()) {
    recordPath_ = options.recordPath;
    if (!(record_ = openOutput(recordPath_, error))) return false;
  }
  if (!options.tracePath.empty() && options.tracePath != "-") {
    tracePath_ = options.tracePath;
    if (!(trace_ = openOutput(tracePath_, error))) return false;
  }
  // The command line was checked by name; the files now open are checked by
  // identity, so that no spelling or link the names hid makes two outputs,
  // or an output and the replay, one file.
  struct stat rs, ts, ps;
  const bool haveRecord = record_ && ::fstat(fileno(record_), &rs) == 0;
  const bool haveTrace = trace_ && ::fstat(fileno(trace_), &ts) == 0;
  auto same = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  if (haveRecord && haveTrace && same(rs, ts)) {
    *error = "--record " + recordPath_ + " and --trace " + tracePath_ +
             " are one file; give each its own file";
    failure_ = 2;
    return false;
  }
  // The trace on standard output, redirected by the shell into the record.
  struct stat os;
  if (haveRecord && S_ISREG(rs.st_mode) && (options.tracePath == "-" || options.stdio) &&
      ::fstat(STDOUT_FILENO, &os) == 0 && same(rs, os)) {
    *error = "--record " + recordPath_ +
             " is also standard output, where the trace goes; give the record its own file";
    failure_ = 2;
    return false;
  }
  if (!options.replayPath.empty() && ::stat(options.replayPath.c_str(), &ps) == 0) {
    const bool hit = (haveRecord && same(rs, ps)) || (haveTrace && same(ts, ps));
    if (hit) {
      *error = "--replay " + options.replayPath +
               " is also an output of this run; write to another file";
      failure_ = 2;
      return false;
    }
  }
  failure_ = 0;
  return true;
}

bool RunOutputs::close(std::string* error) {
  error->clear();
  bool ok = closeOutput(&record_, recordPath_, "the record", error);
  ok = closeOutput(&trace_, tracePath_, "the trace", error) && ok;
  return ok;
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

InputSource inputSource(const RunConfig& config) {
  if (config.options.stdio) return InputSource::kStdio;
  return config.replay ? InputSource::kReplay : InputSource::kDevices;
}

int runGame(const RunConfig& config, RunOutputs& outputs, Devices& devices, WindowControl* window,
            const Catalogue& catalogue, ScreenshotFn screenshot, const RunStreams& streams,
            RecordKeeper* keeper) {
  const Options& o = config.options;
  const Replay* replay = config.replay ? &*config.replay : nullptr;
  const InputSource source = inputSource(config);

  RunDevices run(devices, source, replay);
  auto surface = std::make_unique<Surface>();
  auto form = std::make_unique<TForm1>(run, catalogue, *surface);
  TraceFormatter formatter;
  ReplayWriter recorder(outputs.record() ? outputs.record() : stdout);
  const bool recording = outputs.record() != nullptr;

  // Where trace lines go: the trace file, and standard output for --trace -
  // or the lock-step control (once, when both ask for it).
  std::FILE* traceFile = outputs.trace();
  std::FILE* traceOut = (o.stdio || o.tracePath == "-") ? streams.out : nullptr;

  auto message = [&](const std::string& text) {
    std::fprintf(streams.err, "varleto: %s\n", text.c_str());
  };

  if (recording) recorder.start(config.seed, programName(), config.startRecord);
  form->FormCreate(config.seed);
  // A record kept from earlier runs (or a replay's) replaces the first one.
  form->recorde = config.startRecord;
  if (source != InputSource::kDevices) keeper = nullptr;
  uint32_t kept = config.startRecord;
  auto keepRecord = [&] {
    if (keeper && form->recorde > kept && keeper->save(form->recorde)) kept = form->recorde;
  };

  int status = 0;
  std::string error;
  char line[kMaxLineLength + 1];
  uint64_t tick = 0;  // the last tick that ran
  const uint64_t quitTick = replay && replay->quitTick ? *replay->quitTick : 0;
  // What the trace line of the last tick said of the input (before the
  // first tick: the states the game starts with).
  InputStates lastInput = form->estados;
  auto hashNow = [&] { return stateHash(*form, tick, lastInput, run.sounds()); };
  size_t nextCheck = 0;  // the replay's first check not yet reached

  while (true) {
    const uint64_t next = tick + 1;
    // The replay's checks of the state after the tick that just ran.
    for (; replay && nextCheck < replay->checks.size() && replay->checks[nextCheck].tick <= next;
         ++nextCheck) {
      const ReplayCheck& c = replay->checks[nextCheck];
      if (c.tick < next) continue;  // before the first tick ran
      const uint64_t h = hashNow();
      if (h == c.hash) continue;
      char got[17], want[17];
      std::snprintf(got, sizeof got, "%016" PRIx64, h);
      std::snprintf(want, sizeof want, "%016" PRIx64, c.hash);
      message(o.replayPath + ":" + std::to_string(c.line) + ": drift before tick " +
              std::to_string(next) + ": the state after tick " + std::to_string(tick) +
              " hashes to " + got + ", the record says " + want + " (recorded by " +
              (replay->recordedBy.empty() ? "an unnamed program" : replay->recordedBy) +
              ", played by " + std::string(programName()) +
              "); this build does not play the record as it was recorded");
      status = 1;
      break;
    }
    if (status) break;
    if (o.ticks && next > *o.ticks) break;
    if (quitTick && next >= quitTick) break;
    if (window) {
      if (!window->pollEvents()) break;
      if (!window->focused() && !window->waitForFocus()) break;
    }
    if (o.stdio) {
      size_t length = 0;
      LineRead got = readLine(streams.in, line, &length);
      if (got == LineRead::kEnd) break;
      if (got == LineRead::kError) {
        message("cannot read standard input before tick " + std::to_string(next) + ": " +
                std::strerror(errno));
        status = 1;
        break;
      }
      if (got == LineRead::kTooLong) {
        message("standard input, before tick " + std::to_string(next) + ": line longer than " +
                std::to_string(kMaxLineLength) + " characters (send STATES or quit)");
        status = 2;
        break;
      }
      InputStates states;
      bool quit = false;
      if (!parseControlLine(std::string_view(line, length), &states, &quit, &error)) {
        message("standard input, before tick " + std::to_string(next) + ": " + error);
        status = 2;
        break;
      }
      if (quit) break;
      run.hold(states);
    }

    run.beginTick(next);
    const bool playing = form->modo == kJogo;
    form->DXTimer1Timer();
    tick = next;
    // The game is over, or it reached the ending: a new record is kept now.
    if (playing && form->modo != kJogo) keepRecord();

    if (recording && run.readThisTick()) recorder.states(tick, run.tickStates());

    InputStates input = run.readThisTick() ? run.tickStates() : form->estados;
    lastInput = input;
    if (recording && tick % kCheckEvery == 0) recorder.check(tick + 1, hashNow());
    // The line is made only when it goes somewhere.
    std::string_view text;
    if (traceFile || traceOut) text = formatter.format(*form, tick, input, run.sounds());
    if (traceFile) {
      std::fwrite(text.data(), 1, text.size(), traceFile);
      if (std::ferror(traceFile)) {
        message("cannot write the trace " + o.tracePath + " after tick " + std::to_string(tick) +
                ": " + std::strerror(errno) + "; the file is incomplete");
        status = 1;
        break;
      }
    }
    if (traceOut) {
      std::fwrite(text.data(), 1, text.size(), traceOut);
      if (o.stdio) std::fflush(traceOut);
      if (std::ferror(traceOut)) {
        message("cannot write the trace to standard output after tick " + std::to_string(tick) +
                ": " + std::strerror(errno));
        status = 1;
        break;
      }
    }
    if (recording && !recorder.ok()) {
      message("cannot write the record " + o.recordPath + " after tick " + std::to_string(tick) +
              ": " + std::strerror(errno) + "; the file is incomplete");
      status = 1;
      break;
    }
    for (const ScreenshotRequest& s : o.screenshots) {
      if (s.tick != tick) continue;
      if (!screenshot || !screenshot(*surface, s.path, &error)) {
        // The writer's message names the file and the cause.
        message((screenshot ? error : "cannot write the screenshot " + s.path + ": no PNG writer") +
                " (after tick " + std::to_string(tick) + ")");
        status = 1;
        break;
      }
    }
    if (status) break;
  }

  // Escape, the window closed, --ticks, quit, the end of the lock-step input:
  // the record ends where the run ended, so that it replays on its own.
  if (recording && status != 1) {
    if (tick % kCheckEvery != 0 || tick == 0) recorder.check(tick + 1, hashNow());
    recorder.quit(tick + 1);
  }
  keepRecord();

  for (const ScreenshotRequest& s : o.screenshots) {
    if (s.tick > tick && status == 0) {
      message("note: no screenshot " + s.path + ": the run ended at tick " + std::to_string(tick) +
              ", before tick " + std::to_string(s.tick));
    }
  }

  // A failure already reported during the run is not reported twice.
  if (!outputs.close(&error) && status != 1) {
    message(error);
    status = 1;
  }
  if (traceOut && !o.stdio && status != 1 &&
      (std::fflush(traceOut) != 0 || std::ferror(traceOut))) {
    message(std::string("cannot write the trace to standard output: ") + std::strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace varleto
