// The C library against the real program: an environment is the run of
// `varleto --stdio` with the states given by the caller (the same trace,
// tick for tick), its replay plays back in the program and is verified by
// the score server with the environment's own score, a pool gives what its
// environments alone give, and every misuse is a status with a message.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agents/env.h"
#include "agents/varleto_agents.h"
#include "formats/replay.h"
#include "game/form.h"
#include "session/runner.h"
#include "tests/support/scratch.h"
#include "tests/support/soak.h"

#ifdef VARLETO_HAVE_SERVER
#include "frame/catalogue.h"
#include "server/verify.h"
#endif

namespace varleto {
namespace {

using testing::readAll;
using testing::ScratchDir;

// An environment that frees itself.
struct EnvHandle {
  explicit EnvHandle(varleto_env_options o) {
    char error[256] = "";
    EXPECT_EQ(varleto_env_new(&o, &env, error, sizeof error), VARLETO_OK) << error;
  }
  ~EnvHandle() { varleto_env_free(env); }
  operator varleto_env*() const { return env; }
  varleto_env* env = nullptr;
};

varleto_env_options options(const char* trace = nullptr, int frames = VARLETO_FRAMES_NONE) {
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.trace = trace;
  o.frames = frames;
  return o;
}

std::string statesText(uint8_t bits) {
  char text[kStatesTextSize];
  formatStates(InputStates{bits}, text);
  return text;
}

// The trace of `varleto --headless --stdio` given these states, one a tick.
std::string runStdio(const ScratchDir& dir, uint32_t seed, const std::vector<uint8_t>& states) {
  std::string input;
  for (uint8_t s : states) input += statesText(s) + "\n";
  testing::writeAll(dir / "input", input);
  const int status =
      testing::run(std::string("env -u DISPLAY '") + VARLETO_BINARY + "' --headless --seed " +
                   std::to_string(seed) + " --stdio <'" + dir / "input" + "' >'" +
                   dir / "stdio.trace" + "' 2>'" + dir / "err" + "'");
  EXPECT_EQ(status, 0) << readAll(dir / "err");
  return readAll(dir / "stdio.trace");
}

// Random states held for a few ticks each, as a hasty player presses them.
std::vector<uint8_t> randomStates(uint32_t seed, size_t ticks) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < ticks) {
    const uint8_t s = uint8_t(rng());
    for (size_t n = 1 + rng() % 12; n > 0 && out.size() < ticks; --n) out.push_back(s);
  }
  return out;
}

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(AgentsEnv, TraceOfARandomRunEqualsTheLockStepProgramsTickForTick) {
  ScratchDir dir;
  const std::string trace = dir / "env.trace";
  const std::vector<uint8_t> states = randomStates(7, 24000);
  {
    EnvHandle env(options(trace.c_str()));
    // On the title: the caller's states are the run's ticks from tick 1, over
    // several games and their titles.
    ASSERT_EQ(varleto_env_reset(env, 31337, VARLETO_RESET_TITLE, nullptr), VARLETO_OK);
    varleto_step_result r{};
    for (uint8_t s : states) ASSERT_EQ(varleto_env_step(env, s, &r), VARLETO_OK);
    EXPECT_EQ(r.tick, states.size());
    EXPECT_FALSE(r.terminated);
  }
  const std::string want = runStdio(dir, 31337, states);
  EXPECT_EQ(lines(want), states.size());
  EXPECT_TRUE(readAll(trace) == want) << "the environment's trace differs from --stdio's";
}

TEST(AgentsEnv, AnEpisodeStartsWithButtonOneAndIsTheSameRunAsTheProgram) {
  ScratchDir dir;
  const std::string trace = dir / "env.trace";
  for (bool fourteen : {false, true}) {
    varleto_env_options o = options(trace.c_str());
    o.fourteen_lives = fourteen;
    EnvHandle env(o);
    varleto_step_result r{};
    ASSERT_EQ(varleto_env_reset(env, 99, VARLETO_RESET_PLAY, &r), VARLETO_OK);
    EXPECT_EQ(r.tick, 1u);
    EXPECT_EQ(r.lives, fourteen ? 14u : 2u);
    std::vector<uint8_t> states{uint8_t(fourteen ? 0xf0 : 0x10)};
    std::mt19937 rng(5);
    while (!r.terminated) {
      const uint8_t a = uint8_t(rng());
      ASSERT_EQ(varleto_env_step(env, a, &r), VARLETO_OK);
      states.push_back(a);
    }
    EXPECT_EQ(varleto_env_step(env, 0, &r), VARLETO_EPISODE_OVER);
    EXPECT_EQ(readAll(trace), runStdio(dir, 99, states)) << (fourteen ? "14 lives" : "2 lives");
  }
}

// Every recorded game, its states given tick by tick from the title: the
// same trace as the program's replay of it, and the replay the environment
// saves is the recorded file, byte for byte.
TEST(AgentsEnv, RecordedGamesGiveTheProgramsTraceAndTheirOwnReplay) {
  for (const char* name : {"window-2-lives.rep", "window-14-lives.rep"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/" + name;
    Replay replay;
    std::string error;
    ASSERT_TRUE(loadReplay(path, &replay, &error)) << error;
    ScratchDir dir;
    const std::string trace = dir / "env.trace", saved = dir / "saved.rep";
    {
      EnvHandle env(options(trace.c_str()));
      ASSERT_EQ(varleto_env_reset(env, replay.seed, VARLETO_RESET_TITLE, nullptr), VARLETO_OK);
      for (uint64_t t = 1; t < *replay.quitTick; ++t)
        ASSERT_EQ(varleto_env_step(env, replay.statesAt(t).bits, nullptr), VARLETO_OK);
      ASSERT_EQ(varleto_env_save_replay(env, saved.c_str()), VARLETO_OK)
          << varleto_env_message(env);
    }
    ASSERT_EQ(
        testing::run(std::string("env -u DISPLAY '") + VARLETO_BINARY + "' --headless --replay '" +
                     path + "' --trace '" + dir / "want" + "' 2>'" + dir / "err" + "'"),
        0)
        << readAll(dir / "err");
    EXPECT_TRUE(readAll(trace) == readAll(dir / "want"));
    EXPECT_EQ(readAll(saved), readAll(path));
  }
}

#ifdef VARLETO_HAVE_SERVER
// A game played to its end and saved: the program replays it with its
// checks, and the server's verifier finds the environment's score.
TEST(AgentsEnv, SavedReplayPlaysBackAndTheServerVerifiesItsScore) {
  ScratchDir dir;
  std::string warning;
  const Catalogue catalogue = loadCatalogue(&warning);
  server::Verifier verifier(catalogue);
  for (int frameSkip : {1, 4}) {
    varleto_env_options o = options();
    o.frame_skip = uint32_t(frameSkip);
    EnvHandle env(o);
    varleto_step_result r{};
    ASSERT_EQ(varleto_env_reset(env, 2024 + frameSkip, VARLETO_RESET_PLAY, &r), VARLETO_OK);
    std::mt19937 rng(11);
    int64_t total = 0;
    // Mostly firing and turning: a game that scores.
    while (!r.terminated) {
      const uint8_t a = uint8_t((rng() % 3 ? InputStates::kButton1 : 0) | (rng() % 2 ? 8 : 4) |
                                (rng() % 4 == 0 ? 1 : 0));
      ASSERT_EQ(varleto_env_step(env, a, &r), VARLETO_OK);
      total += r.reward;
    }
    EXPECT_GT(r.score, 0u);
    EXPECT_EQ(total, int64_t(r.score));
    const std::string saved = dir / ("game" + std::to_string(frameSkip) + ".rep");
    ASSERT_EQ(varleto_env_save_replay(env, saved.c_str()), VARLETO_OK);
    const server::Verdict v = verifier.verify(readAll(saved));
    ASSERT_TRUE(v.ok) << v.reason;
    EXPECT_EQ(v.best.pontos, r.score);
    EXPECT_EQ(v.best.fase, r.phase);
    EXPECT_EQ(v.best.tick, r.tick);
    EXPECT_EQ(testing::run(std::string("env -u DISPLAY '") + VARLETO_BINARY +
                           "' --headless --replay '" + saved + "' 2>'" + dir / "err" + "'"),
              0)
        << readAll(dir / "err");
  }
}
#endif

TEST(AgentsEnv, TruncatedAtTheTickLimitWithFrameSkipStoppingThere) {
  varleto_env_options o = options();
  o.fourteen_lives = 1;
  o.frame_skip = 7;
  o.max_ticks = 100;
  EnvHandle env(o);
  varleto_step_result r{};
  ASSERT_EQ(varleto_env_reset(env, 3, VARLETO_RESET_PLAY, &r), VARLETO_OK);
  int steps = 0;
  while (!r.truncated && !r.terminated) {
    ASSERT_EQ(varleto_env_step(env, 0, &r), VARLETO_OK);
    ++steps;
  }
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.tick, 100u);
  EXPECT_EQ(steps, 15);  // tick 1 is the start; 99 more, 7 a step
  EXPECT_EQ(varleto_env_step(env, 0, &r), VARLETO_EPISODE_OVER);
  EXPECT_NE(std::string(varleto_env_message(env)).find("reset"), std::string::npos);
}

TEST(AgentsEnv, ObservationIsTheStateByItsFieldsAndFramesAreTheDrawnOnes) {
  EnvHandle rgb(options(nullptr, VARLETO_FRAMES_RGB));
  EnvHandle grey(options(nullptr, VARLETO_FRAMES_GREY));
  varleto_step_result r{};
  for (varleto_env* e : {rgb.env, grey.env}) {
    ASSERT_EQ(varleto_env_reset(e, 8, VARLETO_RESET_PLAY, &r), VARLETO_OK);
    // Button 1 pressed anew every other tick: a shot each press.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(varleto_env_step(e, i % 2 ? 0 : 0x10, &r), VARLETO_OK);
  }
  std::vector<double> form(varleto_form_field_count());
  // The buffers hold something else before: every value is written.
  std::vector<double> effects(VARLETO_EFFECT_SLOTS * varleto_effect_field_count(), -1.0);
  std::vector<uint8_t> inUse(VARLETO_EFFECT_SLOTS, 2);
  ASSERT_EQ(varleto_env_observe(rgb.env, form.data(), effects.data(), inUse.data()), VARLETO_OK);
  ASSERT_EQ(std::string(varleto_form_field_name(0)), "modo");
  EXPECT_EQ(form[0], 2.0);  // in play
  EXPECT_EQ(std::string(varleto_form_field_name(8)), "navex");
  EXPECT_EQ(form[8], 400.0);  // the ship starts in the middle and has not moved
  const size_t m = varleto_effect_field_count();
  int used = 0, shots = 0;
  for (size_t s = 0; s < VARLETO_EFFECT_SLOTS; ++s) {
    ASSERT_LE(inUse[s], 1);
    used += inUse[s];
    if (!inUse[s]) {
      for (size_t f = 0; f < m; ++f) EXPECT_EQ(effects[s * m + f], 0.0);
    }
    shots += inUse[s] && effects[s * m] == 1.0;  // tipo: a shot
  }
  EXPECT_GT(used, 4);
  EXPECT_GT(shots, 0);

  std::vector<uint8_t> px(800 * 600 * 3), g(200 * 150);
  ASSERT_EQ(varleto_env_frame(rgb.env, px.data(), px.size()), VARLETO_OK);
  ASSERT_EQ(varleto_env_frame(grey.env, g.data(), g.size()), VARLETO_OK);
  // The grey frame is the mean of the RGB one's 4 x 4 blocks (the same
  // run), halves to even, in every block.
  int wrong = 0;
  for (int by = 0; by < 150; ++by) {
    for (int bx = 0; bx < 200; ++bx) {
      unsigned sum = 0;
      for (int y = by * 4; y < by * 4 + 4; ++y)
        for (int x = bx * 4; x < bx * 4 + 4; ++x)
          for (int c = 0; c < 3; ++c) sum += px[(size_t(y) * 800 + x) * 3 + c];
      const unsigned q = sum / 48, r = sum % 48;
      const unsigned mean = q + (r > 24 || (r == 24 && q % 2 == 1));
      if (g[size_t(by) * 200 + bx] != mean && ++wrong <= 5)
        ADD_FAILURE() << "block (" << bx << ", " << by << "): " << int(g[size_t(by) * 200 + bx])
                      << ", the mean is " << mean;
    }
  }
  EXPECT_EQ(wrong, 0);
  unsigned lit = 0;
  for (uint8_t v : px) lit += v > 0;
  EXPECT_GT(lit, 10000u);  // the sky, the ship, the panel: drawn
}

// The game's ends, each announced the tick before: the predicate an
// environment draws by holds before every tick in which a game leaves play
// (its game over, the ending after the tenth phase) or loses a life. Random
// play (lives lost, games over and begun again) and the pilot's game through
// all ten phases to the ending, on a run that draws nothing.
TEST(AgentsEnv, EveryEndOfAGameIsAnnouncedTheTickBefore) {
  struct Ends {
    uint64_t ticks = 0, announced = 0, livesLost = 0, gamesLeft = 0, endings = 0;
  };
  const auto play = [](varleto::Run& run, uint64_t last,
                       const std::function<uint8_t(const TForm1&)>& input,
                       agents::HeldDevices& devices) {
    Ends e;
    while (run.tick() < last) {
      const TForm1& f = run.form();
      const bool announced = agents::mayEndInNextTick(f, true);
      const bool gameEndAnnounced = agents::mayEndInNextTick(f, false);
      const bool playing = f.modo == kJogo;
      const uint8_t lives = f.vidas;
      if (input) devices.hold(InputStates{input(f)});
      if (!run.step()) break;
      ++e.ticks;
      e.announced += announced;
      const bool left = playing && f.modo != kJogo;
      const bool lifeLost = playing && f.modo == kJogo && f.vidas < lives;
      e.gamesLeft += left;
      e.endings += left && f.modo == kFim;
      e.livesLost += lifeLost;
      if ((left && !gameEndAnnounced) || (lifeLost && !announced))
        ADD_FAILURE() << "tick " << run.tick() << ": the game "
                      << (left ? "left play" : "lost a life") << " unannounced";
    }
    return e;
  };
  {
    agents::HeldDevices devices;
    varleto::Run run(devices, agents::sharedCatalogue());
    RunSetup setup;
    setup.seed = 20270103;
    run.begin(setup);
    soak::RandomPlayer player(34);
    const Ends e = play(
        run, 30000, [&](const TForm1& f) { return player.next(f.modo); }, devices);
    EXPECT_EQ(e.ticks, 30000u);
    EXPECT_GE(e.gamesLeft, 2u);
    EXPECT_GE(e.livesLost, 10u);
    // Announced in a small share of the ticks only: the others need no frame.
    EXPECT_LT(e.announced, e.ticks / 20);
  }
  {
    Replay replay;
    std::string error;
    ASSERT_TRUE(loadReplay(std::string(VARLETO_SOURCE_DIR) + "/tests/session/pilot_to_ending.rep",
                           &replay, &error))
        << error;
    ASSERT_TRUE(replay.quitTick.has_value());
    const uint64_t last = *replay.quitTick - 1 + 600;
    // Played on past its quit: its last states held into the ending.
    replay.quitTick.reset();
    agents::HeldDevices devices;
    varleto::Run run(devices, agents::sharedCatalogue());
    run.begin(setupForReplay(replay, "the pilot's game"));
    const Ends e = play(run, last, nullptr, devices);
    EXPECT_EQ(e.ticks, last);
    EXPECT_EQ(e.endings, 1u) << "the pilot reaches the ending";
  }
}

// An environment draws only the ticks whose frames it hands out (the last of
// each step, the one before it for the maximum, any that may end the
// episode): its frames are those of environments that draw every tick, for
// every step of long random games with sticky actions, episodes ended by a
// lost life or by the game over, and by the tick limit.
TEST(AgentsEnv, FramesDrawnOnlyWhenHandedOutAreThoseOfARunDrawingEveryTick) {
#if VARLETO_LONG_GAMES
  const uint64_t ticks = 8000;
#else
  const uint64_t ticks = 1500;
#endif
  for (const bool lifeEnds : {true, false}) {
    SCOPED_TRACE(lifeEnds ? "episodes end at a life lost" : "episodes end at the game over");
    varleto_env_options o = options(nullptr, VARLETO_FRAMES_GREY);
    o.frame_width = o.frame_height = 84;
    o.repeat_action_probability = 0.25;
    o.end_on_life_lost = lifeEnds;
    // Games over (two lives), or cut short by the limit within a step.
    o.max_ticks = 1203;
    varleto_env_options learner = o, maxed = o, single = o;
    learner.frame_skip = 4;
    learner.frame_stack = 4;
    learner.frame_max = 1;
    maxed.frame_max = 1;  // every tick a step: every tick drawn
    EnvHandle a(learner), b(maxed), c(single);
    const size_t bytes = 84 * 84;
    std::vector<uint8_t> stack(4 * bytes), fb(bytes), fc(bytes);
    std::vector<double> form(varleto_form_field_count());
    soak::RandomPlayer player(lifeEnds ? 7 : 8);
    uint64_t played = 0, steps = 0, early = 0, episodes = 0;
    uint32_t seed = 500;
    int wrong = 0;
    while (played < ticks && wrong < 5) {
      varleto_step_result ra{}, rb{}, rc{};
      ASSERT_EQ(varleto_env_reset(a.env, seed, VARLETO_RESET_PLAY, &ra), VARLETO_OK);
      ASSERT_EQ(varleto_env_reset(b.env, seed, VARLETO_RESET_PLAY, &rb), VARLETO_OK);
      ASSERT_EQ(varleto_env_reset(c.env, seed, VARLETO_RESET_PLAY, &rc), VARLETO_OK);
      ++seed;
      ++episodes;
      bool first = true;
      while (!ra.terminated && !ra.truncated && wrong < 5) {
        uint64_t n = 0;
        if (!first) {
          ASSERT_EQ(varleto_env_observe(a.env, form.data(), nullptr, nullptr), VARLETO_OK);
          const uint8_t action = player.next(uint8_t(form[0]));
          const uint64_t from = ra.tick;
          ASSERT_EQ(varleto_env_step(a.env, action, &ra), VARLETO_OK);
          n = ra.tick - from;
          for (uint64_t k = 0; k < n; ++k) {
            ASSERT_EQ(varleto_env_step(b.env, action, &rb), VARLETO_OK);
            ASSERT_EQ(varleto_env_step(c.env, action, &rc), VARLETO_OK);
          }
          ASSERT_EQ(rb.tick, ra.tick);
          ASSERT_EQ(rb.terminated || rb.truncated, ra.terminated || ra.truncated);
          played += n;
          ++steps;
          early += n < 4;
        }
        ASSERT_EQ(varleto_env_frame(a.env, stack.data(), stack.size()), VARLETO_OK);
        ASSERT_EQ(varleto_env_frame(b.env, fb.data(), fb.size()), VARLETO_OK);
        ASSERT_EQ(varleto_env_frame(c.env, fc.data(), fc.size()), VARLETO_OK);
        // A whole step's frame is the maximum of its last two ticks; the
        // reset's, or a step the episode's end cut short, its last tick's.
        const std::vector<uint8_t>& want = n == 4 ? fb : fc;
        if (std::memcmp(stack.data() + 3 * bytes, want.data(), bytes) != 0)
          ADD_FAILURE() << "episode " << episodes << ", tick " << ra.tick << " (" << n
                        << " ticks in the step): the frame differs" << (++wrong, "");
        first = false;
      }
    }
    EXPECT_GE(played, ticks);
    EXPECT_GT(early, 0u) << "some episodes end within a step";
    EXPECT_GE(episodes, 2u);
  }
}

// Every misuse: the status, and a message that says what to do.
// The mean over the area each output pixel covers, the plain way: every
// source pixel adds its overlap with each output pixel (in units where a
// source pixel is width x height and an output pixel 800 x 600) times its
// values, halves rounded to even. RGB channels last; grey the sum of three.
std::vector<uint8_t> areaMeans(const std::vector<Pixel>& surface, int kind, uint32_t width,
                               uint32_t height) {
  const uint32_t channels = kind == VARLETO_FRAMES_RGB ? 3 : 1;
  std::vector<uint64_t> sums(size_t(width) * height * channels, 0);
  // The output pixels source pixel x (of `from`) overlaps, with the overlaps.
  auto cover = [](uint32_t x, uint32_t from, uint32_t to) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    const uint64_t begin = uint64_t(x) * to, end = begin + to;
    for (uint32_t j = uint32_t(begin / from); j < to && uint64_t(j) * from < end; ++j) {
      const uint64_t lo = std::max<uint64_t>(begin, uint64_t(j) * from);
      const uint64_t hi = std::min<uint64_t>(end, uint64_t(j + 1) * from);
      out.emplace_back(j, hi - lo);
    }
    return out;
  };
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> columns;
  for (uint32_t x = 0; x < uint32_t(kSurfaceWidth); ++x)
    columns.push_back(cover(x, kSurfaceWidth, width));
  for (uint32_t y = 0; y < uint32_t(kSurfaceHeight); ++y) {
    const auto rows = cover(y, kSurfaceHeight, height);
    for (uint32_t x = 0; x < uint32_t(kSurfaceWidth); ++x) {
      const Pixel p = surface[size_t(y) * kSurfaceWidth + x];
      const uint64_t v[3] = {redOf(p), greenOf(p), blueOf(p)};
      for (const auto& [i, wy] : rows)
        for (const auto& [j, wx] : columns[x])
          for (uint32_t c = 0; c < channels; ++c)
            sums[(size_t(i) * width + j) * channels + c] +=
                wy * wx * (channels == 1 ? v[0] + v[1] + v[2] : v[c]);
    }
  }
  const uint64_t total = uint64_t(kSurfaceWidth) * kSurfaceHeight * (channels == 1 ? 3 : 1);
  std::vector<uint8_t> out;
  for (uint64_t s : sums) {
    const uint64_t q = s / total, r = s % total;
    out.push_back(uint8_t(q + (2 * r > total || (2 * r == total && q % 2 == 1))));
  }
  return out;
}

TEST(AgentsFrames, ResizedFramesAreTheAreaMeansOfEveryPixelOnEveryPath) {
  // Surfaces: random pixels; white (the largest sums); red on the left half
  // only, whose grey mean at 1 x 1 is 42.5 (to even: 42).
  std::mt19937 rng(11);
  std::vector<Pixel> random(size_t(kSurfaceWidth) * kSurfaceHeight), other(random.size());
  for (Pixel& p : random) p = pixelFromRgb(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  for (Pixel& p : other) p = pixelFromRgb(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  const std::vector<Pixel> white(random.size(), pixelFromRgb(255, 255, 255));
  std::vector<Pixel> half(random.size());
  for (size_t i = 0; i < half.size(); ++i)
    half[i] = pixelFromRgb(i % kSurfaceWidth < kSurfaceWidth / 2 ? 255 : 0, 0, 0);
  std::vector<Pixel> maxed(random.size());
  for (size_t i = 0; i < maxed.size(); ++i)
    maxed[i] = pixelFromRgb(std::max(redOf(random[i]), redOf(other[i])),
                            std::max(greenOf(random[i]), greenOf(other[i])),
                            std::max(blueOf(random[i]), blueOf(other[i])));
  // Sizes odd and even, a pixel a row or column, the surface's own, its
  // 4 x 4 blocks, and sizes whose bands hold hundreds of rows.
  const uint32_t sizes[][2] = {{84, 84}, {1, 1},   {7, 5},     {799, 599}, {800, 600},
                               {3, 600}, {800, 1}, {333, 257}, {200, 150}, {160, 2}};
  for (const auto& [w, h] : sizes) {
    for (int kind : {VARLETO_FRAMES_GREY, VARLETO_FRAMES_RGB}) {
      const struct {
        const char* what;
        const std::vector<Pixel>* surface;
        const std::vector<Pixel>* other;
        const std::vector<Pixel>* truth;
      } cases[] = {{"random", &random, nullptr, &random},
                   {"maxed", &random, &other, &maxed},
                   {"white", &white, nullptr, &white},
                   {"half red", &half, nullptr, &half}};
      for (const auto& c : cases) {
        if ((w > 400 || h > 300) && c.surface != &random) continue;  // the reference is slow
        const std::vector<uint8_t> want = areaMeans(*c.truth, kind, w, h);
        for (bool portable : {false, true}) {
          for (bool first : {false, true}) {
            if (first && kind == VARLETO_FRAMES_GREY) continue;
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) +
                         (kind == VARLETO_FRAMES_GREY ? " grey " : " RGB ") + c.what +
                         (portable ? ", portable" : "") + (first ? ", channels first" : ""));
            agents::FrameReducer reducer(kind, w, h, first, portable);
            std::vector<uint8_t> got(reducer.bytes());
            reducer.reduce(c.surface->data(), c.other ? c.other->data() : nullptr, got.data());
            if (first) {  // back to channels last
              std::vector<uint8_t> last(got.size());
              const size_t plane = size_t(w) * h;
              for (size_t i = 0; i < plane; ++i)
                for (size_t k = 0; k < 3; ++k) last[i * 3 + k] = got[k * plane + i];
              got = last;
            }
            ASSERT_EQ(got, want);
          }
        }
      }
    }
  }
}

TEST(AgentsEnv, MisuseIsAStatusWithAMessage) {
  char error[256] = "";
  varleto_env* refused = nullptr;
  struct BadOptions {
    const char* what;
    varleto_env_options o;
    const char* says;
  };
  varleto_env_options frames = options(), skip = options(), ticks = options();
  frames.frames = 7;
  skip.frame_skip = 0;
  ticks.max_ticks = 0;
  for (const BadOptions& c : {BadOptions{"frames", frames, "frames is 7"},
                              BadOptions{"frame_skip", skip, "frame_skip is 0"},
                              BadOptions{"max_ticks", ticks, "max_ticks is 0"}}) {
    EXPECT_EQ(varleto_env_new(&c.o, &refused, error, sizeof error), VARLETO_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(std::string(error).find(c.says), std::string::npos) << error;
  }

  EnvHandle env(options());
  std::vector<uint8_t> px(800 * 600 * 3);
  varleto_step_result r{};
  EXPECT_EQ(varleto_env_step(env, 0, &r), VARLETO_NOT_STARTED);
  EXPECT_NE(std::string(varleto_env_message(env)).find("reset"), std::string::npos);
  EXPECT_EQ(varleto_env_reset(env, 1, 5, &r), VARLETO_BAD_ARGUMENT);
  ASSERT_EQ(varleto_env_reset(env, 1, VARLETO_RESET_PLAY, &r), VARLETO_OK);
  EXPECT_EQ(varleto_env_frame(env, px.data(), px.size()), VARLETO_NO_FRAMES);
  EXPECT_NE(std::string(varleto_env_message(env)).find("without frames"), std::string::npos);
  EXPECT_EQ(varleto_env_frame_size(env), 0u);
  EXPECT_EQ(varleto_env_save_replay(env, "/nonexistent-folder/x.rep"), VARLETO_IO);
  EXPECT_NE(std::string(varleto_env_message(env)).find("/nonexistent-folder/x.rep"),
            std::string::npos);

  EnvHandle grey(options(nullptr, VARLETO_FRAMES_GREY));
  ASSERT_EQ(varleto_env_reset(grey, 1, VARLETO_RESET_PLAY, &r), VARLETO_OK);
  EXPECT_EQ(varleto_env_frame(grey, px.data(), px.size()), VARLETO_BAD_ARGUMENT);

  EnvHandle untraceable(options("/nonexistent-folder/trace"));
  EXPECT_EQ(varleto_env_reset(untraceable, 1, VARLETO_RESET_PLAY, &r), VARLETO_IO);
  EXPECT_NE(std::string(varleto_env_message(untraceable)).find("cannot write the trace"),
            std::string::npos);

  varleto_pool* pool = nullptr;
  EXPECT_EQ(varleto_pool_new(0, 1, nullptr, 0, &pool, error, sizeof error), VARLETO_BAD_ARGUMENT);
  varleto_env_options traced = options("/tmp/x");
  EXPECT_EQ(varleto_pool_new(2, 1, &traced, 0, &pool, error, sizeof error), VARLETO_BAD_ARGUMENT);
  EXPECT_EQ(pool, nullptr);
}

// A reset whose trace cannot be opened leaves the environment refusing
// every call until a reset succeeds: it never steps on with the old run and
// a trace closed under it.
TEST(AgentsEnv, AResetThatFailsLeavesTheEnvironmentRefusingUntilTheNextReset) {
  ScratchDir dir;
  const std::string folder = dir / "traces";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string path = folder + "/env.trace";
  EnvHandle env(options(path.c_str()));
  varleto_step_result r{};
  ASSERT_EQ(varleto_env_reset(env, 3, VARLETO_RESET_PLAY, &r), VARLETO_OK);
  ASSERT_EQ(varleto_env_step(env, 0, &r), VARLETO_OK);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(varleto_env_reset(env, 4, VARLETO_RESET_PLAY, &r), VARLETO_IO);
  std::vector<double> form(varleto_form_field_count());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(varleto_env_step(env, 0, &r), VARLETO_FAILED);
    EXPECT_NE(std::string(varleto_env_message(env)).find("reset again"), std::string::npos)
        << varleto_env_message(env);
  }
  EXPECT_EQ(varleto_env_observe(env, form.data(), nullptr, nullptr), VARLETO_FAILED);
  EXPECT_EQ(varleto_env_save_replay(env, (dir / "x.rep").c_str()), VARLETO_FAILED);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(varleto_env_reset(env, 4, VARLETO_RESET_PLAY, &r), VARLETO_OK);
  ASSERT_EQ(varleto_env_step(env, 0, &r), VARLETO_OK);
  EXPECT_EQ(lines(readAll(path)), 2u);
}

#if defined(__SANITIZE_ADDRESS__)
#define VARLETO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARLETO_ASAN 1
#endif
#endif

#ifndef VARLETO_ASAN
// Lets the address space grow by only `room` bytes more: no thread stack,
// no new run fits.
bool limitAddressSpace(size_t room) {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + room;
  const rlimit l{limit, limit};
  return pages != 0 && setrlimit(RLIMIT_AS, &l) == 0;
}

// fn's exit status in a child process; 128 + the signal that ended it.
int inChild(int (*fn)()) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// A pool whose threads cannot all start, or whose environments fail in its
// threads, returns the failure: the program goes on.
TEST(AgentsPool, ThreadsThatCannotStartOrEnvironmentsThatFailAreAStatus) {
#ifdef VARLETO_ASAN
  GTEST_SKIP() << "the sanitizer's runtime needs more address space than the test leaves";
#else
  // Each thread reserves its stack (8 MB): 64 of them cannot start in 64 MB.
  EXPECT_EQ(inChild([] {
              if (!limitAddressSpace(64 << 20)) return 90;
              varleto_pool* pool = nullptr;
              char error[256] = "";
              if (varleto_pool_new(64, 64, nullptr, 1, &pool, error, sizeof error) == VARLETO_OK)
                return 2;
              return std::strstr(error, "cannot start thread") ? 0 : 3;
            }),
            0);
  // The pool and its threads are there; the runs its threads begin at the
  // first reset (a surface of 1.9 MB each) do not fit.
  EXPECT_EQ(inChild([] {
              varleto_pool* pool = nullptr;
              if (varleto_pool_new(16, 4, nullptr, 1, &pool, nullptr, 0) != VARLETO_OK) return 2;
              std::vector<varleto_step_result> results(16);
              if (!limitAddressSpace(2 << 20)) return 90;
              if (varleto_pool_reset(pool, 1, 1, results.data(), nullptr, nullptr, nullptr,
                                     nullptr) == VARLETO_OK)
                return 3;
              if (!std::strstr(varleto_pool_message(pool), "memory")) return 4;
              varleto_pool_free(pool);
              return 0;
            }),
            0);
#endif
}

// A pool on threads gives, for every environment, what that environment
// gives alone with the same seeds and actions, autoreset included: with
// even shares, and with uneven ones (threads done early take over the last
// environments of the others).
void poolMatchesAlone(size_t n, size_t threads) {
  SCOPED_TRACE(std::to_string(n) + " environments on " + std::to_string(threads) + " threads");
  varleto_env_options o = options();
  o.frame_skip = 3;
  varleto_pool* pool = nullptr;
  char error[256] = "";
  ASSERT_EQ(varleto_pool_new(n, threads, &o, 500, &pool, error, sizeof error), VARLETO_OK) << error;
  EXPECT_EQ(varleto_pool_threads(pool), threads);
  std::vector<EnvHandle> alone;
  alone.reserve(n);
  std::vector<uint32_t> episodes(n, 0);
  for (size_t i = 0; i < n; ++i) alone.emplace_back(o);

  const size_t f = varleto_form_field_count();
  std::vector<varleto_step_result> results(n);
  std::vector<double> form(n * f), one(f);
  ASSERT_EQ(
      varleto_pool_reset(pool, 1, 500, results.data(), form.data(), nullptr, nullptr, nullptr),
      VARLETO_OK);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(varleto_env_reset(alone[i].env, uint32_t(500 + i), VARLETO_RESET_PLAY, nullptr),
              VARLETO_OK);
  std::mt19937 rng(3);
  std::vector<uint8_t> actions(n);
  int resets = 0;
  for (int step = 0; step < 1500; ++step) {
    for (uint8_t& a : actions) a = uint8_t(rng());
    ASSERT_EQ(varleto_pool_step(pool, actions.data(), results.data(), form.data(), nullptr, nullptr,
                                nullptr),
              VARLETO_OK)
        << varleto_pool_message(pool);
    for (size_t i = 0; i < n; ++i) {
      varleto_step_result r{};
      varleto_env* e = alone[i].env;
      if (results[i].reset) {
        ++resets;
        ++episodes[i];
        ASSERT_EQ(varleto_env_reset(e, uint32_t(500 + i + episodes[i] * n), VARLETO_RESET_PLAY, &r),
                  VARLETO_OK);
        EXPECT_EQ(results[i].reward, 0);
      } else {
        ASSERT_EQ(varleto_env_step(e, actions[i], &r), VARLETO_OK);
      }
      EXPECT_EQ(results[i].tick, r.tick);
      EXPECT_EQ(results[i].reward, r.reward);
      EXPECT_EQ(results[i].terminated, r.terminated);
      ASSERT_EQ(varleto_env_observe(e, one.data(), nullptr, nullptr), VARLETO_OK);
      ASSERT_TRUE(std::equal(one.begin(), one.end(), form.begin() + i * f)) << "env " << i;
    }
  }
  EXPECT_GT(resets, 0);
  varleto_pool_free(pool);
}

TEST(AgentsPool, StepsEveryEnvironmentAsItWouldRunAloneAndResetsAfterTheEnd) {
  for (auto [n, threads] : {std::pair<size_t, size_t>{6, 3}, {11, 4}}) poolMatchesAlone(n, threads);
}

}  // namespace
}  // namespace varleto
