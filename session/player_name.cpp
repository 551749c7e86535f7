/*
 * Turns a typed name into the one canonical UTF-8 spelling that is kept, or into a reason for
 * refusing it. The bytes are decoded strictly to code points, decomposed, reordered and
 * recomposed, then trimmed, counted, checked one by one and encoded again. Normalizing comes
 * before the count and the check, so both see the composed characters that are kept. The helpers
 * share only constant tables, which are binary searched and so must stay sorted.
 */
#include "player_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace varleto {
namespace {

// Covers first to last, both included. lookup needs the ranges of a table in ascending order and
// without overlap.
struct CodeRange {
  uint32_t first, last, value;
};
struct Decomposition {
  uint32_t cp, a, b;  // b is 0 for a singleton
};
struct Composition {
  uint32_t a, b, cp;
};

#include "name_tables.inc"

constexpr uint32_t kLetter = 1, kMark = 2;

template <size_t N>
uint32_t lookup(const CodeRange (&table)[N], uint32_t cp) {
  const auto* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                    [](uint32_t c, const CodeRange& r) { return c < r.first; });
  // cp lies below the first range; stepping back from here would leave the table.
  if (it == std::begin(table)) return 0;
  --it;
  // The range found is the last one starting at or below cp, so cp may still fall in the gap after
  // it, which gives 0.
  return cp <= it->last ? it->value : 0;
}

uint32_t combiningClass(uint32_t cp) {
  return lookup(kCombining, cp);
}

// Hangul syllables decompose and compose by arithmetic.
constexpr uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr uint32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

// Appends the full decomposition of cp to out, or cp itself when it has none. For 0xAC01, s is 1,
// which gives 0x1100, 0x1161 and 0x11A8.
void decompose(uint32_t cp, std::vector<uint32_t>& out) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const uint32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  const auto* it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), cp,
                                    [](const Decomposition& d, uint32_t c) { return d.cp < c; });
  if (it == std::end(kDecompositions) || it->cp != cp) {
    out.push_back(cp);
    return;
  }
  // A part may have an entry of its own, hence the recursion; it ends only if no entry leads back
  // to itself.
  decompose(it->a, out);
  if (it->b) decompose(it->b, out);
}

// Returns 0 when the pair does not compose. Hangul builds up in two calls: 0x1100 and 0x1161 give
// 0xAC00, then 0xAC00 and 0x11A8 give 0xAC01.
uint32_t composePair(uint32_t a, uint32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  // Only a syllable without a trailing consonant can take one. kTBase itself stands for "none", so
  // b must lie above it.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount)
    return a + (b - kTBase);
  const auto* it =
      std::lower_bound(std::begin(kCompositions), std::end(kCompositions), std::pair{a, b},
                       [](const Composition& c, std::pair<uint32_t, uint32_t> k) {
                         return std::pair{c.a, c.b} < k;
                       });
  return it != std::end(kCompositions) && it->a == a && it->b == b ? it->cp : 0;
}

// Unicode's canonical composition of the code points.
std::vector<uint32_t> nfc(const std::vector<uint32_t>& in) {
  std::vector<uint32_t> d;
  for (uint32_t cp : in) decompose(cp, d);
  // Canonical order: each run of marks sorted, stably, by combining class.
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && combiningClass(d[j]) != 0) ++j;
    std::stable_sort(d.begin() + i, d.begin() + j,
                     [](uint32_t x, uint32_t y) { return combiningClass(x) < combiningClass(y); });
    // A starter makes an empty run; without the extra step the loop would stay on it forever.
    i = j == i ? i + 1 : j;
  }
  std::vector<uint32_t> out;
  size_t starter = SIZE_MAX;  // where in out the last starter is
  uint32_t lastClass = 0;
  for (uint32_t cp : d) {
    const uint32_t cc = combiningClass(cp);
    if (starter != SIZE_MAX) {
      // Something kept after the starter blocks cp unless its class is lower: a mark of class 230
      // is blocked by a kept 230 but not by a kept 220. A mark that merged was never pushed, so it
      // blocks nothing.
      const bool blocked = out.size() - 1 != starter && (lastClass == 0 || lastClass >= cc);
      if (!blocked) {
        if (const uint32_t c = composePair(out[starter], cp)) {
          out[starter] = c;
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = out.size();
      lastClass = 0;
    } else {
      lastClass = cc;
    }
    out.push_back(cp);
  }
  return out;
}

// The code points of strict UTF-8 (no overlong forms, no surrogates), or
// nothing.
std::optional<std::vector<uint32_t>> decodeUtf8(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (b0 < 0x80) {
      cp = b0, n = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1Fu, n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0Fu, n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07u, n = 4;
    } else {
      // Left over are continuation bytes, 0xC0 and 0xC1, which could only begin overlong forms,
      // and bytes above 0xF4, which would exceed 0x10FFFF.
      return std::nullopt;
    }
    if (i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Two-byte forms need no test here: a first byte of 0xC2 or more already gives at least 0x80.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Checks nothing itself: cp must be a valid code point. 0xE9, for example, becomes 0xC3 0xA9.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
}

constexpr const char* kWhatFits = "use letters and digits of any script, spaces, '-', '_' and '.'";

}  // namespace

std::optional<std::string> checkPlayerName(std::string_view utf8, std::string* why) {
  const auto decoded = decodeUtf8(utf8);
  if (!decoded) {
    *why = "the name is not valid UTF-8 text: type it again";
    return std::nullopt;
  }
  std::vector<uint32_t> cps = nfc(*decoded);
  // Only U+0020 is trimmed. A name of nothing but spaces is erased whole here and refused as empty
  // below.
  const auto first = std::find_if(cps.begin(), cps.end(), [](uint32_t c) { return c != ' '; });
  cps.erase(cps.begin(), first);
  while (!cps.empty() && cps.back() == ' ') cps.pop_back();
  if (cps.empty()) {
    *why = std::string("the name is empty: give 1 to 16 characters; ") + kWhatFits;
    return std::nullopt;
  }
  if (cps.size() > kMaxNameLength) {
    *why =
        "the name is " + std::to_string(cps.size()) + " characters long: shorten it to at most 16";
    return std::nullopt;
  }
  uint32_t before = 0;  // the kind of the character before
  for (uint32_t cp : cps) {
    const bool plain = cp == ' ' || cp == '-' || cp == '_' || cp == '.';
    const uint32_t k = plain ? 0 : lookup(kKinds, cp);
    // A mark leaves before nonzero, so several can stack on one letter, while a space or '-'
    // resets it to 0 and a mark after that is refused. A code point in no range gets kind 0 and is
    // refused too.
    if (!plain && !(k == kLetter || (k == kMark && before != 0))) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      std::string shown = code;
      // Only printable ASCII is shown as itself; anything else appears by its code alone, so no
      // control character gets into the message.
      if (cp > 0x20 && cp < 0x7F) shown = std::string("'") + char(cp) + "' (" + code + ")";
      *why = "the name may not hold " + shown + (k == kMark ? ", a mark on no letter" : "") + ": " +
             kWhatFits;
      return std::nullopt;
    }
    before = k;
  }
  std::string kept;
  for (uint32_t cp : cps) appendUtf8(kept, cp);
  return kept;
}

}  // namespace varleto
