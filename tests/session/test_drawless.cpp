// A run that draws nothing plays the same game as one that draws every
// frame: each tick the same trace line, the same state hash (and so the
// record's checks pass), the same sounds, the same random draws. And a frame
// drawn after any number of undrawn ticks is the one the run drawing every
// tick has at that tick, as a screenshot needs.
//
// Two runs of the game go side by side through the run object, on the
// headless devices, with the real pictures and the built-in glyphs: one draws
// every tick (as in a window), the other only at a few scattered ticks (as
// for screenshots), where their frames are compared; the replays' drift
// checks are verified by each run as it plays.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/replay.h"
#include "formats/trace.h"
#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "game/form.h"
#include "session/headless_devices.h"
#include "session/runner.h"
#include "tests/support/soak.h"

namespace varleto::testing {
namespace {

const Catalogue& pictures() {
  static const Catalogue catalogue = [] {
    std::string warning;
    Catalogue c = loadCatalogue(&warning);
    EXPECT_EQ(warning, "");
    return c;
  }();
  return catalogue;
}

AtlasText& glyphs() {
  static AtlasText text;
  EXPECT_TRUE(text.ok()) << "the build embeds the panel glyphs";
  return text;
}

// A screenshot that is never written: asking for one makes the run draw
// that tick.
bool noScreenshot(const Surface&, const std::string&, std::string*) {
  return true;
}

// One run of the program through the run object itself, as every entry
// drives it: input from a replay (its checks verified by the run) or held by
// the test on the headless devices; the trace and the record (with its check
// lines, the state's hash every 600 ticks) written to memory, read back a
// tick at a time.
class GameRun {
 public:
  // shown: every tick draws, as in a window; otherwise only the ticks
  // drawnTicks names, as for screenshots.
  GameRun(uint32_t seed, uint32_t record, const Replay* replay, uint64_t last, bool shown,
          const std::vector<uint64_t>& drawnTicks)
      : devices_(glyphs()), run_(devices_, pictures()) {
    trace_ = ::open_memstream(&traceText_, &traceSize_);
    record_ = ::open_memstream(&recordText_, &recordSize_);
    RunSetup setup;
    if (replay) {
      setup = setupForReplay(*replay, "the replay");
    } else {
      setup.seed = seed;
      setup.startRecord = record;
    }
    setup.ticks = last;
    setup.shown = shown;
    setup.trace = trace_;
    setup.traceName = "memory";
    setup.record = record_;
    setup.recordName = "memory";
    setup.screenshot = &noScreenshot;
    for (uint64_t t : drawnTicks) setup.screenshots.push_back({t, "unwritten.png"});
    run_.begin(setup);
  }
  ~GameRun() {
    std::fclose(trace_);
    std::fclose(record_);
    std::free(traceText_);
    std::free(recordText_);
  }

  // One tick with states held (unless a replay gives them); false when the
  // run ended instead.
  bool tick(InputStates states) {
    devices_.hold(states);
    return run_.step();
  }
  // The trace line of the tick that just ran.
  std::string line() {
    std::fflush(trace_);
    std::string out(traceText_ + traceRead_, traceSize_ - traceRead_);
    traceRead_ = traceSize_;
    return out;
  }
  // The record so far (its check lines hold the state's hashes).
  std::string record() {
    std::fflush(record_);
    return std::string(recordText_, recordSize_);
  }
  Run& run() { return run_; }
  const TForm1& form() const { return run_.form(); }
  const Surface& surface() const { return run_.frame(); }

 private:
  HeadlessDevices devices_;
  Run run_;
  char* traceText_ = nullptr;
  size_t traceSize_ = 0;
  size_t traceRead_ = 0;
  std::FILE* trace_ = nullptr;
  char* recordText_ = nullptr;
  size_t recordSize_ = 0;
  std::FILE* record_ = nullptr;
};

bool sameFrame(const Surface& a, const Surface& b) {
  return std::memcmp(a.pixels(), b.pixels(),
                     sizeof(Pixel) * size_t(kSurfaceWidth) * kSurfaceHeight) == 0;
}

// Whether the run that draws only now and then draws this tick: a single
// tick now and then, and short stretches of consecutive ticks.
bool drawnTick(uint64_t tick, uint64_t last) {
  return tick == 1 || tick == last || tick % 997 == 0 || tick % 2503 < 3;
}

struct Outcome {
  uint64_t ticks = 0;
  uint64_t framesCompared = 0;
  uint64_t checksWritten = 0;  // in each run's record, equal in both
  uint64_t gamesOver = 0;      // from play back to the title
  uint8_t modo = 0;
  uint8_t fase = 0;
};

// Plays ticks 1 to last in both runs, with the replay's states (its checks
// verified by each run) or those statesAt gives (it may look at the game
// state before the tick). Stops at the first difference.
Outcome playBoth(const char* what, uint32_t seed, uint32_t record, uint64_t last,
                 const Replay* replay,
                 const std::function<InputStates(uint64_t, const TForm1&)>& statesAt = {}) {
  std::vector<uint64_t> drawn;
  for (uint64_t tick = 1; tick <= last; ++tick)
    if (drawnTick(tick, last)) drawn.push_back(tick);
  auto drawing = std::make_unique<GameRun>(seed, record, replay, last, true, drawn);
  auto sparse = std::make_unique<GameRun>(seed, record, replay, last, false, drawn);
  Outcome out;
  for (uint64_t tick = 1; tick <= last; ++tick) {
    const InputStates states = statesAt ? statesAt(tick, drawing->form()) : InputStates{};
    const uint8_t modo = drawing->form().modo;
    const bool ranDrawing = drawing->tick(states);
    const bool ranSparse = sparse->tick(states);
    if (!ranDrawing || !ranSparse) {
      ADD_FAILURE() << what << ": the run ended before tick " << tick << ": "
                    << drawing->run().message() << sparse->run().message();
      return out;
    }
    ++out.ticks;
    out.gamesOver += modo == kJogo && drawing->form().modo == kTitulo;

    const std::string expected = drawing->line();
    const std::string got = sparse->line();
    if (got != expected) {
      ADD_FAILURE() << what << ": the trace differs at tick " << tick << "\n  drawing: " << expected
                    << "  undrawn: " << got;
      return out;
    }
    if (drawnTick(tick, last)) {
      if (!sameFrame(drawing->surface(), sparse->surface())) {
        ADD_FAILURE() << what << ": the frame of tick " << tick
                      << " drawn after undrawn ticks differs from the frame drawn every tick";
        return out;
      }
      ++out.framesCompared;
    }
  }
  out.modo = drawing->form().modo;
  out.fase = drawing->form().fase;
  // The end: the records' last check and quit lines; every check of the
  // replay was verified by both runs on the way.
  drawing->run().end();
  sparse->run().end();
  EXPECT_EQ(drawing->run().status(), 0) << what << ": " << drawing->run().message();
  EXPECT_EQ(sparse->run().status(), 0) << what << ": " << sparse->run().message();
  const std::string a = drawing->record(), b = sparse->record();
  EXPECT_EQ(a, b) << what << ": the records (and the hashes in their checks) differ";
  for (size_t at = a.find(" check "); at != std::string::npos; at = a.find(" check ", at + 1))
    ++out.checksWritten;
  return out;
}

Replay loadOrFail(const std::string& path) {
  Replay replay;
  std::string error;
  EXPECT_TRUE(loadReplay(path, &replay, &error)) << error;
  EXPECT_TRUE(replay.quitTick.has_value()) << path;
  return replay;
}

// Turned off, every drawing operation and the text leave the surface as it
// was; turned on again, they draw.
TEST(Drawless, NothingIsDrawnWhileDrawingIsOff) {
  const Catalogue& c = pictures();
  const Picture& ship = c.icones[kNave01];
  const Picture& tile = c.icones[kEspaco];
  const struct {
    const char* name;
    std::function<void(Surface&)> draw;
  } ops[] = {
      {"draw", [&](Surface& s) { s.draw(tile, 100, 100); }},
      {"draw keyed", [&](Surface& s) { s.draw(ship, 100, 100); }},
      {"drawGrid", [&](Surface& s) { s.drawGrid(tile, 0, 0, 50, 50, 16, 12); }},
      {"drawGrid keyed", [&](Surface& s) { s.drawGrid(ship, 0, 0, 40, 40, 5, 5); }},
      {"stretchDraw", [&](Surface& s) { s.stretchDraw(ship, 10, 10, 300, 200); }},
      {"drawRotate", [&](Surface& s) { s.drawRotate(ship, 400, 300, 59, 79, 0.5, 0.5, 37); }},
      {"setPixel", [](Surface& s) { s.setPixel(5, 5, 0x123456); }},
      {"fillRect", [](Surface& s) { s.fillRect(0, 0, 800, 600, 0x123456); }},
      {"frameRect", [](Surface& s) { s.frameRect(10, 10, 90, 90, 0x123456); }},
      {"roundRect", [](Surface& s) { s.roundRect(10, 10, 90, 90, 20, 20, 0x123456, 0x654321); }},
      {"ellipse", [](Surface& s) { s.ellipse(10, 10, 90, 90, 0x123456, 0x654321); }},
      {"blendMask",
       [](Surface& s) {
         const uint8_t mask[4] = {255, 128, 64, 1};
         s.blendMask(mask, 2, 2, 2, 50, 50, 0xFFFFFF);
       }},
      {"text",
       [](Surface& s) { glyphs().drawText(s, 20, 20, "PONTOS 123", 20, rgb(50, 255, 50)); }},
  };
  for (const auto& op : ops) {
    auto surface = std::make_unique<Surface>();
    const auto before = std::make_unique<Surface>(*surface);
    surface->setDrawing(false);
    EXPECT_FALSE(surface->drawing());
    op.draw(*surface);
    EXPECT_TRUE(sameFrame(*surface, *before)) << op.name << " drew while drawing was off";
    surface->setDrawing(true);
    op.draw(*surface);
    EXPECT_FALSE(sameFrame(*surface, *before)) << op.name << " drew nothing when on";
  }
  // Measuring does not depend on drawing.
  EXPECT_GT(glyphs().textWidth("RECORDE 5000", 20), 0);
}

// A tick that draws nothing leaves the last frame drawn untouched, while its
// rules run on.
TEST(Drawless, AnUndrawnTickLeavesTheLastFrame) {
  GameRun run(7, kStartRecord, nullptr, 10, false, {1, 2, 3, 4, 5});
  for (uint64_t t = 1; t <= 5; ++t) ASSERT_TRUE(run.tick(InputStates{}));
  const auto frame = std::make_unique<Surface>(run.surface());
  const uint8_t pisca = run.form().pisca;
  ASSERT_TRUE(run.tick(InputStates{}));
  EXPECT_TRUE(sameFrame(run.surface(), *frame));
  EXPECT_NE(run.form().pisca, pisca);
}

// Every run one Run object begins starts on a black surface, whatever the
// run before drew: every frame, one screenshot's, or nothing at all.
TEST(Drawless, EveryRunBeginsOnABlackSurface) {
  HeadlessDevices devices(glyphs());
  varleto::Run run(devices, pictures());
  const auto black = std::make_unique<Surface>();
  const struct {
    bool shown;
    uint64_t screenshotAt;  // 0: none
  } runs[] = {{true, 0}, {false, 0}, {false, 0}, {false, 30}, {false, 0}, {true, 0}};
  const ScreenshotFn taken = [](const Surface&, const std::string&, std::string*) { return true; };
  for (size_t i = 0; i < std::size(runs); ++i) {
    RunSetup setup;
    setup.seed = 5;
    setup.ticks = 40;
    setup.shown = runs[i].shown;
    if (runs[i].screenshotAt) setup.screenshots.push_back({runs[i].screenshotAt, "shot.png"});
    setup.screenshot = taken;
    run.begin(setup);
    EXPECT_TRUE(sameFrame(run.frame(), *black)) << "run " << i << " began on the last one's frame";
    while (run.step()) {
    }
    EXPECT_EQ(run.status(), 0) << run.message();
    const bool drew = runs[i].shown || runs[i].screenshotAt;
    EXPECT_EQ(sameFrame(run.frame(), *black), !drew) << "run " << i;
  }
}

// Every game recorded in the window, to its end, passing its checks.
class RecordedGame : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedGame, PlaysTheSameWithoutDrawing) {
  const char* name = GetParam();
  const Replay replay = loadOrFail(std::string(VARLETO_SOURCE_DIR) + "/docs/replays/" + name);
  if (!replay.quitTick) return;
  const uint64_t last = *replay.quitTick - 1;
  const Outcome out = playBoth(name, replay.seed, replay.record, last, &replay);
  EXPECT_EQ(out.ticks, last);
  EXPECT_GE(out.checksWritten, last / kCheckEvery);
  EXPECT_GE(out.framesCompared, 8u);
}

INSTANTIATE_TEST_SUITE_P(Drawless, RecordedGame,
                         ::testing::Values("window-14-lives.rep", "window-2-lives.rep"));

// The long games run in the optimised build only: under the sanitizers a
// tick that draws costs several times as much.
#if VARLETO_LONG_GAMES

// Random play for 24000 ticks: games started, lost and started again.
TEST(Drawless, ALongRandomGamePlaysTheSameWithoutDrawing) {
  soak::RandomPlayer player(2026);
  const Outcome out =
      playBoth("random play", 20261218, kStartRecord, 24000, nullptr,
               [&](uint64_t, const TForm1& f) { return InputStates{player.next(f.modo)}; });
  EXPECT_EQ(out.ticks, 24000u);
  EXPECT_GE(out.gamesOver, 2u) << "games were lost and started again";
}

// The pilot's game (tests/window/ending_bot.py, seed 1): all ten phases,
// then 3000 ticks of the ending, where no input is read.
TEST(Drawless, ThePilotsGameToTheEndingPlaysTheSameWithoutDrawing) {
  const Replay replay =
      loadOrFail(std::string(VARLETO_SOURCE_DIR) + "/tests/session/pilot_to_ending.rep");
  if (!replay.quitTick) return;
  const uint64_t last = *replay.quitTick - 1 + 3000;
  // Played on past its quit: its last states held into the ending.
  Replay onward = replay;
  onward.quitTick.reset();
  const Outcome out = playBoth("the pilot's game", replay.seed, replay.record, last, &onward);
  EXPECT_EQ(out.ticks, last);
  EXPECT_EQ(out.modo, kFim) << "the pilot reaches the ending";
}

#endif  // VARLETO_LONG_GAMES

}  // namespace
}  // namespace varleto::testing
