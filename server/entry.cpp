/*
 * Derives and checks the fields of a board entry: ids from a hash of the bytes, names by the
 * shared player-name rule, dates by integer arithmetic alone. Days since 1970-01-01 are the common
 * unit: formatTime gets its day from dayOf and its date from formatDate, and parseDate formats its
 * result back to test it.
 */
#include "server/entry.h"

#include <cstdio>

#include "server/sha256.h"

namespace varleto::server {
namespace {

// Howard Hinnant's days-from-civil and civil-from-days (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day comes last. 1970-01-01 becomes year 1969 with era 4,
  // yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// Does not check bounds: the caller makes sure that at + n is within s.
bool digits(std::string_view s, size_t at, size_t n, unsigned* value) {
  unsigned v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + unsigned(s[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string entryId(std::string_view bytes) {
  return sha256Hex(bytes).substr(0, 16);
}

bool isEntryId(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> checkName(std::string_view raw, std::string* why) {
  return checkPlayerName(raw, why);
}

int64_t dayOf(int64_t seconds) {
  // Rounds down, not toward zero: -1 gives -86400 / 86400 = -1, the day before 1970, which keeps
  // formatTime's remainder within 0 to 86399.
  return (seconds >= 0 ? seconds : seconds - 86399) / 86400;
}

std::string formatDate(int64_t day) {
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::optional<int64_t> parseDate(std::string_view s) {
  unsigned y, m, d;
  // The size is tested first, since the indexing and digits() after it rely on ten characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, &y) ||
      !digits(s, 5, 2, &m) || !digits(s, 8, 2, &d))
    return std::nullopt;
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const int64_t day = daysFromCivil(y, m, d);
  // 2023-02-30 and the like come back as another date.
  if (formatDate(day) != s) return std::nullopt;
  return day;
}

std::string formatTime(int64_t seconds) {
  const int64_t day = dayOf(seconds);
  const int64_t rest = seconds - day * 86400;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02dZ", formatDate(day).c_str(), int(rest / 3600),
                int(rest / 60 % 60), int(rest % 60));
  return buf;
}

}  // namespace varleto::server
