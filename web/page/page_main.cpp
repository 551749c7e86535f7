// The game in a web page. The page's JavaScript (page.js) owns the clock and
// the browser's devices and calls in here once per tick; this file owns one
// program run at a time: the game on the page's devices, with input from the
// keyboard and pads or from a replay the player loaded, and the input
// recorded as a replay the player can save. A new game is a new run, as if
// the program had been started again.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/glyphs.h"
#include "frame/surface.h"
#include "game/form.h"
#include "session/program.h"
#include "session/replay.h"
#include "session/runner.h"
#include "session/trace.h"

// The browser's side, in page_library.js.
extern "C" {

uint32_t varleto_page_read_input(void);
void varleto_page_play_wave(uint32_t index);
void varleto_page_present(const uint8_t* rgba);
void varleto_page_keep_record(uint32_t record);
}

namespace varleto {
namespace {

// The page's devices as the game sees them. Presenting converts the frame to
// the canvas's pixels (bytes R, G, B, A, row after row) and hands it over.
class PageDevices : public Devices {
 public:
  PageDevices() : rgba_(std::make_unique<uint32_t[]>(size_t(kSurfaceWidth) * kSurfaceHeight)) {}

  InputStates readInput() override { return InputStates{uint8_t(varleto_page_read_input())}; }
  void playWave(uint8_t index) override { varleto_page_play_wave(index); }
  void present(const Surface& surface) override {
    const uint32_t* px = surface.pixels();
    uint32_t* out = rgba_.get();
    // 0x00RRGGBB to the bytes R, G, B, 255 of a little-endian word.
    for (int i = 0; i < kSurfaceWidth * kSurfaceHeight; ++i) {
      const uint32_t p = px[i];
      out[i] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
    }
    varleto_page_present(rgba());
  }
  TextRasterizer& text() override { return text_; }
  bool textOk() const { return text_.ok(); }

  const uint8_t* rgba() const { return reinterpret_cast<const uint8_t*>(rgba_.get()); }

 private:
  std::unique_ptr<uint32_t[]> rgba_;
  AtlasText text_;  // "DSEG14 Classic", baked at build time
};

// One program run: the game from start-up until Escape or a replay's quit.
class PageRun {
 public:
  PageRun(PageDevices& devices, const Catalogue& catalogue, uint32_t seed, uint32_t record,
          std::unique_ptr<Replay> replay, bool trace)
      : replay_(std::move(replay)),
        traced_(trace),
        run_(devices, replay_ ? InputSource::kReplay : InputSource::kDevices, replay_.get()),
        surface_(std::make_unique<Surface>()),
        form_(std::make_unique<TForm1>(run_, catalogue, *surface_)),
        file_(open_memstream(&text_, &size_)),
        recorder_(file_),
        seed_(seed),
        kept_(record) {
    // The start record as a replay line, so the game replays from it.
    recorder_.start(seed, programName(), record);
    form_->FormCreate(seed);
    form_->recorde = record;
    lastInput_ = form_->estados;
    if (replay_ && replay_->quitTick) quitTick_ = *replay_->quitTick;
  }

  ~PageRun() {
    if (file_) std::fclose(file_);
    std::free(text_);
  }

  uint32_t seed() const { return seed_; }
  uint64_t tick() const { return tick_; }

  // One tick; false once the run has ended (a replay reached its quit).
  bool step() {
    if (ended_) return false;
    const uint64_t next = tick_ + 1;
    if (quitTick_ && next >= quitTick_) {
      end();
      return false;
    }
    run_.beginTick(next);
    const bool playing = form_->modo == kJogo;
    form_->DXTimer1Timer();
    tick_ = next;
    // The game is over, or it reached the ending: a new record is kept now.
    if (playing && form_->modo != kJogo) keepRecord();
    if (run_.readThisTick()) recorder_.states(tick_, run_.tickStates());
    const InputStates input = run_.readThisTick() ? run_.tickStates() : form_->estados;
    lastInput_ = input;
    // The drift checks, as the desktop's records carry them.
    if (tick_ % kCheckEvery == 0) recorder_.check(tick_ + 1, hashNow());
    if (traced_) trace_ += formatter_.format(*form_, tick_, input, run_.sounds());
    return true;
  }

  // Escape, or the replay's quit: the record of the input ends here, so
  // that it replays on its own.
  void end() {
    if (ended_) return;
    ended_ = true;
    if (tick_ % kCheckEvery != 0 || tick_ == 0) recorder_.check(tick_ + 1, hashNow());
    recorder_.quit(tick_ + 1);
    keepRecord();
  }

  // The trace of every tick so far, when asked for (tests).
  const std::string& trace() const { return trace_; }

  // The input of this run so far, in the replay format.
  const char* replayText() {
    std::fflush(file_);
    return text_ ? text_ : "";
  }

 private:
  // The hash of the state after the last tick (stateHash).
  uint64_t hashNow() const { return stateHash(*form_, tick_, lastInput_, run_.sounds()); }

  void keepRecord() {
    // A watched replay neither reads nor writes the kept record.
    if (replay_ || form_->recorde <= kept_) return;
    kept_ = form_->recorde;
    varleto_page_keep_record(kept_);
  }

  std::unique_ptr<Replay> replay_;
  bool traced_;
  TraceFormatter formatter_;
  std::string trace_;
  RunDevices run_;
  std::unique_ptr<Surface> surface_;
  std::unique_ptr<TForm1> form_;
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
  ReplayWriter recorder_;
  uint32_t seed_;
  uint32_t kept_;
  uint64_t quitTick_ = 0;
  uint64_t tick_ = 0;
  InputStates lastInput_;
  bool ended_ = false;
};

Catalogue loadPictures() {
  std::string warning;
  Catalogue c = decodeCatalogue(&decodePngPicture, &warning);
  warn(warning);
  return c;
}

struct Page {
  PageDevices devices;
  Catalogue catalogue = loadPictures();
  std::unique_ptr<PageRun> run;
  std::string message;
  bool trace = false;
};

}  // namespace
}  // namespace varleto

using varleto::Page;

extern "C" {

// The page's program: its devices, pictures and current run. The page's
// script makes it once and hands it back to every call below.
EMSCRIPTEN_KEEPALIVE Page* varleto_page_create() {
  auto* made = new Page();
  if (!made->devices.textOk())
    varleto::warn("the built-in glyphs cannot be read: texts will not be drawn; rebuild");
  return made;
}

// A new game played from the page's devices.
EMSCRIPTEN_KEEPALIVE void varleto_page_start(Page* page, uint32_t seed, uint32_t record) {
  Page& p = *page;
  p.run.reset();
  p.run =
      std::make_unique<varleto::PageRun>(p.devices, p.catalogue, seed, record, nullptr, p.trace);
}

// Watches the replay in text (size bytes; name is used in messages). 0 when
// it plays; 2 for a bad file, with the message in varleto_page_message().
EMSCRIPTEN_KEEPALIVE int varleto_page_watch(Page* page, const char* text, uint32_t size,
                                            const char* name) {
  Page& p = *page;
  auto replay = std::make_unique<varleto::Replay>();
  std::istringstream in(std::string(text, size));
  std::string error;
  if (!varleto::readReplay(in, name, replay.get(), &error)) {
    p.message = "varleto: " + error;
    return 2;
  }
  p.message.clear();
  const uint32_t seed = replay->seed;
  // A replay's `record R` line: it replays from the record its game began with.
  const uint32_t record = replay->record;
  p.run.reset();
  p.run = std::make_unique<varleto::PageRun>(p.devices, p.catalogue, seed, record,
                                             std::move(replay), p.trace);
  return 0;
}

// Tests: keep the trace of every run started from now on.
EMSCRIPTEN_KEEPALIVE void varleto_page_keep_trace(Page* page, int on) {
  page->trace = on != 0;
}
EMSCRIPTEN_KEEPALIVE const char* varleto_page_trace(Page* page) {
  Page& p = *page;
  return p.run ? p.run->trace().c_str() : "";
}

EMSCRIPTEN_KEEPALIVE const char* varleto_page_message(Page* page) {
  return page->message.c_str();
}

// After a run ended: the exit status the desktop would give (0 normal).
EMSCRIPTEN_KEEPALIVE int varleto_page_status(Page*) {
  return 0;
}

// One tick of the current run: 1 when it ran, 0 when the run has ended.
EMSCRIPTEN_KEEPALIVE int varleto_page_step(Page* page) {
  Page& p = *page;
  return p.run && p.run->step() ? 1 : 0;
}

// Escape: the run ends.
EMSCRIPTEN_KEEPALIVE void varleto_page_escape(Page* page) {
  Page& p = *page;
  if (p.run) p.run->end();
}

// The last tick that ran in the current run.
EMSCRIPTEN_KEEPALIVE double varleto_page_tick(Page* page) {
  Page& p = *page;
  return p.run ? double(p.run->tick()) : 0;
}

// The seed of the current run.
EMSCRIPTEN_KEEPALIVE uint32_t varleto_page_seed(Page* page) {
  Page& p = *page;
  return p.run ? p.run->seed() : 0;
}

// The input of the current run as a replay, zero-terminated.
EMSCRIPTEN_KEEPALIVE const char* varleto_page_replay(Page* page) {
  Page& p = *page;
  return p.run ? p.run->replayText() : "";
}

// The embedded waves, for the page's audio.
EMSCRIPTEN_KEEPALIVE int varleto_page_waves() {
  return varleto::kWaves;
}
EMSCRIPTEN_KEEPALIVE const unsigned char* varleto_page_wave(int i) {
  return varleto::waveFiles()[size_t(i)].data;
}
EMSCRIPTEN_KEEPALIVE uint32_t varleto_page_wave_size(int i) {
  return uint32_t(varleto::waveFiles()[size_t(i)].size);
}

}  // extern "C"

int main() {
  return 0;
}
