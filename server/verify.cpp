#include "server/verify.h"

#include <algorithm>
#include <sstream>

#include "game/form.h"
#include "formats/replay.h"

namespace varleto::server {
namespace {

// Reads the replay and refuses, before a tick runs, what cannot be played
// within kMaxTicks; false with v->reason.
bool readPlayable(std::string_view bytes, Replay* replay, Verdict* v) {
  std::string error;
  std::istringstream in{std::string(bytes)};
  if (!readReplay(in, "replay", replay, &error)) {
    v->reason = error;
    return false;
  }
  v->seed = replay->seed;
  // A replay without quit holds its last states for ever: it runs past any
  // cap, and is refused before a tick runs, like one that quits too late.
  if (!replay->quitTick) {
    v->reason = "the replay has no quit line, so it runs past " + std::to_string(kMaxTicks) +
                " ticks; a recorded game ends with `T quit`";
    return false;
  }
  if (*replay->quitTick - 1 > kMaxTicks) {
    v->reason = "the replay runs past " + std::to_string(kMaxTicks) +
                " ticks (it quits before tick " + std::to_string(*replay->quitTick) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool replayCost(std::string_view bytes, uint64_t* ticks, std::string* reason) {
  Replay replay;
  Verdict v;
  if (!readPlayable(bytes, &replay, &v)) {
    *reason = v.reason;
    return false;
  }
  *ticks = *replay.quitTick - 1;
  return true;
}

Verifier::Verifier(const Catalogue& catalogue) : devices_(text_), run_(devices_, catalogue) {}

Verdict Verifier::verify(std::string_view bytes, bool stopWhenIdle) {
  Verdict v;
  Replay replay;
  if (!readPlayable(bytes, &replay, &v)) return v;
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
