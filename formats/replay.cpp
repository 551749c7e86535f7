#include "formats/replay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include "sysfiles/win32_text.h"
#endif

namespace varleto {

namespace {

constexpr char kLetters[] = "UDLR1234";
constexpr std::string_view kHeader = "varleto-replay 1";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits off the first word of s (s is trimmed); the rest keeps its leading
// blanks removed.
std::string_view firstWord(std::string_view* s) {
  size_t end = 0;
  while (end < s->size() && !isBlank((*s)[end])) ++end;
  std::string_view word = s->substr(0, end);
  s->remove_prefix(end);
  while (!s->empty() && isBlank(s->front())) s->remove_prefix(1);
  return word;
}

}  // namespace

// A short, printable rendering of what the user wrote, for messages.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  size_t n = 0;
  for (char c : s) {
    if (++n > 40) {
      out += "...";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool parseStatesLine(std::string_view text, InputStates* states, std::string* error) {
  if (text == "-") {
    states->bits = 0;
    return true;
  }
  if (text.empty()) {
    *error = "missing STATES (use - for none, or letters of UDLR1234)";
    return false;
  }
  uint8_t bits = 0;
  for (char c : text) {
    const char* p = c ? std::strchr(kLetters, c) : nullptr;
    if (!p) {
      *error = "unknown state letter " + quoted(std::string_view(&c, 1)) + " in " + quoted(text) +
               " (use - for none, or letters of UDLR1234)";
      return false;
    }
    uint8_t bit = uint8_t(1u << (p - kLetters));
    if (bits & bit) {
      *error = "state letter " + quoted(std::string_view(&c, 1)) + " repeated in " + quoted(text);
      return false;
    }
    bits |= bit;
  }
  states->bits = bits;
  return true;
}

bool parseControlLine(std::string_view line, InputStates* states, bool* quit, std::string* error) {
  std::string_view rest = trim(line);
  *quit = false;
  if (rest.empty()) {
    *error = "empty line (send STATES, - for none, or quit)";
    return false;
  }
  std::string_view word = firstWord(&rest);
  if (!rest.empty()) {
    *error =
        "unexpected " + quoted(rest) + " after " + quoted(word) + " (one STATES or quit a line)";
    return false;
  }
  if (word == "quit") {
    *quit = true;
    return true;
  }
  return parseStatesLine(word, states, error);
}

size_t formatStates(InputStates states, char (&out)[kStatesTextSize]) {
  size_t n = 0;
  for (int i = 0; i < 8; ++i)
    if (states.bits & (1u << i)) out[n++] = kLetters[i];
  if (n == 0) out[n++] = '-';
  out[n] = '\0';
  return n;
}

InputStates Replay::statesAt(uint64_t tick) const {
  auto it = std::upper_bound(entries.begin(), entries.end(), tick,
                             [](uint64_t t, const ReplayEntry& e) { return t < e.tick; });
  if (it == entries.begin()) return {};
  return InputStates{std::prev(it)->bits};
}

bool readReplay(std::istream& in, std::string_view name, Replay* replay, std::string* error) {
  *replay = Replay{};
  replay->entries.reserve(256);
  // One line at a time into a fixed buffer: a line longer than the limit is
  // an error, never a growing string.
  char buf[kMaxLineLength + 2];
  uint64_t lineNo = 0;
  bool haveHeader = false;
  bool haveSeed = false;
  bool pastRecord = false;      // no `record R` may come any more
  uint64_t lastTick = 0;        // of the line before
  uint64_t lastStatesTick = 0;  // of the last STATES line
  auto fail = [&](const std::string& what) {
    *error = std::string(name) + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  // The system's reason, where the stream kept one, and what to do.
  auto readError = [] {
    const int why = errno;
    return std::string("cannot read the file") +
           (why ? std::string(" (") + std::strerror(why) + ")" : "") +
           "; check that it is a readable replay file";
  };
  errno = 0;
  while (true) {
    in.getline(buf, sizeof buf);
    std::streamsize got = in.gcount();
    if (got == 0 && in.eof()) break;
    ++lineNo;
    if (in.fail() && !in.eof()) {
      if (in.bad()) return fail(readError());
      return fail("line longer than " + std::to_string(kMaxLineLength) + " characters");
    }
    size_t len = size_t(got);
    if (len > 0 && !in.eof()) --len;  // the newline that getline took
    std::string_view raw(buf, std::strlen(buf) < len ? std::strlen(buf) : len);
    if (raw.size() != len) return fail("a zero byte in the line (a replay is text)");
    if (raw.size() > kMaxLineLength) {
      return fail("line longer than " + std::to_string(kMaxLineLength) + " characters");
    }
    std::string_view line = trim(raw);
    if (line.starts_with(kRecordedBy) && replay->recordedBy.empty()) {
      replay->recordedBy = std::string(trim(line.substr(kRecordedBy.size())));
    }
    if (line.empty() || line.front() == '#') {
      if (in.eof()) break;
      continue;
    }

    if (!haveHeader) {
      if (line != kHeader) {
        return fail("not a replay: the first line must be \"varleto-replay 1\", found " +
                    quoted(line));
      }
      haveHeader = true;
    } else if (!haveSeed) {
      std::string_view rest = line;
      std::string_view word = firstWord(&rest);
      uint64_t seed = 0;
      if (word != "seed")
        return fail("expected \"seed S\" after the header, found " + quoted(line));
      if (!parseUnsigned(rest, 0xFFFFFFFFull, &seed)) {
        return fail("bad seed " + quoted(rest) + " (a whole number from 0 to 4294967295)");
      }
      replay->seed = uint32_t(seed);
      haveSeed = true;
    } else if (std::string_view value = line; !pastRecord && firstWord(&value) == "record") {
      // The start record: right after the seed, at most once.
      uint64_t record = 0;
      if (!parseUnsigned(value, 0xFFFFFFFFull, &record) || record < kStartRecord) {
        return fail("bad record " + quoted(value) + " (a whole number from " +
                    std::to_string(kStartRecord) + " to 4294967295)");
      }
      replay->record = uint32_t(record);
      pastRecord = true;
    } else {
      pastRecord = true;
      std::string_view rest = line;
      std::string_view tickText = firstWord(&rest);
      std::string_view what = firstWord(&rest);
      uint64_t tick = 0;
      if (tickText == "record") {
        return fail("\"record R\" comes once, right after the seed line");
      }
      if (!parseUnsigned(tickText, UINT64_MAX, &tick) || tick == 0) {
        return fail("bad tick " + quoted(tickText) + " (a whole number from 1 up)");
      }
      if (replay->quitTick) return fail("line after quit (quit must be the last line)");
      const bool isCheck = what == "check";
      // A check may share its tick with the lines round it; STATES and quit
      // lines come strictly one after the other.
      if (tick < lastTick || (!isCheck && tick <= lastStatesTick)) {
        return fail("tick " + std::to_string(tick) + " does not come after tick " +
                    std::to_string(isCheck ? lastTick : std::max(lastTick, lastStatesTick)) +
                    " (ticks must increase)");
      }
      if (isCheck) {
        std::string_view hash = firstWord(&rest);
        uint64_t h = 0;
        bool hex = hash.size() == 16;
        for (char c : hash) {
          int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
          if (d < 0) hex = false;
          h = h << 4 | uint64_t(d & 15);
        }
        if (!hex) {
          return fail("bad check " + quoted(hash) + " (\"T check H\", H 16 lowercase hex digits)");
        }
        if (!rest.empty()) return fail("unexpected " + quoted(rest) + " after the check");
        replay->checks.push_back({tick, h, lineNo});
        lastTick = tick;
        if (in.eof()) break;
        continue;
      }
      if (!rest.empty()) {
        return fail("unexpected " + quoted(rest) + " after " + quoted(what) +
                    " (a line is \"T STATES\", \"T check H\" or \"T quit\")");
      }
      lastStatesTick = tick;
      lastTick = tick;
      if (what == "quit") {
        replay->quitTick = tick;
      } else {
        InputStates states;
        std::string why;
        if (!parseStatesLine(what, &states, &why)) return fail(why);
        // A line that holds what is already held changes nothing.
        if (replay->entries.empty() ? states.bits != 0
                                    : states.bits != replay->entries.back().bits) {
          replay->entries.push_back({tick, states.bits});
        }
      }
    }
    if (in.eof()) break;
  }
  if (in.bad()) return fail(readError());
  if (!haveHeader) {
    lineNo = std::max<uint64_t>(lineNo, 1);
    return fail("not a replay: empty, the first line must be \"varleto-replay 1\"");
  }
  if (!haveSeed) return fail("the replay ends before its \"seed S\" line");
  replay->entries.shrink_to_fit();
  replay->checks.shrink_to_fit();
  return true;
}

bool loadReplay(const std::string& path, Replay* replay, std::string* error) {
#ifdef _WIN32
  // Paths are UTF-8; Windows opens them by their wide form.
  const std::wstring native = widen(path);
  struct _stat64 st;
  if (::_wstat64(native.c_str(), &st) != 0) {
#else
  const std::string& native = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
#endif
    *error = "cannot open replay " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "cannot read replay " + path + ": it is a directory, give a replay file";
    return false;
  }
  std::ifstream in(std::filesystem::path(native), std::ios::binary);
  if (!in) {
    *error = "cannot open replay " + path + ": " + std::strerror(errno);
    return false;
  }
  return readReplay(in, path, replay, error);
}

void ReplayWriter::start(uint32_t seed, std::string_view program, uint32_t record) {
  wrote(std::fprintf(file_, "varleto-replay 1\n%.*s%.*s\nseed %" PRIu32 "\n",
                     int(kRecordedBy.size()), kRecordedBy.data(), int(program.size()),
                     program.data(), seed));
  if (record != kStartRecord) wrote(std::fprintf(file_, "record %" PRIu32 "\n", record));
}

void ReplayWriter::check(uint64_t tick, uint64_t hash) {
  wrote(std::fprintf(file_, "%" PRIu64 " check %016" PRIx64 "\n", tick, hash));
}

void ReplayWriter::states(uint64_t tick, InputStates states) {
  if (any_ && states == last_) return;
  char text[kStatesTextSize];
  formatStates(states, text);
  wrote(std::fprintf(file_, "%" PRIu64 " %s\n", tick, text));
  any_ = true;
  last_ = states;
}

void ReplayWriter::quit(uint64_t tick) {
  wrote(std::fprintf(file_, "%" PRIu64 " quit\n", tick));
}

void ReplayWriter::wrote(int printed) {
  if (printed < 0 && error_ == 0) error_ = errno ? errno : EIO;
}

bool ReplayWriter::ok() const {
  return error_ == 0 && !std::ferror(file_);
}

}  // namespace varleto
