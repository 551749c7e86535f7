// The rule for a player's name on the boards, one for every side that reads
// one: the page checks it before it sends a game, the score server before it
// keeps one. A name is 1 to kMaxNameLength characters (code points, after
// NFC and trimming the spaces around it) of letters and digits of any
// script, spaces, '-', '_' and '.'; a combining mark only on the letter or
// digit before it. Controls, bidirectional overrides, invisible characters
// and marks on nothing are refused: they let a name look like another.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varleto {

inline constexpr size_t kMaxNameLength = 16;

// The name as it is kept (UTF-8, NFC, trimmed), or nothing when utf8 breaks
// the rule; *why then says how, in one line that ends with what to do.
std::optional<std::string> checkPlayerName(std::string_view utf8, std::string* why);

}  // namespace varleto
