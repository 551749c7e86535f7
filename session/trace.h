// The trace: one JSON line per tick describing the game state after it.
// Keys come in a fixed order; doubles in their shortest form that reads back
// to the same value. The line is built in a buffer reserved once, so
// formatting a tick allocates nothing.
#pragma once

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

  // The line for tick (with its trailing newline): the state of form after
  // the tick, the states this tick's reads returned and the waves started.
  // Valid until the next call.
  std::string_view format(const TForm1& form, uint64_t tick, InputStates input,
                          std::span<const uint8_t> sounds);

  // Writes a double in shortest round-trip form (null for a value JSON
  // cannot hold). Returns the end of what was written; out needs 32 chars.
  static char* writeDouble(char* out, double v);
  // Writes s as a JSON string, quotes included; out needs 6 * size + 2.
  static char* writeString(char* out, std::string_view s);

 private:
  std::unique_ptr<char[]> buf_;
};

}  // namespace varleto
