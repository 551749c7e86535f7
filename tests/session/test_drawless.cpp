// A run that draws nothing plays the same game as one that draws every
// frame: each tick the same trace line, the same state hash (and so the
// record's checks pass), the same sounds, the same random draws. And a frame
// drawn after any number of undrawn ticks is the one the run drawing every
// tick has at that tick, as a screenshot needs.
//
// Two runs of the game go side by side on the headless devices, with the
// real pictures and the built-in glyphs: one draws every tick, the other
// only at a few scattered ticks, where their frames are compared.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "game/form.h"
#include "session/headless_devices.h"
#include "session/replay.h"
#include "session/runner.h"
#include "session/trace.h"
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

// One run of the program, ticked as the run loop ticks it: the input states
// held for the whole tick, the trace line and hash made after it.
class GameRun {
 public:
  GameRun(uint32_t seed, uint32_t record)
      : devices_(glyphs()), form_(devices_, pictures(), surface_) {
    form_.FormCreate(seed);
    form_.recorde = record;
    input_ = form_.estados;
  }

  void tick(uint64_t tick, InputStates states, bool draw) {
    surface_.setDrawing(draw);
    devices_.clearWaves();
    devices_.hold(states);
    const uint64_t reads = devices_.reads();
    form_.DXTimer1Timer();
    tick_ = tick;
    input_ = devices_.reads() != reads ? states : form_.estados;
  }

  std::string_view line() { return formatter_.format(form_, tick_, input_, devices_.waves()); }
  uint64_t hash() const { return stateHash(form_, tick_, input_, devices_.waves()); }
  const TForm1& form() const { return form_; }
  const Surface& surface() const { return surface_; }

 private:
  HeadlessDevices devices_;
  Surface surface_;
  TForm1 form_;
  TraceFormatter formatter_;
  uint64_t tick_ = 0;
  InputStates input_;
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
  uint64_t checksPassed = 0;
  uint64_t gamesOver = 0;  // from play back to the title
  uint8_t modo = 0;
  uint8_t fase = 0;
};

// Plays ticks 1 to last in both runs with the states statesAt gives (it may
// look at the game state before the tick). Stops at the first difference.
// checks: the record's drift checks, each matched against both runs.
Outcome playBoth(const char* what, uint32_t seed, uint32_t record, uint64_t last,
                 const std::function<InputStates(uint64_t, const TForm1&)>& statesAt,
                 const std::vector<ReplayCheck>& checks = {}) {
  auto drawing = std::make_unique<GameRun>(seed, record);
  auto sparse = std::make_unique<GameRun>(seed, record);
  Outcome out;
  size_t nextCheck = 0;
  for (uint64_t tick = 1; tick <= last; ++tick) {
    const InputStates states = statesAt(tick, drawing->form());
    const bool draw = drawnTick(tick, last);
    const uint8_t modo = drawing->form().modo;
    drawing->tick(tick, states, true);
    sparse->tick(tick, states, draw);
    ++out.ticks;
    out.gamesOver += modo == kJogo && drawing->form().modo == kTitulo;

    const std::string expected(drawing->line());
    const std::string_view got = sparse->line();
    if (got != expected) {
      ADD_FAILURE() << what << ": the trace differs at tick " << tick << "\n  drawing: " << expected
                    << "  undrawn: " << got;
      return out;
    }
    const uint64_t hash = drawing->hash();
    if (sparse->hash() != hash) {
      ADD_FAILURE() << what << ": the state hash differs at tick " << tick;
      return out;
    }
    // `T check H`: the state after tick T - 1.
    for (; nextCheck < checks.size() && checks[nextCheck].tick <= tick + 1; ++nextCheck) {
      if (checks[nextCheck].tick != tick + 1) continue;
      if (hash != checks[nextCheck].hash) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%016" PRIx64, hash);
        ADD_FAILURE() << what << ": the check of line " << checks[nextCheck].line
                      << " fails: the state after tick " << tick << " hashes to " << buf;
        return out;
      }
      ++out.checksPassed;
    }
    if (draw) {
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
  return out;
}

Replay loadOrFail(const std::string& path) {
  Replay replay;
  std::string error;
  EXPECT_TRUE(loadReplay(path, &replay, &error)) << error;
  EXPECT_TRUE(replay.quitTick.has_value()) << path;
  return replay;
}

// The replay's states tick by tick, walking its entries once.
std::function<InputStates(uint64_t, const TForm1&)> replayStates(const Replay& replay) {
  return [&replay, next = size_t(0), held = InputStates{}](uint64_t tick, const TForm1&) mutable {
    while (next < replay.entries.size() && replay.entries[next].tick <= tick)
      held.bits = replay.entries[next++].bits;
    return held;
  };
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
  GameRun run(7, kStartRecord);
  for (uint64_t t = 1; t <= 5; ++t) run.tick(t, InputStates{}, true);
  const auto frame = std::make_unique<Surface>(run.surface());
  const uint8_t pisca = run.form().pisca;
  run.tick(6, InputStates{}, false);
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
  const Outcome out =
      playBoth(name, replay.seed, replay.record, last, replayStates(replay), replay.checks);
  EXPECT_EQ(out.ticks, last);
  EXPECT_EQ(out.checksPassed, replay.checks.size());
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
      playBoth("random play", 20261218, kStartRecord, 24000,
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
  const Outcome out = playBoth("the pilot's game", replay.seed, replay.record, last,
                               replayStates(replay), replay.checks);
  EXPECT_EQ(out.ticks, last);
  EXPECT_EQ(out.checksPassed, replay.checks.size());
  EXPECT_EQ(out.modo, kFim) << "the pilot reaches the ending";
}

#endif  // VARLETO_LONG_GAMES

}  // namespace
}  // namespace varleto::testing
