// Replays: a seed and the input states of each tick, as text.
//
//   varleto-replay 1
//   # recorded by varleto 1.0.0
//   seed 1234
//   record 12345     (optional: the start record, 5000 without it)
//   1 -
//   40 1
//   120 U1
//   150 check 3f0c9a2b71d4e856
//   150 quit
//
// From tick T on every input read returns the states of line T, until the
// next line; `T quit` is Escape before tick T. `T check H` says that the
// state after tick T - 1 hashes to H (stateHash), so that a replay notices
// when the game no longer plays it as recorded; its T may equal that of the
// line before or after it. `#` lines are comments, blank lines are ignored.
// The same STATES syntax is used by the lock-step control on standard input.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/devices.h"
#include "sysfiles/kept_number.h"

namespace varleto {

// Longest line accepted in a replay or on the lock-step input, without the
// line end.
constexpr size_t kMaxLineLength = 256;

// Room for the longest STATES text ("UDLR1234") and a terminating zero.
constexpr size_t kStatesTextSize = 9;

// Parses STATES: "-" for none, or letters of UDLR1234, each at most once, in
// any order. On failure *error says what is wrong (no file or line).
bool parseStatesLine(std::string_view text, InputStates* states, std::string* error);

// One line of the lock-step input: STATES or "quit". Surrounding blanks and a
// carriage return are allowed. Sets *quit for "quit".
bool parseControlLine(std::string_view line, InputStates* states, bool* quit, std::string* error);

// The STATES text of a set, letters in the order UDLR1234, "-" for none.
// Returns its length; out receives a terminating zero.
size_t formatStates(InputStates states, char (&out)[kStatesTextSize]);

// A short, printable rendering of text from a file or the user, quoted,
// for messages: control characters and bytes past ASCII as escapes.
std::string quoted(std::string_view s);

struct ReplayEntry {
  uint64_t tick;
  uint8_t bits;
};

// `T check H`: before tick T the state after tick T - 1 hashes to H.
struct ReplayCheck {
  uint64_t tick;
  uint64_t hash;
  uint64_t line;  // where the file says so, for messages
};

struct Replay {
  uint32_t seed = 0;
  // The record the run starts from (`record R` after the seed).
  uint32_t record = kStartRecord;
  // From entries[i].tick on, reads return entries[i].bits; ticks increase.
  std::vector<ReplayEntry> entries;
  // Escape before this tick.
  std::optional<uint64_t> quitTick;
  // The drift checks, in the file's order (ticks never decrease).
  std::vector<ReplayCheck> checks;
  // The program that made the record, from a comment "# recorded by NAME";
  // empty when the file does not say.
  std::string recordedBy;

  // The states held at a tick: those of the last entry at or before it,
  // none before the first.
  InputStates statesAt(uint64_t tick) const;
};

// Reads a replay line by line; memory grows only with the entries kept.
// name is used in messages: "NAME:LINE: what is wrong".
bool readReplay(std::istream& in, std::string_view name, Replay* replay, std::string* error);

// Opens and reads a replay file. A file that cannot be opened, a directory
// or a read error is reported in *error.
bool loadReplay(const std::string& path, Replay* replay, std::string* error);

// The comment that names the program which made a record.
constexpr std::string_view kRecordedBy = "# recorded by ";

// Writes the replay format while a run goes on: the header, the program's
// name and version and the seed at start, a line when the held set changes,
// check lines, `T quit` at the end.
class ReplayWriter {
 public:
  // file stays owned by the caller; nothing is written until start().
  explicit ReplayWriter(std::FILE* file) : file_(file) {}

  // program: e.g. "varleto 1.0.0". A start record other than kStartRecord
  // is written as `record R`.
  void start(uint32_t seed, std::string_view program, uint32_t record = kStartRecord);
  // `T check H`: the state after tick T - 1 hashes to H.
  void check(uint64_t tick, uint64_t hash);
  // The states the reads of tick returned; writes a line for the first tick
  // given and whenever the set differs from the last line written.
  void states(uint64_t tick, InputStates states);
  void quit(uint64_t tick);
  // Whether every write so far succeeded.
  bool ok() const;
  // The errno of the first write that failed (EIO when the C library gave
  // none), read where it failed; 0 while all are fine.
  int error() const { return error_ ? error_ : ok() ? 0 : EIO; }

 private:
  // Notes the errno of a failed write at once, before another call changes it.
  void wrote(int printed);
  std::FILE* file_;
  int error_ = 0;
  bool any_ = false;
  InputStates last_;
};

}  // namespace varleto
