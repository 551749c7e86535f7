// Fuzzing the lock-step control lines. The input is cut into lines the way
// the run loop reads standard input (at '\n', at most kMaxLineLength
// characters a line; a longer one ends the run) and every line goes through
// parseControlLine. Each answer is checked against a reference written here
// from the line format alone: blanks and a carriage return around one word,
// which is "quit", "-" or letters of UDLR1234 each at most once. A refusal
// is one printable line; accepted states format to a text that reads back
// to the same states.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/replay.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view line, const std::string& detail) {
  std::string shown;
  for (char c : line) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
    shown += hex;
  }
  std::fprintf(stderr, "fuzz_stdio_line: %s: line %s: %s\n", what, shown.c_str(), detail.c_str());
  std::abort();
}

enum class Expect { kBad, kQuit, kStates };

Expect reference(std::string_view line, uint8_t* bits) {
  auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && edge(line.front())) line.remove_prefix(1);
  while (!line.empty() && edge(line.back())) line.remove_suffix(1);
  if (line.empty()) return Expect::kBad;
  for (char c : line)
    if (c == ' ' || c == '\t') return Expect::kBad;  // more than one word
  if (line == "quit") return Expect::kQuit;
  if (line == "-") {
    *bits = 0;
    return Expect::kStates;
  }
  const std::string_view letters = "UDLR1234";
  uint8_t b = 0;
  for (char c : line) {
    size_t i = letters.find(c);
    if (i == std::string_view::npos || (b >> i) & 1u) return Expect::kBad;
    b = uint8_t(b | (1u << i));
  }
  *bits = b;
  return Expect::kStates;
}

void checkLine(std::string_view line) {
  uint8_t want = 0;
  const Expect expect = reference(line, &want);
  varleto::InputStates states{0x5a};
  bool quit = true;
  std::string error;
  const bool ok = varleto::parseControlLine(line, &states, &quit, &error);
  if (!ok) {
    if (expect != Expect::kBad) fault("refused a good line", line, error);
    if (quit) fault("a refused line reads as quit", line, error);
    if (error.empty()) fault("refused without a message", line, "");
    for (char c : error) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f) fault("message is not one printable line", line, error);
    }
    return;
  }
  if (expect == Expect::kBad) fault("accepted a bad line", line, "");
  if (quit != (expect == Expect::kQuit)) fault("quit read wrongly", line, "");
  if (quit) return;
  if (states.bits != want) fault("wrong states", line, std::to_string(states.bits));

  char text[varleto::kStatesTextSize];
  const size_t n = varleto::formatStates(states, text);
  if (n == 0 || n >= sizeof text || text[n] != '\0') fault("formatStates length", line, text);
  varleto::InputStates back{0xa5};
  if (!varleto::parseStatesLine(std::string_view(text, n), &back, &error) ||
      back.bits != states.bits)
    fault("formatted states do not read back", line, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Also the whole input as one line: parseControlLine must cope with any
  // length, not only what the reader lets through.
  checkLine(input);
  size_t start = 0;
  while (start < input.size()) {
    size_t nl = input.find('\n', start);
    size_t end = nl == std::string_view::npos ? input.size() : nl;
    if (end - start > varleto::kMaxLineLength) break;  // the run ends here
    checkLine(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
