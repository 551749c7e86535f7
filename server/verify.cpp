#include "server/verify.h"

#include <sstream>

#include "session/replay.h"

namespace varleto::server {

Verifier::Verifier(const Catalogue& catalogue) : devices_(text_), run_(devices_, catalogue) {}

Verdict Verifier::verify(std::string_view bytes) {
  Verdict v;
  Replay replay;
  std::string error;
  std::istringstream in{std::string(bytes)};
  if (!readReplay(in, "replay", &replay, &error)) {
    v.reason = error;
    return v;
  }
  v.seed = replay.seed;
  // A replay without quit holds its last states for ever: it runs past any
  // cap, and is refused before a tick runs, like one that quits too late.
  if (!replay.quitTick) {
    v.reason = "the replay has no quit line, so it runs past " + std::to_string(kMaxTicks) +
               " ticks; a recorded game ends with `T quit`";
    return v;
  }
  if (*replay.quitTick - 1 > kMaxTicks) {
    v.reason = "the replay runs past " + std::to_string(kMaxTicks) +
               " ticks (it quits before tick " + std::to_string(*replay.quitTick) + ")";
    return v;
  }
  RunSetup setup = setupForReplay(replay, "replay");
  setup.ticks = kMaxTicks;
  setup.shown = false;
  run_.begin(setup);
  while (run_.step()) {
  }
  v.ticksRun = run_.tick();
  if (run_.status() != 0) {
    v.reason = run_.message();
    return v;
  }
  const FinishedGame* best = run_.best();
  if (!best) {
    v.reason =
        "no game in the replay finished (a game counts once it is over or reaches the "
        "ending); the replay stops at tick " +
        std::to_string(run_.tick());
    return v;
  }
  v.best = *best;
  v.ok = true;
  return v;
}

}  // namespace varleto::server
