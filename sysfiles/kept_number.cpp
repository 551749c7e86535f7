/*
 * Builds a number digit by digit, leaving the caller's value untouched on failure.
 */
#include "sysfiles/kept_number.h"

namespace varleto {

bool parseUnsigned(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Tested first so nothing wraps: max 255, v 25, d 6 gives 25 > 24, refused.
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

}  // namespace varleto
