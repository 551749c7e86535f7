// The game in a web page. The page's JavaScript (main.mjs and its modules) owns the clock and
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
#include <span>
#include <sstream>
#include <string>

#include "formats/replay.h"
#include "formats/trace.h"
#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/glyphs.h"
#include "frame/surface.h"
#include "game/form.h"
#include "session/player_name.h"
#include "session/program.h"
#include "session/runner.h"

// The browser's side, in page_library.js.
extern "C" {

uint32_t varleto_page_read_input(void);
void varleto_page_play_wave(uint32_t index);
void varleto_page_present(const uint8_t* rgba);
void varleto_page_keep_record(uint32_t record);
}

namespace varleto {
namespace {

// The pictures, in two steps so that the game's first frame waits only for
// those the title draws (the logo and the tile of space; its texts are
// glyphs, its stars pixels): the program holds only these, and decodes them
// at start-up. The others come as a file of the site (pictures.bin), which
// the page fetches once the program is there and hands over (give); they are
// decoded one at a time once the first frame is on the screen, and all at
// once whenever they are needed before then (a replay watched, button 1
// pressed, which leaves the title in that very tick). Until they are here
// the page holds a tick that needs them (ready): it waits, as while the page
// is hidden, and the game then goes on from where it was, as if they had
// been here all along. Each is decoded by the same decoder as in every
// build, so the frames are the same as if all had been decoded at start-up.
class PagePictures {
 public:
  PagePictures() {
    blankAll(catalogue_.icones, kIconesInfo);
    blankAll(catalogue_.efeitos, kEfeitosInfo);
    blankAll(catalogue_.varleto, kPosesInfo);
    for (int i = 0; i < kCount; ++i) {
      const File f = file(i);
      bytes_[size_t(i)] = {f.embedded->data, f.embedded->size};
      if (!f.embedded->data && f.info->w > 0) ++later_;
    }
    arrived_ = later_ == 0;
    decode(kLogo);
    decode(kEspaco);
  }

  const Catalogue& catalogue() const { return catalogue_; }
  bool complete() const { return next_ >= kCount; }
  bool arrived() const { return arrived_; }

  // The pictures the program does not hold, as pictures.bin has them (each
  // its length, 4 bytes little-endian, and its bytes, in the catalogue's
  // order); the page's malloc'd copy, kept from here on. False when the file
  // is not what this program expects: those pictures then draw nothing.
  bool give(unsigned char* data, size_t size) {
    arrived_ = true;
    given_.reset(data);
    std::array<std::span<const unsigned char>, kCount> found{};
    size_t at = 0;
    int n = 0;
    for (int i = 0; i < kCount; ++i) {
      const File f = file(i);
      if (f.embedded->data || f.info->w == 0) continue;
      if (size - at < 4) return false;
      const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 |
                              uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
      at += 4;
      if (size - at < length) return false;
      found[size_t(i)] = {data + at, length};
      at += length;
      ++n;
    }
    if (n != later_ || at != size) return false;
    for (int i = 0; i < kCount; ++i)
      if (!found[size_t(i)].empty()) bytes_[size_t(i)] = found[size_t(i)];
    return true;
  }

  // Decodes the next picture not yet decoded; false once all are, or while
  // the others have not arrived.
  bool decodeNext() {
    if (!arrived_) return false;
    while (next_ < kCount && done_[size_t(next_)]) ++next_;
    if (next_ >= kCount) {
      if (!warned_) {
        warned_ = true;
        if (badCount_ > kNamedPictures)
          bad_ += " and " + std::to_string(badCount_ - kNamedPictures) + " more";
        if (badCount_ > 0)
          warn("missing or bad pictures (drawn as nothing): " + bad_ +
               "; rebuild from a clean checkout");
      }
      return false;
    }
    decode(next_);
    return true;
  }
  void decodeAll() {
    while (decodeNext()) {
    }
  }

 private:
  static constexpr int kCount = kIcones + kEfeitos + kPoses;
  static constexpr int kNamedPictures = 5;

  struct File {
    const EmbeddedFile* embedded;
    const PictureInfo* info;
  };
  // Picture i of the three lists taken one after the other.
  static File file(int i) {
    if (i < kIcones) return {&iconesFiles()[size_t(i)], &kIconesInfo[size_t(i)]};
    i -= kIcones;
    if (i < kEfeitos) return {&efeitosFiles()[size_t(i)], &kEfeitosInfo[size_t(i)]};
    i -= kEfeitos;
    return {&posesFiles()[size_t(i)], &kPosesInfo[size_t(i)]};
  }
  Picture& picture(int i) {
    if (i < kIcones) return catalogue_.icones[size_t(i)];
    i -= kIcones;
    if (i < kEfeitos) return catalogue_.efeitos[size_t(i)];
    return catalogue_.varleto[size_t(i - kEfeitos)];
  }

  template <size_t N>
  static void blankAll(std::array<Picture, N>& pictures, const std::array<PictureInfo, N>& info) {
    for (size_t i = 0; i < N; ++i) blankPicture(info[i], &pictures[i]);
  }
  void decode(int i) {
    done_[size_t(i)] = true;
    const File f = file(i);
    // An item without a picture (the effect list's text slot) stays empty.
    if (f.info->w == 0 && f.info->h == 0) {
      picture(i) = Picture{0, 0, f.info->transparent, {}};
      return;
    }
    const std::span<const unsigned char> bytes = bytes_[size_t(i)];
    if (decodePngPicture(bytes.data(), bytes.size(), *f.info, &picture(i))) return;
    if (++badCount_ <= kNamedPictures) {
      if (!bad_.empty()) bad_ += ", ";
      bad_ += f.embedded->name;
    }
  }

  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };

  Catalogue catalogue_;
  std::array<std::span<const unsigned char>, kCount> bytes_{};
  std::unique_ptr<unsigned char, Free> given_;
  std::array<bool, kCount> done_{};
  int later_ = 0;  // pictures not held by the program
  int next_ = 0;
  int badCount_ = 0;
  std::string bad_;
  bool warned_ = false;
  bool arrived_ = false;
};

// The page's devices as the game sees them. The surface's pixels are
// already the canvas's (bytes R, G, B, 255, row after row: the order this
// build's surface keeps), so presenting hands the page the surface itself.
// The page draws it after the animation frame's last tick, before any later
// tick draws again; the surface lives as long as its run, and the page runs
// ticks only of the current one.
static_assert(pixelFromRgb(1, 2, 3) == 0xFF030201u, "the page's surface is the canvas's RGBA");
class PageDevices : public Devices {
 public:
  explicit PageDevices(PagePictures& pictures) : pictures_(pictures) {}
  InputStates readInput() override {
    const InputStates states{uint8_t(varleto_page_read_input())};
    // Button 1 leaves the title in this tick, which then draws the game:
    // every picture is needed from here on. varleto_page_ready, asked
    // before the tick with these states, has decoded them already; this
    // is for a caller that did not ask.
    if (states.button1() && !pictures_.complete()) pictures_.decodeAll();
    return states;
  }
  void playWave(uint8_t index) override { varleto_page_play_wave(index); }
  void present(const Surface& surface) override {
    varleto_page_present(reinterpret_cast<const uint8_t*>(surface.pixels()));
  }
  TextRasterizer& text() override { return text_; }
  bool textOk() const { return text_.ok(); }

 private:
  PagePictures& pictures_;
  AtlasText text_;  // "DSEG14 Classic", baked at build time
};

// Where a game played in the page keeps a new record: the page's script
// stores it (localStorage).
class PageRecordKeeper : public RecordKeeper {
 public:
  bool save(uint32_t record) override {
    varleto_page_keep_record(record);
    return true;
  }
};

// A text file in memory, for the record of the input and the tests' trace.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&text_, &size_)) {}
  ~MemoryFile() {
    if (file_) std::fclose(file_);
    std::free(text_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::FILE* file() const { return file_; }
  // Everything written so far, zero-terminated.
  const char* text() {
    if (file_) std::fflush(file_);
    return text_ ? text_ : "";
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// One program run: the game from start-up until Escape, a replay's quit or
// its drift, through the same run the desktop and the Node program drive.
// Every frame is shown; the input is recorded, so that the player can save
// it as a replay.
class PageRun {
 public:
  PageRun(PageDevices& devices, const Catalogue& catalogue, uint32_t seed, uint32_t record,
          std::unique_ptr<Replay> replay, std::string replayName, bool trace)
      : replay_(std::move(replay)),
        replayName_(std::move(replayName)),
        run_(devices, catalogue),
        seed_(seed) {
    if (trace) trace_ = std::make_unique<MemoryFile>();
    RunSetup setup;
    setup.seed = seed;
    setup.startRecord = record;
    setup.source = replay_ ? InputSource::kReplay : InputSource::kDevices;
    setup.replay = replay_.get();
    setup.replayName = replayName_;
    setup.record = record_.file();
    setup.recordName = "the page's record";
    setup.trace = trace_ ? trace_->file() : nullptr;
    setup.traceName = "the page's trace";
    setup.shown = true;
    setup.keeper = &keeper_;
    run_.begin(setup);
  }

  Run& run() { return run_; }
  uint32_t seed() const { return seed_; }
  // The trace of every tick so far, when asked for (tests).
  const char* trace() { return trace_ ? trace_->text() : ""; }
  // The input of this run so far, in the replay format.
  const char* replayText() { return record_.text(); }
  // Whether this run plays from the page's devices (not a watched replay).
  bool played() const { return !replay_; }

 private:
  std::unique_ptr<Replay> replay_;
  std::string replayName_;
  MemoryFile record_;
  std::unique_ptr<MemoryFile> trace_;
  PageRecordKeeper keeper_;
  Run run_;
  uint32_t seed_;
};

struct Page {
  PagePictures pictures;
  PageDevices devices{pictures};
  const Catalogue& catalogue = pictures.catalogue();
  std::unique_ptr<PageRun> run;
  std::string message;
  std::string name;  // the last name checked: as kept, or why it is refused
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
  p.message.clear();
  p.run = std::make_unique<varleto::PageRun>(p.devices, p.catalogue, seed, record, nullptr,
                                             std::string(), p.trace);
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
  // A replay may leave the title at its first tick (the page holds its
  // ticks until the pictures have arrived).
  p.pictures.decodeAll();
  const uint32_t seed = replay->seed;
  // A replay's `record R` line: it replays from the record its game began with.
  const uint32_t record = replay->record;
  p.run.reset();
  p.run = std::make_unique<varleto::PageRun>(p.devices, p.catalogue, seed, record,
                                             std::move(replay), name, p.trace);
  return 0;
}

// The next picture the title did not need (the page calls it once the
// game's first frame is drawn, one picture a task, until it gives 0).
EMSCRIPTEN_KEEPALIVE int varleto_page_decode_next(Page* page) {
  return page->pictures.decodeNext() ? 1 : 0;
}

// The file of the pictures the program does not hold, beside the page.
EMSCRIPTEN_KEEPALIVE const char* varleto_page_pictures_file() {
  return "pictures.bin";
}

// Hands the program that file's size bytes at data (memory from its malloc,
// the program's from here on): 1 when they are the pictures it expects, 0
// when not (those pictures then draw nothing).
EMSCRIPTEN_KEEPALIVE int varleto_page_give_pictures(Page* page, unsigned char* data,
                                                    uint32_t size) {
  return page->pictures.give(data, size) ? 1 : 0;
}

// Whether the current run's next tick can run now, its input states being
// input (what the page's devices hold): 0 when it needs pictures that have
// not arrived yet (a replay watched, the game out of its title, button 1
// leaving it), and the page then holds it until they have.
EMSCRIPTEN_KEEPALIVE int varleto_page_ready(Page* page, uint32_t input) {
  Page& p = *page;
  if (!p.run || p.pictures.complete()) return 1;
  const varleto::Run& run = p.run->run();
  const bool title = !run.began() || run.form().modo == varleto::kTitulo;
  const bool leaving = varleto::InputStates{uint8_t(input)}.button1();
  if (p.run->played() && title && !leaving) return 1;
  if (!p.pictures.arrived()) return 0;
  // Those not decoded yet are decoded here, before the tick that needs
  // them: never inside it.
  p.pictures.decodeAll();
  return 1;
}

// Tests: keep the trace of every run started from now on.
EMSCRIPTEN_KEEPALIVE void varleto_page_keep_trace(Page* page, int on) {
  page->trace = on != 0;
}
EMSCRIPTEN_KEEPALIVE const char* varleto_page_trace(Page* page) {
  Page& p = *page;
  return p.run ? p.run->trace() : "";
}

EMSCRIPTEN_KEEPALIVE const char* varleto_page_message(Page* page) {
  return page->message.c_str();
}

// One tick of the current run: 1 when it ran, 0 when the run has ended
// (then varleto_page_status says how, and varleto_page_message why).
EMSCRIPTEN_KEEPALIVE int varleto_page_step(Page* page) {
  Page& p = *page;
  if (!p.run) return 0;
  // A replay watched before the pictures had arrived.
  if (!p.run->played() && !p.pictures.complete()) p.pictures.decodeAll();
  varleto::Run& run = p.run->run();
  if (run.step()) return 1;
  if (run.status() != 0 && p.message.empty()) p.message = "varleto: " + run.message();
  return 0;
}

// How the current run ended, as the desktop's exit status: 0 for a normal
// end (or not ended yet), 1 when a watched replay drifted.
EMSCRIPTEN_KEEPALIVE int varleto_page_status(Page* page) {
  Page& p = *page;
  return p.run ? p.run->run().status() : 0;
}

// Escape: the run ends.
EMSCRIPTEN_KEEPALIVE void varleto_page_escape(Page* page) {
  Page& p = *page;
  if (p.run) p.run->run().end();
}

// The last tick that ran in the current run.
EMSCRIPTEN_KEEPALIVE double varleto_page_tick(Page* page) {
  Page& p = *page;
  return p.run ? double(p.run->run().tick()) : 0;
}

// Whether the current run's game is on its title (between games), where
// a run ends without cutting a game short.
EMSCRIPTEN_KEEPALIVE int varleto_page_on_title(Page* page) {
  Page& p = *page;
  return p.run && p.run->run().began() && p.run->run().form().modo == varleto::kTitulo ? 1 : 0;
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

// The games of the current run played from the page's devices that left
// play (over, or the ending reached): how many, and the best one's score,
// phase and whether it reached the ending. A watched replay has none: its
// games are not the player's.
EMSCRIPTEN_KEEPALIVE uint32_t varleto_page_finished(Page* page) {
  Page& p = *page;
  return p.run && p.run->played() ? p.run->run().finishedGames() : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t varleto_page_best_score(Page* page) {
  return varleto_page_finished(page) ? page->run->run().best()->pontos : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t varleto_page_best_phase(Page* page) {
  return varleto_page_finished(page) ? page->run->run().best()->fase : 0;
}
EMSCRIPTEN_KEEPALIVE int varleto_page_best_ending(Page* page) {
  return varleto_page_finished(page) && page->run->run().best()->ending ? 1 : 0;
}

// A player's name by the score server's own rule: 1 when it is kept
// (varleto_page_name then gives it as kept), 0 when refused (why, instead).
EMSCRIPTEN_KEEPALIVE int varleto_page_check_name(Page* page, const char* raw) {
  std::string why;
  const auto kept = varleto::checkPlayerName(raw, &why);
  page->name = kept ? *kept : why;
  return kept ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* varleto_page_name(Page* page) {
  return page->name.c_str();
}

// The waves, for the page's audio: files of the site beside the program
// (their names in assets/, in the game's order), which the page fetches
// itself so that the program's own download is the smaller.
EMSCRIPTEN_KEEPALIVE int varleto_page_waves() {
  return varleto::kWaves;
}
EMSCRIPTEN_KEEPALIVE const char* varleto_page_wave_name(int i) {
  return varleto::waveFiles()[size_t(i)].name;
}

}  // extern "C"

int main() {
  return 0;
}
