// The trace: one JSON line per tick describing the game state after it.
// Keys come in a fixed order (formats/trace_fields.h); doubles in their
// shortest form that reads back to the same value. The line is built in a
// buffer reserved once, as large as the longest line can be, so formatting a
// tick allocates nothing.
//
// The same fields give the state's hash, which a record keeps in its check
// lines so that a replay notices when the game has drifted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "frame/devices.h"

namespace varleto {

class TForm1;

class TraceFormatter {
 public:
  // The most sounds one line lists; further ones in a tick are left out.
  static constexpr size_t kMaxSounds = 1024;

  TraceFormatter();
  // A buffer of capacity characters instead of the longest line's (tests).
  explicit TraceFormatter(size_t capacity);

  // The length of the longest line, its line end included.
  static size_t maxLineChars();

  // The line for tick (with its trailing newline): the state of form after
  // the tick, the states this tick's reads returned and the waves started.
  // Valid until the next call. Every write checks its room; a line that
  // does not fit is a fault of this formatter (an assertion in checked
  // builds) and gives an empty line.
  std::string_view format(const TForm1& form, uint64_t tick, InputStates input,
                          std::span<const uint8_t> sounds);

  // Writes a double in shortest round-trip form (null for a value JSON
  // cannot hold). Returns the end of what was written; out needs 32 chars.
  static char* writeDouble(char* out, double v);
  // Writes s as a JSON string, quotes included; out needs 6 * size + 2.
  static char* writeString(char* out, std::string_view s);

 private:
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
};

// The hash of everything a trace line for tick says: 64-bit FNV-1a over a
// fixed byte encoding of its fields, in the line's order. Every number is 8
// bytes, least significant first: integers as 64-bit two's complement,
// doubles as their IEEE 754 bits. tiroanterior is one byte (0 or 1), input
// one byte (the state bits: U D L R 1 2 3 4 from the lowest bit up), each
// wave index one byte, a message its bytes; the sounds, the effects and each
// message are preceded by their length (8 bytes).
uint64_t stateHash(const TForm1& form, uint64_t tick, InputStates input,
                   std::span<const uint8_t> sounds);

}  // namespace varleto
