// Games played in the real window and recorded there (docs/replays/) replay
// to the same game: the moments the README shows happen at the same ticks.
// A change to the rules, the arithmetic or the random draws shows up here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

// The trace line of the given tick of a headless replay of the recording.
std::string traceLineAt(const std::string& replay, int tick) {
  ScratchDir dir;
  const std::string out = dir / "trace", err = dir / "err";
  const std::string args = "--headless --replay '" + std::string(VARLETO_SOURCE_DIR) +
                           "/docs/replays/" + replay + "' --ticks " + std::to_string(tick) +
                           " --trace -";
  EXPECT_EQ(run(varleto(args, out, err)), 0) << readAll(err);
  std::istringstream lines(readAll(out));
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  return last;
}

TEST(RecordedGames, ReplayToTheSameMoments) {
  struct Case {
    const char* replay;
    int tick;
    const char* expected;  // parts of that tick's trace line
  } cases[] = {
      {"window-14-lives.rep", 3370, "\"modo\":2,\"pisca\":"},
      {"window-14-lives.rep", 3370, "\"meteoros\":0,"},
      {"window-14-lives.rep", 3370, "\"pontos\":350,"},
      {"window-14-lives.rep", 3476, "\"contamorte\":8,"},
      {"window-14-lives.rep", 3476, "\"fase\":2,"},
      {"window-2-lives.rep", 1397, "\"contafimjogo\":40,"},
      {"window-2-lives.rep", 1397, "\"pontos\":445,"},
  };
  for (const Case& c : cases) {
    const std::string line = traceLineAt(c.replay, c.tick);
    EXPECT_NE(line.find("{\"tick\":" + std::to_string(c.tick) + ","), std::string::npos) << line;
    EXPECT_NE(line.find(c.expected), std::string::npos)
        << c.replay << " tick " << c.tick << " lacks " << c.expected;
  }
}

// Each recorded game carries check lines, and plays to its end passing every
// one: a build that plays it differently stops with exit status 1.
TEST(RecordedGames, PassEveryCheckToTheEnd) {
  for (const char* replay : {"window-14-lives.rep", "window-2-lives.rep"}) {
    const std::string path = std::string(VARLETO_SOURCE_DIR) + "/docs/replays/" + replay;
    const std::string text = readAll(path);
    EXPECT_NE(text.find("\n# recorded by varleto "), std::string::npos) << replay;
    size_t checks = 0;
    for (size_t at = 0; (at = text.find(" check ", at)) != std::string::npos; ++at) ++checks;
    EXPECT_GE(checks, 2u) << replay;
    ScratchDir dir;
    const std::string out = dir / "out", err = dir / "err";
    EXPECT_EQ(run(varleto("--headless --replay '" + path + "'", out, err)), 0)
        << replay << ": " << readAll(err);
    EXPECT_EQ(readAll(err), "") << replay;
  }
}

}  // namespace
}  // namespace varleto::testing
