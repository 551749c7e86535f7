// varleto_soak: random play on the headless devices for as many ticks as
// asked, checking the rules of the game state after every tick.
//
//   varleto_soak [--ticks N] [--seed S]
//
// Prints what was played; exits 1 at the first broken rule, 2 on a bad
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/soak.h"

namespace {

// Accepts only a plain run of decimal digits. On a false return, out may already hold the digits
// read so far, 12 for "12x", so callers must not use it then.
bool number(const char* text, unsigned long long& out) {
  // strtoull itself would skip leading spaces and take a sign, turning "-1" into a huge count, so
  // the first character has to be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long ticks = 1000000;
  unsigned long long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    // A flag that is last, or whose value fails to parse, falls through to the error branch, which
    // names the flag and not the value. A repeated flag keeps its last value.
    if (std::strcmp(argv[i], "--ticks") == 0 && hasValue && number(argv[i + 1], ticks)) {
      ++i;
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue && number(argv[i + 1], seed)) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "varleto_soak: bad argument '%s'; use --ticks N and --seed S with whole "
                   "numbers\n",
                   argv[i]);
      return 2;
    }
  }

  std::string error;
  const varleto::soak::Figures f = varleto::soak::run(ticks, seed, error);
  // The casts make each argument match %llu whatever integer type the field has.
  std::printf("ticks run        %llu\n", (unsigned long long)f.ticks);
  std::printf("program runs     %llu\n", (unsigned long long)f.programRuns);
  std::printf("games played     %llu\n", (unsigned long long)f.games);
  std::printf("game overs       %llu\n", (unsigned long long)f.gameOvers);
  std::printf("endings reached  %llu\n", (unsigned long long)f.endings);
  std::printf("phases cleared   %llu\n", (unsigned long long)f.phasesCleared);
  std::printf("ships lost       %llu\n", (unsigned long long)f.shipsLost);
  // A depth above 10 stands for the ending, so 11 prints as "10 (and the ending)".
  std::printf("deepest phase    %d%s\n", f.deepestPhase > 10 ? 10 : f.deepestPhase,
              f.deepestPhase > 10 ? " (and the ending)" : "");
  std::printf("best score       %u\n", f.bestScore);
  std::printf("presses          U %llu, D %llu, L %llu, R %llu, 1 %llu, 2 %llu, 3 %llu, 4 %llu\n",
              (unsigned long long)f.presses[0], (unsigned long long)f.presses[1],
              (unsigned long long)f.presses[2], (unsigned long long)f.presses[3],
              (unsigned long long)f.presses[4], (unsigned long long)f.presses[5],
              (unsigned long long)f.presses[6], (unsigned long long)f.presses[7]);
  std::printf(
      "resident memory  %ld kB after 10000 ticks, at most %ld kB after that, %ld kB at the end\n",
      f.rssWarmKb, f.rssMaxKb, f.rssEndKb);
  // Checked after the figures are printed, so a run that broke a rule still shows how far it got.
  if (!error.empty()) {
    std::fprintf(stderr, "varleto_soak: %s; rerun with the same --seed to see it again\n",
                 error.c_str());
    return 1;
  }
  return 0;
}
