// What the board keeps of a verified game, and the small rules of the API's
// fields: names, dates, ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/player_name.h"

namespace varleto::server {

// Longest name, in characters, after trimming.
constexpr size_t kMaxName = kMaxNameLength;

struct Entry {
  std::string id;  // 16 lowercase hex digits: the start of the SHA-256 of the bytes
  std::string name;
  uint32_t score = 0;
  uint32_t phase = 0;
  bool ending = false;
  uint64_t ticks = 0;  // the first tick outside play
  uint32_t seed = 0;
  int64_t submitted = 0;  // seconds since 1970-01-01 UTC
};

struct RankedEntry {
  Entry entry;
  uint64_t rank = 0;  // 1 is the best
};

// The id of the submitted bytes.
std::string entryId(std::string_view bytes);
// Whether text is an id: 16 lowercase hex digits.
bool isEntryId(std::string_view text);

// The name as it is kept, by the rule the page checks too
// (session/player_name.h): trimmed, NFC, 1 to kMaxName characters of letters
// and digits of any script, spaces, '-', '_' and '.'. Nothing when the name
// breaks it; *why says how.
std::optional<std::string> checkName(std::string_view raw, std::string* why);

// Days since 1970-01-01 (UTC) and back.
int64_t dayOf(int64_t seconds);
std::string formatDate(int64_t day);  // YYYY-MM-DD
// A calendar date written YYYY-MM-DD (years 1970 to 9999), as its day.
std::optional<int64_t> parseDate(std::string_view text);
// YYYY-MM-DDTHH:MM:SSZ
std::string formatTime(int64_t seconds);

}  // namespace varleto::server
