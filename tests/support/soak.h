// A long run of random play on the headless devices, checking after every
// tick that the game state keeps its rules. Used by the short soak in the
// test program and by the varleto_soak program for long runs.
//
// The random player presses and releases every one of the eight states. It
// leans towards what keeps a game going: on the title it mostly starts with
// the fourteen lives (Z with buttons 2, 3 and 4), and in play it taps Z
// every few ticks while turning one way or the other, with short bursts of
// thrust and brake and now and then a state made of eight random bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/game_fixture.h"

namespace varleto::soak {

// splitmix64: the player's own numbers, apart from the game's generator.
class PlayerRandom {
 public:
  explicit PlayerRandom(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint64_t s_;
};

class RandomPlayer {
 public:
  explicit RandomPlayer(uint64_t seed) : r_(seed) {}

  uint8_t next(uint8_t modo) {
    if (r_.chance(4)) return uint8_t(r_.below(256));  // anything at all
    if (modo == kTitulo) {
      if (r_.chance(85)) return 0xF0;  // Z, 2, 3, 4: fourteen lives
      return uint8_t(r_.below(256));
    }
    // Fire: held for 1 or 2 ticks, released for 1 or 2.
    if (fireLeft_-- <= 0) {
      fire_ = !fire_;
      fireLeft_ = int(r_.below(2));
    }
    // Turning, thrust and brake change every 4 to 60 ticks; the ship mostly
    // turns on the spot, sweeping its shots round.
    if (moveLeft_-- <= 0) {
      moveLeft_ = 4 + int(r_.below(57));
      const uint32_t turn = r_.below(20);
      move_ = turn < 9 ? InputStates::kLeft : turn < 18 ? InputStates::kRight : 0;
      if (r_.chance(6)) move_ |= InputStates::kUp;
      if (r_.chance(25)) move_ |= InputStates::kDown;
      if (r_.chance(10)) move_ |= uint8_t(r_.below(8) << 5);  // buttons 2 to 4
    }
    return uint8_t(move_ | (fire_ ? InputStates::kButton1 : 0));
  }

 private:
  PlayerRandom r_;
  bool fire_ = false;
  int fireLeft_ = 0;
  uint8_t move_ = 0;
  int moveLeft_ = 0;
};

struct Figures {
  uint64_t ticks = 0;
  uint64_t programRuns = 0;
  uint64_t games = 0;
  uint64_t gameOvers = 0;
  uint64_t endings = 0;
  uint64_t phasesCleared = 0;
  uint64_t shipsLost = 0;
  uint32_t bestScore = 0;
  int deepestPhase = 0;
  uint64_t presses[8] = {};  // of up, down, left, right, buttons 1 to 4
  // Resident memory in kB: after the first 10000 ticks, the most seen
  // after that (sampled every 10000 ticks), and at the end.
  long rssWarmKb = 0;
  long rssMaxKb = 0;
  long rssEndKb = 0;
};

// The process's resident memory in kB (Linux), 0 where it cannot be read.
inline long residentKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// What the checks need of the tick before.
struct Before {
  uint8_t modo;
  uint32_t recorde;
  uint32_t pontos;
  uint8_t fase;
  uint8_t contamorte;
};

// Returns an empty text if the state after the tick keeps every rule,
// otherwise what broke.
inline std::string check(const TForm1& f, const Before& b, bool phaseSetUp) {
  char buf[160];
  auto fail = [&](const char* what, double value) {
    std::snprintf(buf, sizeof buf, "%s (%.17g)", what, value);
    return std::string(buf);
  };
  if (f.modo < 1 || f.modo > 3) return fail("modo out of 1..3", f.modo);
  if (b.modo == kFim && f.modo != kFim) return fail("the ending was left for modo", f.modo);
  if (f.recorde < b.recorde) return fail("the record went down to", f.recorde);
  if (f.recorde < 5000) return fail("the record is below 5000", f.recorde);
  if (f.bonus % 10 != 0 || f.bonus > 3000)
    return fail("bonus not a multiple of 10 in 0..3000", f.bonus);

  const bool playTick =
      (b.modo == kJogo || (b.modo == kTitulo && f.modo == kJogo)) && f.modo != kFim;
  if (playTick) {
    if (!(f.navevx >= -15 && f.navevx <= 15)) return fail("navevx out of -15..15", f.navevx);
    if (!(f.navevy >= -15 && f.navevy <= 15)) return fail("navevy out of -15..15", f.navevy);
    if (!(f.naveangulo >= 0 && f.naveangulo <= 6.28))
      return fail("naveangulo out of 0..6.28", f.naveangulo);
    if (f.contamorte > 60) return fail("contamorte above 60", f.contamorte);
    if (f.contafimjogo > 150) return fail("contafimjogo above 150", f.contafimjogo);
    if (f.pisca > 20) return fail("pisca above 20 in play", f.pisca);
    if (!(f.navex >= -30 && f.navex <= 830)) return fail("navex off the wrap range", f.navex);
    if (!(f.navey >= -30 && f.navey <= 630)) return fail("navey off the wrap range", f.navey);
    if (b.modo == kJogo && f.modo == kJogo && f.pontos < b.pontos)
      return fail("the score went down during a game to", f.pontos);
  }

  // Stars: every star that has been through its pass is inside the frame;
  // a phase set-up makes 200 fresh ones after the pass.
  if (!phaseSetUp) {
    for (int i = 1; i <= kMaxEstrelas; ++i) {
      const TEstrela& s = f.estrelas[i];
      if (s.ativa == 0) continue;
      if (s.ativa != 1) return fail("star with ativa not 0 or 1 in slot", i);
      if (s.x < 1 || s.x > 799 || s.y < 1 || s.y > 599)
        return fail("star off the frame in slot", i);
    }
  }

  // The pool: each live effect keeps its kind's lifetime, speed and spin,
  // is younger than its lifetime, and lies near the frame (fresh effects
  // made beside the ship may start up to 30 pixels beyond the wrap line).
  static constexpr struct {
    uint8_t duracao, vmin, vmax;
    int8_t gmax;
  } kinds[11] = {{0, 0, 0, 0},  {20, 20, 20, 0}, {0, 2, 3, 2},   {0, 1, 2, 4},
                 {0, 1, 2, 4},  {12, 0, 0, 0},   {100, 1, 2, 1}, {30, 0, 0, 0},
                 {50, 3, 6, 5}, {50, 3, 6, 5},   {50, 3, 6, 5}};
  int meteors = 0;
  for (int i = 1; i <= kMaxEfeitos; ++i) {
    const TEfeito& e = f.efeitos[i];
    if (e.tipo == kLivre) continue;
    if (e.tipo > 10) return fail("effect kind above 10 in slot", i);
    const auto& k = kinds[e.tipo];
    if (e.duracao != k.duracao) return fail("effect lifetime not its kind's in slot", i);
    if (e.duracao != 0 && e.idade >= e.duracao) return fail("effect past its lifetime in slot", i);
    // A shot that hit something has its age set to 19 in its last step.
    if (e.velocidade < k.vmin || e.velocidade > k.vmax) return fail("effect speed in slot", i);
    if (e.giro < -k.gmax || e.giro > k.gmax) return fail("effect spin in slot", i);
    if (e.visivel != (e.tipo == kPontuacao ? 0 : 1)) return fail("effect visibility in slot", i);
    if (e.tipo == kExplosao && (e.imagem < 5 || e.imagem > 8))
      return fail("explosion picture in slot", i);
    if (e.tipo == kObjeto && (e.imagem < 9 || e.imagem > 13))
      return fail("bonus object picture in slot", i);
    const std::string_view m = e.mensagem.view();
    if (e.tipo == kPontuacao) {
      if (m != "100" && m != "200" && m != "300" && m != "400" && m != "500")
        return fail("score pop-up text in slot", i);
    } else if (!m.empty()) {
      return fail("text on an effect that is not a pop-up, slot", i);
    }
    if (!(e.x >= -60 && e.x <= 860 && e.y >= -60 && e.y <= 660))
      return fail("effect far off the frame in slot", i);
    meteors += e.tipo >= kMeteoroGrande && e.tipo <= kMeteoroPequeno;
  }
  if (meteors > 150) return fail("more meteors than a phase can make", meteors);
  return {};
}

// Runs random play for the given number of ticks. When the ending has run
// for a while (it never ends), a new run of the program starts with the
// next seed. Stops at the first broken rule, with its text in error.
inline Figures run(uint64_t ticks, uint64_t seed, std::string& error) {
  Figures fig;
  RandomPlayer player(seed ^ 0x5eed);
  uint64_t gameSeed = seed;
  std::unique_ptr<testing::Game> g;
  int endingTicks = 0;
  uint8_t last = 0;
  while (fig.ticks < ticks) {
    if (!g) {
      g = std::make_unique<testing::Game>(gameSeed++);
      ++fig.programRuns;
      endingTicks = 0;
    }
    TForm1& f = g->f();
    const Before b{f.modo, f.recorde, f.pontos, f.fase, f.contamorte};
    const uint8_t held = player.next(f.modo);
    for (int bit = 0; bit < 8; ++bit) fig.presses[bit] += (held & ~last) >> bit & 1;
    last = held;
    const std::vector<uint8_t>& waves = g->tick(held);
    ++fig.ticks;
    bool phaseSetUp = false;
    for (uint8_t w : waves) phaseSetUp |= w == kSomInicioDaFase;

    error = check(f, b, phaseSetUp);
    if (!error.empty()) {
      char where[96];
      std::snprintf(where, sizeof where, " at tick %llu of program run %llu (game seed %llu)",
                    (unsigned long long)fig.ticks, (unsigned long long)fig.programRuns,
                    (unsigned long long)(gameSeed - 1));
      error += where;
      break;
    }

    if (b.modo == kTitulo && f.modo == kJogo) ++fig.games;
    if (b.modo == kJogo && f.modo == kTitulo) ++fig.gameOvers;
    if (b.modo == kJogo && f.modo == kJogo && f.fase == b.fase + 1) ++fig.phasesCleared;
    if (b.contamorte == 0 && f.contamorte != 0) ++fig.shipsLost;
    if (f.pontos > fig.bestScore) fig.bestScore = f.pontos;
    if (f.modo == kJogo && f.fase > fig.deepestPhase) fig.deepestPhase = f.fase;
    if (b.modo != kFim && f.modo == kFim) {
      ++fig.endings;
      ++fig.phasesCleared;
      fig.deepestPhase = 11;
    }
    if (f.modo == kFim && ++endingTicks >= 1500) g.reset();
    if (fig.ticks % 10000 == 0) {
      const long kb = residentKb();
      if (fig.ticks == 10000) fig.rssWarmKb = kb;
      if (kb > fig.rssMaxKb) fig.rssMaxKb = kb;
    }
  }
  fig.rssEndKb = residentKb();
  return fig;
}

}  // namespace varleto::soak
