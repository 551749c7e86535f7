// Verification: a submitted replay is played by the run that draws nothing,
// from its seed to its quit, and the score is what the game itself says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/replay.h"
#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "session/headless_devices.h"
#include "session/runner.h"

namespace varleto::server {

// The longest game a replay may hold: an hour at 60 ticks a second.
constexpr uint64_t kMaxTicks = 216000;

struct Verdict {
  bool ok = false;
  std::string reason;  // when not ok: one line for the 422 answer
  uint32_t seed = 0;
  // The best finished game (higher score; on a tie the earlier).
  FinishedGame best;
  // The ticks played: what the verdict cost. A run that is back on the
  // title with nothing left in the replay that could start a game stops
  // there (see Verifier::verify).
  uint64_t ticksRun = 0;
};

// Reads a submitted replay once, for its cost and then its play: false with
// *reason (the verdict's, one line) when it is refused before a tick runs
// (it cannot be read, or it runs past kMaxTicks).
bool readSubmitted(std::string_view bytes, Replay* replay, std::string* reason);
// What playing a replay read so may cost at most, in ticks (its quit line).
uint64_t replayCost(const Replay& replay);
// Both at once, from the bytes.
bool replayCost(std::string_view bytes, uint64_t* ticks, std::string* reason);

// One verifier per thread: it owns its devices and its text, and shares only
// the catalogue, which the game reads and never changes.
class Verifier {
 public:
  explicit Verifier(const Catalogue& catalogue);
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Plays the replay in bytes to its end, or, with stopWhenIdle, until the
  // game is on the title and the rest of the replay holds no tick whose
  // states could start a game and no check: playing on would change
  // nothing of the verdict, which is the same either way.
  Verdict verify(std::string_view bytes, bool stopWhenIdle = true);
  // The same for a replay readSubmitted() took.
  Verdict verify(const Replay& replay, bool stopWhenIdle = true);

 private:
  AtlasText text_;
  HeadlessDevices devices_;
  Run run_;
};

}  // namespace varleto::server
