// The numbers kept in the game's own small files and in replays: whole
// decimal numbers, and the record, which starts at kStartRecord.
#pragma once

#include <cstdint>
#include <string_view>

namespace varleto {

// The record a game starts from when no other is given: the program's
// first, unless a record was kept from earlier runs.
constexpr uint32_t kStartRecord = 5000;

// Parses an unsigned decimal number of at most max; digits only.
bool parseUnsigned(std::string_view text, uint64_t max, uint64_t* value);

// Where a game played from the devices keeps its record between runs.
class RecordKeeper {
 public:
  virtual ~RecordKeeper() = default;
  // Keeps the record; false when it could not be kept (the keeper has said
  // why), and the run asks again at its next chance.
  virtual bool save(uint32_t record) = 0;
};

}  // namespace varleto
