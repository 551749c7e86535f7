#include "server/verify.h"

#include <algorithm>
#include <sstream>

#include "formats/replay.h"
#include "game/form.h"

namespace varleto::server {

bool readSubmitted(std::string_view bytes, Replay* replay, std::string* reason) {
  std::istringstream in{std::string(bytes)};
  if (!readReplay(in, "replay", replay, reason)) return false;
  // A replay without quit holds its last states for ever: it runs past any
  // cap, and is refused before a tick runs, like one that quits too late.
  if (!replay->quitTick) {
    *reason = "the replay has no quit line, so it runs past " + std::to_string(kMaxTicks) +
              " ticks; a recorded game ends with `T quit`";
    return false;
  }
  if (*replay->quitTick - 1 > kMaxTicks) {
    *reason = "the replay runs past " + std::to_string(kMaxTicks) +
              " ticks (it quits before tick " + std::to_string(*replay->quitTick) + ")";
    return false;
  }
  return true;
}

uint64_t replayCost(const Replay& replay) {
  return replay.quitTick ? *replay.quitTick - 1 : kMaxTicks;
}

bool replayCost(std::string_view bytes, uint64_t* ticks, std::string* reason) {
  Replay replay;
  if (!readSubmitted(bytes, &replay, reason)) return false;
  *ticks = replayCost(replay);
  return true;
}

Verifier::Verifier(const Catalogue& catalogue) : devices_(text_), run_(devices_, catalogue) {}

Verdict Verifier::verify(std::string_view bytes, bool stopWhenIdle) {
  Replay replay;
  Verdict v;
  if (!readSubmitted(bytes, &replay, &v.reason)) {
    v.seed = replay.seed;
    return v;
  }
  return verify(replay, stopWhenIdle);
}

Verdict Verifier::verify(const Replay& replay, bool stopWhenIdle) {
  Verdict v;
  v.seed = replay.seed;
  if (!replay.quitTick || *replay.quitTick - 1 > kMaxTicks) {
    v.reason = "the replay runs past " + std::to_string(kMaxTicks) + " ticks";
    return v;
  }
  // The last tick the run plays: the one before quit.
  const uint64_t last = *replay.quitTick - 1;
  // A game starts only in a tick of the title whose states hold button 1;
  // past the last such tick (and the last check, which must still be
  // verified), a run back on the title can neither start a game nor fail:
  // its verdict is the one it has.
  uint64_t lastStart = 0;
  for (size_t i = 0; i < replay.entries.size(); ++i) {
    if (!InputStates{replay.entries[i].bits}.button1()) continue;
    const uint64_t from = replay.entries[i].tick;
    const uint64_t to =
        std::min(last, i + 1 < replay.entries.size() ? replay.entries[i + 1].tick - 1 : last);
    if (from <= to) lastStart = std::max(lastStart, to);
  }
  uint64_t lastCheck = 0;
  for (const ReplayCheck& c : replay.checks)
    if (c.tick <= last + 1) lastCheck = std::max(lastCheck, c.tick);
  const uint64_t idleFrom = std::max(lastStart, lastCheck);

  RunSetup setup = setupForReplay(replay, "replay");
  setup.ticks = kMaxTicks;
  setup.shown = false;
  run_.begin(setup);
  uint64_t stopped = 0;  // the tick the run would have stopped at
  while (run_.step()) {
    if (stopWhenIdle && run_.tick() >= idleFrom && run_.form().modo == kTitulo) {
      stopped = last;
      break;
    }
  }
  v.ticksRun = run_.tick();
  if (!stopped) stopped = run_.tick();
  if (run_.status() != 0) {
    v.reason = run_.message();
    return v;
  }
  const FinishedGame* best = run_.best();
  if (!best) {
    v.reason =
        "no game in the replay finished (a game counts once it is over or reaches the "
        "ending); the replay stops at tick " +
        std::to_string(stopped);
    return v;
  }
  v.best = *best;
  v.ok = true;
  return v;
}

}  // namespace varleto::server
