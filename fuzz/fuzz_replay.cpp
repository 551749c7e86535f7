// Fuzzing the replay reader. Every input is read twice: by readReplay over
// an istream, and by a small, slow reference reader written here from the
// replay format alone. They must agree on whether the file is good, on the
// line a bad file is refused at, and on what a good file holds. On top:
//  - a refusal is one printable line "fuzz.rep:LINE: what", LINE within the
//    file;
//  - a good replay has ticks that strictly increase, states that change
//    from entry to entry, checks whose ticks never go back, a quit after the
//    last entry and check, and it reads back the same once written out again
//    by ReplayWriter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/replay.h"

namespace {

using varleto::Replay;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_replay: %s: %s\n", what, detail.c_str());
  std::abort();
}

// --- the reference reader --------------------------------------------------

struct Reference {
  bool ok = false;
  uint64_t failLine = 0;  // for a bad file
  uint32_t seed = 0;
  std::vector<std::pair<uint64_t, uint8_t>> entries;
  bool hasQuit = false;
  uint64_t quitTick = 0;
  std::vector<std::pair<uint64_t, uint64_t>> checks;  // tick, hash
  std::string recordedBy;
  uint32_t record = varleto::kStartRecord;
};

bool blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
  auto edge = [](char c) { return blank(c) || c == '\r'; };
  while (!s.empty() && edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && edge(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Decimal digits only, at most max.
bool number(std::string_view s, unsigned __int128 max, uint64_t* out) {
  if (s.empty()) return false;
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
    if (v > max) return false;
  }
  *out = uint64_t(v);
  return true;
}

bool states(std::string_view s, uint8_t* bits) {
  if (s == "-") {
    *bits = 0;
    return true;
  }
  if (s.empty()) return false;
  const std::string_view letters = "UDLR1234";
  uint8_t b = 0;
  for (char c : s) {
    size_t i = letters.find(c);
    if (i == std::string_view::npos || (b >> i) & 1u) return false;
    b = uint8_t(b | (1u << i));
  }
  *bits = b;
  return true;
}

Reference referenceRead(std::string_view text) {
  Reference r;
  // The lines: split at '\n'; a last piece without '\n' is a line if it is
  // not empty.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));

  int stage = 0;            // 0: header next, 1: seed next, 2: tick lines
  bool pastRecord = false;  // a `record R` line may no longer come
  uint64_t last = 0;        // the tick of the line before
  uint64_t lastStates = 0;  // the tick of the last STATES line
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view raw = lines[n];
    auto bad = [&] {
      r.failLine = n + 1;
      return r;
    };
    if (raw.size() > varleto::kMaxLineLength) return bad();
    if (raw.find('\0') != std::string_view::npos) return bad();
    std::string_view line = trimmed(raw);
    const std::string_view by = "# recorded by ";
    if (r.recordedBy.empty() && line.substr(0, by.size()) == by)
      r.recordedBy = std::string(trimmed(line.substr(by.size())));
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> w = words(line);
    if (stage == 0) {
      if (line != "varleto-replay 1") return bad();
      stage = 1;
    } else if (stage == 1) {
      uint64_t seed = 0;
      if (w.size() != 2 || w[0] != "seed" || !number(w[1], 0xFFFFFFFFu, &seed)) return bad();
      r.seed = uint32_t(seed);
      stage = 2;
    } else {
      uint64_t tick = 0;
      uint8_t bits = 0;
      // `record R`: once, right after the seed, R from the start record up.
      if (w[0] == "record") {
        uint64_t record = 0;
        if (pastRecord || w.size() != 2 || !number(w[1], 0xFFFFFFFFu, &record) ||
            record < varleto::kStartRecord)
          return bad();
        r.record = uint32_t(record);
        pastRecord = true;
        continue;
      }
      pastRecord = true;
      if (w.size() >= 2 && w[1] == "check") {
        // "T check H": H 16 lowercase hex digits; T may equal the tick of
        // the lines round it.
        if (w.size() != 3 || r.hasQuit || !number(w[0], UINT64_MAX, &tick) || tick == 0 ||
            tick < last || w[2].size() != 16 ||
            w[2].find_first_not_of("0123456789abcdef") != std::string_view::npos)
          return bad();
        r.checks.push_back({tick, std::stoull(std::string(w[2]), nullptr, 16)});
        last = tick;
        continue;
      }
      if (w.size() != 2 || r.hasQuit || !number(w[0], UINT64_MAX, &tick) || tick == 0 ||
          tick < last || tick <= lastStates)
        return bad();
      last = lastStates = tick;
      if (w[1] == "quit") {
        r.hasQuit = true;
        r.quitTick = tick;
      } else {
        if (!states(w[1], &bits)) return bad();
        uint8_t held = r.entries.empty() ? 0 : r.entries.back().second;
        if (bits != held) r.entries.push_back({tick, bits});
      }
    }
  }
  if (stage < 2) {
    r.failLine = lines.empty() ? 1 : lines.size();
    return r;
  }
  r.ok = true;
  return r;
}

// --- checks ------------------------------------------------------------------

void checkRefusal(const std::string& error, const Reference& ref, size_t lineCount) {
  const std::string prefix = "fuzz.rep:";
  if (error.compare(0, prefix.size(), prefix) != 0) fault("refusal does not name the file", error);
  size_t colon = error.find(':', prefix.size());
  if (colon == std::string::npos || colon == prefix.size())
    fault("refusal has no line number", error);
  uint64_t line = 0;
  if (!number(std::string_view(error).substr(prefix.size(), colon - prefix.size()), UINT64_MAX,
              &line))
    fault("refusal has no line number", error);
  if (line == 0 || line > (lineCount ? lineCount : 1)) fault("line number outside the file", error);
  if (line != ref.failLine) {
    fault("refused at another line than the reference reader",
          error + " (reference: line " + std::to_string(ref.failLine) + ")");
  }
  if (error.size() < colon + 3 || error[colon + 1] != ' ') fault("refusal says nothing", error);
  for (char c : error) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) fault("refusal is not one printable line", error);
  }
}

void checkAccepted(const Replay& replay, const Reference& ref, const std::string& text) {
  if (replay.seed != ref.seed) fault("seed differs from the reference", text);
  if (replay.entries.size() != ref.entries.size()) fault("entries differ from the reference", text);
  for (size_t i = 0; i < replay.entries.size(); ++i) {
    const varleto::ReplayEntry& e = replay.entries[i];
    if (e.tick != ref.entries[i].first || e.bits != ref.entries[i].second)
      fault("entries differ from the reference", text);
    if (e.tick == 0) fault("tick 0 accepted", text);
    if (i > 0 && e.tick <= replay.entries[i - 1].tick) fault("ticks do not increase", text);
    const uint8_t before = i > 0 ? replay.entries[i - 1].bits : 0;
    if (e.bits == before) fault("an entry that changes nothing is kept", text);
    if (replay.statesAt(e.tick).bits != e.bits || replay.statesAt(e.tick - 1).bits != before)
      fault("statesAt disagrees with the entries", text);
  }
  if (replay.quitTick.has_value() != ref.hasQuit ||
      (ref.hasQuit && *replay.quitTick != ref.quitTick))
    fault("quit differs from the reference", text);
  if (replay.quitTick && !replay.entries.empty() && *replay.quitTick <= replay.entries.back().tick)
    fault("quit before the last entry", text);
  if (replay.checks.size() != ref.checks.size()) fault("checks differ from the reference", text);
  for (size_t i = 0; i < replay.checks.size(); ++i) {
    if (replay.checks[i].tick != ref.checks[i].first ||
        replay.checks[i].hash != ref.checks[i].second)
      fault("checks differ from the reference", text);
    if (i > 0 && replay.checks[i].tick < replay.checks[i - 1].tick) fault("checks go back", text);
  }
  if (replay.quitTick && !replay.checks.empty() && *replay.quitTick < replay.checks.back().tick)
    fault("quit before the last check", text);
  if (replay.recordedBy != ref.recordedBy) fault("the recording program differs", text);
  if (replay.record != ref.record) fault("the start record differs from the reference", text);

  // Written out again and read back: the same replay.
  char* written = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&written, &size);
  if (!f) fault("open_memstream", "no memory");
  varleto::ReplayWriter writer(f);
  writer.start(replay.seed, "fuzz 1", replay.record);
  // By tick, a check before the STATES line of its tick.
  size_t c = 0;
  for (const varleto::ReplayEntry& e : replay.entries) {
    for (; c < replay.checks.size() && replay.checks[c].tick <= e.tick; ++c)
      writer.check(replay.checks[c].tick, replay.checks[c].hash);
    writer.states(e.tick, {e.bits});
  }
  for (; c < replay.checks.size(); ++c) writer.check(replay.checks[c].tick, replay.checks[c].hash);
  if (replay.quitTick) writer.quit(*replay.quitTick);
  const bool wroteOk = writer.ok();
  std::fclose(f);
  std::string again(written, size);
  std::free(written);
  if (!wroteOk) fault("ReplayWriter failed", again);
  std::istringstream in(again);
  Replay back;
  std::string error;
  if (!varleto::readReplay(in, "again.rep", &back, &error))
    fault("a written replay does not read back", error + "\n" + again);
  bool same = back.seed == replay.seed && back.quitTick == replay.quitTick &&
              back.entries.size() == replay.entries.size() &&
              back.checks.size() == replay.checks.size() && back.recordedBy == "fuzz 1" &&
              back.record == replay.record;
  for (size_t i = 0; same && i < back.checks.size(); ++i)
    same = back.checks[i].tick == replay.checks[i].tick &&
           back.checks[i].hash == replay.checks[i].hash;
  for (size_t i = 0; same && i < back.entries.size(); ++i)
    same = back.entries[i].tick == replay.entries[i].tick &&
           back.entries[i].bits == replay.entries[i].bits;
  if (!same) fault("a written replay reads back differently", again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lineCount = 0;
  for (char c : text) lineCount += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lineCount;

  const Reference ref = referenceRead(text);
  std::istringstream in(text);
  Replay replay;
  std::string error;
  const bool ok = varleto::readReplay(in, "fuzz.rep", &replay, &error);
  if (ok != ref.ok) {
    fault(ok ? "accepted what the reference refuses" : "refused what the reference accepts",
          error + " (reference line " + std::to_string(ref.failLine) + ")");
  }
  if (ok) {
    checkAccepted(replay, ref, text);
  } else {
    checkRefusal(error, ref, lineCount);
  }
  return 0;
}
