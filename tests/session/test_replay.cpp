/*
 * Pins down the replay text format from both ends. State letters are parsed and formatted on their
 * own, ReplayWriter's output is compared byte for byte, and texts go through readReplay or
 * loadReplay into a Replay. Queries then run against that Replay: statesAt for the input of a
 * tick, and its checks, seed, record and quitTick. The writer is called in file order: start, then
 * states and checks by rising tick, then quit. Bad input must give false and a message that starts
 * with the file name and line number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "formats/replay.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

// One bit each, so sets are built with | and all eight together make 0xFF, as the "4321RLDU" case
// below expects.
constexpr uint8_t U = InputStates::kUp, D = InputStates::kDown, L = InputStates::kLeft,
                  R = InputStates::kRight, B1 = InputStates::kButton1, B2 = InputStates::kButton2,
                  B3 = InputStates::kButton3, B4 = InputStates::kButton4;

// Reads a replay from memory. The name given here is what error messages start with, so a fault on
// the third line reads "r.rep:3: ...".
bool parse(const std::string& text, Replay* replay, std::string* error) {
  std::istringstream in(text);
  return readReplay(in, "r.rep", replay, error);
}

// Input order is free but output order is fixed as U D L R 1 2 3 4, so "R2L" comes back as "LR2".
// An empty set is written "-", not as an empty string.
TEST(StatesText, ParsesLettersInAnyOrderAndFormatsThemInOrder) {
  struct Case {
    const char* text;
    uint8_t bits;
    const char* formatted;
  };
  const Case cases[] = {
      {"-", 0, "-"},
      {"U", U, "U"},
      {"1", B1, "1"},
      {"U1", U | B1, "U1"},
      {"1U", U | B1, "U1"},
      {"4321RLDU", 0xFF, "UDLR1234"},
      {"R2L", L | R | B2, "LR2"},
      {"D34", D | B3 | B4, "D34"},
  };
  for (const Case& c : cases) {
    InputStates s;
    std::string error;
    ASSERT_TRUE(parseStatesLine(c.text, &s, &error)) << c.text << ": " << error;
    EXPECT_EQ(s.bits, c.bits) << c.text;
    char out[kStatesTextSize];
    // The view is bounded by what formatStates returns, so the comparison does not depend on a
    // terminating zero in out.
    EXPECT_EQ(std::string_view(out, formatStates(s, out)), c.formatted);
  }
}

TEST(StatesText, RejectsWhatIsNotStates) {
  struct Case {
    // A std::string, because one case holds a zero byte that a plain literal would be cut at.
    // Built with length 2, "U\0" reaches the parser whole, and the message must show the byte as
    // the visible text \x00.
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "missing STATES"},
      {"u", "unknown state letter \"u\""},
      {"U5", "unknown state letter \"5\""},
      {"--", "unknown state letter \"-\""},
      {"U-", "unknown state letter \"-\""},
      {"UU", "state letter \"U\" repeated"},
      {"1D1", "state letter \"1\" repeated"},
      {std::string("U\0", 2), "unknown state letter \"\\x00\""},
      {"quit", "unknown state letter \"q\""},
  };
  for (const Case& c : cases) {
    InputStates s;
    std::string error;
    EXPECT_FALSE(parseStatesLine(c.text, &s, &error)) << c.text;
    // Only a part of the message is matched, so wording around it may change without breaking the
    // table.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

// Blanks and a carriage return at the ends are dropped, but a blank between letters is an error: "
// LR \r" passes and "U 1" does not. The word quit must be lowercase and alone on its line.
TEST(StatesText, ControlLinesAreStatesOrQuit) {
  struct Case {
    const char* line;
    bool ok;
    bool quit;
    uint8_t bits;
  };
  const Case cases[] = {
      {"quit", true, true, 0},  {"U1", true, false, U | B1},   {" LR \r", true, false, L | R},
      {"-", true, false, 0},    {"", false, false, 0},         {"  ", false, false, 0},
      {"U 1", false, false, 0}, {"quit now", false, false, 0}, {"QUIT", false, false, 0},
      {"1 U", false, false, 0},
  };
  for (const Case& c : cases) {
    // Starts with bits set so that the "-" case means something: a parser that accepted the line
    // but left s untouched would leave 0xAA where 0 is expected.
    InputStates s{0xAA};
    bool quit = false;
    std::string error;
    EXPECT_EQ(parseControlLine(c.line, &s, &quit, &error), c.ok) << '"' << c.line << '"';
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      // After a refusal the test looks at neither s nor quit, so the bits and quit columns of
      // those rows carry no expectation.
      continue;
    }
    EXPECT_EQ(quit, c.quit) << c.line;
    if (!c.quit) {
      EXPECT_EQ(s.bits, c.bits) << c.line;
    }
  }
}

TEST(Replay, WrittenRunReadsBackTickForTick) {
  // The states of ticks 1 to 200, changing now and then.
  auto script = [](uint64_t t) -> uint8_t {
    // The bounds are exclusive, so each one is the first tick of the next set: button 1 is held
    // for ticks 5 to 39, and tick 40 alone has U1234. These bounds are the tick numbers in the
    // expected text below.
    if (t < 5) return 0;
    if (t < 40) return B1;
    if (t < 41) return U | B1 | B2 | B3 | B4;
    if (t < 90) return L;
    if (t < 150) return R | D;
    return 0;
  };
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  ReplayWriter w(f);
  // The largest seed that fits 32 bits; one more is refused as a bad seed in the table of bad
  // files.
  w.start(4294967295u, "varleto 9.8.7");
  for (uint64_t t = 1; t <= 200; ++t) {
    // Called for each tick although only changes reach the file: 200 calls give six states lines,
    // at ticks 1, 5, 40, 41, 90 and 150.
    w.states(t, InputStates{script(t)});
    // Made after the states of tick 40 and before those of 41, which is why "41 check" stands
    // above "41 L" in the file.
    if (t == 40) w.check(41, 0x0123456789abcdefull);
  }
  // The last tick played is 200, so the closing check and the quit both carry 201, the first tick
  // that does not run. The check has to come first, since nothing but comments and blank lines may
  // follow quit.
  w.check(201, 0xfedcba9876543210ull);
  w.quit(201);
  ASSERT_TRUE(w.ok());
  // The text must be taken before fclose, because a tmpfile is deleted when it is closed.
  const std::string text = slurp(f);
  std::fclose(f);

  EXPECT_EQ(text,
            "varleto-replay 1\n# recorded by varleto 9.8.7\nseed 4294967295\n1 -\n5 1\n40 U1234\n"
            "41 check 0123456789abcdef\n41 L\n90 DR\n150 -\n201 check fedcba9876543210\n201 "
            "quit\n");
  Replay replay;
  std::string error;
  ASSERT_TRUE(parse(text, &replay, &error)) << error;
  EXPECT_EQ(replay.seed, 4294967295u);
  EXPECT_EQ(replay.quitTick, 201u);
  EXPECT_EQ(replay.recordedBy, "varleto 9.8.7");
  ASSERT_EQ(replay.checks.size(), 2u);
  EXPECT_EQ(replay.checks[0].tick, 41u);
  EXPECT_EQ(replay.checks[0].hash, 0x0123456789abcdefull);
  EXPECT_EQ(replay.checks[0].line, 7u);
  EXPECT_EQ(replay.checks[1].tick, 201u);
  EXPECT_EQ(replay.checks[1].hash, 0xfedcba9876543210ull);
  for (uint64_t t = 1; t <= 200; ++t) EXPECT_EQ(replay.statesAt(t).bits, script(t)) << t;
  // The quit at 201 does not limit statesAt: a tick far past it still gets the last entry, which
  // is the empty set from tick 150.
  EXPECT_EQ(replay.statesAt(100000).bits, 0);
  EXPECT_EQ(replay.record, 5000u);  // no record line: the start record
}

TEST(Replay, TheStartRecordIsWrittenOnlyWhenItIsNotTheFirstOne) {
  // The default, its neighbour and the 32-bit maximum. For 5000 the writer leaves the line out and
  // the reader fills the value in, so the two must agree on that number or the round trip below
  // fails.
  for (uint32_t record : {5000u, 5001u, 4294967295u}) {
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    ReplayWriter w(f);
    w.start(9, "varleto 9.8.7", record);
    w.states(1, InputStates{U});
    w.quit(3);
    const std::string text = slurp(f);
    std::fclose(f);
    const std::string line = "record " + std::to_string(record) + "\n";
    // Compares two truths: the line must be there for 5001 and 4294967295, and must be absent for
    // 5000.
    EXPECT_EQ(text.find(line) != std::string::npos, record != 5000u) << text;
    Replay replay;
    std::string error;
    ASSERT_TRUE(parse(text, &replay, &error)) << error;
    EXPECT_EQ(replay.record, record);
    EXPECT_EQ(replay.statesAt(1).bits, U);
  }
  // Comments and blank lines may come between the seed and the record.
  Replay replay;
  std::string error;
  ASSERT_TRUE(parse("varleto-replay 1\nseed 1\n# kept\n\nrecord 7000\n2 U\n", &replay, &error))
      << error;
  EXPECT_EQ(replay.record, 7000u);
  EXPECT_EQ(replay.statesAt(2).bits, U);
}

// Also covers the loose layout allowed for files typed by hand: comments and blank lines before
// the header, a carriage return at a line end, indentation, and tabs or several blanks around the
// fields.
TEST(Replay, HoldsNothingBeforeItsFirstLineAndTheLastStatesAfterIt) {
  Replay replay;
  std::string error;
  ASSERT_TRUE(
      parse("# made by hand\n\nvarleto-replay 1\r\n  # the seed\nseed 0\n\n30 1U\n"
            "31\t- \n 50  D\n",
            &replay, &error))
      << error;
  EXPECT_EQ(replay.seed, 0u);
  // With no quit line quitTick stays empty rather than 0, and the last states hold without end, up
  // to UINT64_MAX below.
  EXPECT_FALSE(replay.quitTick);
  EXPECT_EQ(replay.statesAt(1).bits, 0);
  EXPECT_EQ(replay.statesAt(29).bits, 0);
  EXPECT_EQ(replay.statesAt(30).bits, U | B1);
  EXPECT_EQ(replay.statesAt(31).bits, 0);
  EXPECT_EQ(replay.statesAt(49).bits, 0);
  EXPECT_EQ(replay.statesAt(50).bits, D);
  EXPECT_EQ(replay.statesAt(UINT64_MAX).bits, D);
}

// A check shares its tick with the lines round it; older files have none.
TEST(Replay, ChecksSitBetweenTheLinesOfTheirTick) {
  // A check may come before the states of its tick, and several may share one tick. Ticks 1 and
  // 601 show both, and 900 shows a check just before quit.
  Replay replay;
  std::string error;
  ASSERT_TRUE(
      parse("varleto-replay 1\n#  recorded by   x  \nseed 9\n1 check 0000000000000001\n"
            "1 U\n601 check 00000000000000ff\n601 check 00000000000000fe\n601 -\n"
            "900 check ffffffffffffffff\n900 quit\n",
            &replay, &error))
      << error;
  ASSERT_EQ(replay.checks.size(), 4u);
  EXPECT_EQ(replay.checks[0].tick, 1u);
  EXPECT_EQ(replay.checks[1].hash, 0xffu);
  EXPECT_EQ(replay.checks[2].line, 7u);
  EXPECT_EQ(replay.checks[3].hash, UINT64_MAX);
  // The checks at 601 leave the input alone: U holds through tick 600, and it is the "601 -" line
  // after them that clears it.
  EXPECT_EQ(replay.statesAt(600).bits, U);
  EXPECT_EQ(replay.statesAt(601).bits, 0);
  EXPECT_EQ(replay.quitTick, 900u);
  EXPECT_EQ(replay.recordedBy, "");  // the comment must be exactly "# recorded by NAME"
  // Reads into the same Replay on purpose: the four checks from before must be gone, so a read
  // replaces old contents instead of adding to them.
  ASSERT_TRUE(parse("varleto-replay 1\nseed 9\n1 U\n", &replay, &error)) << error;
  EXPECT_TRUE(replay.checks.empty());
}

TEST(Replay, QuitMayComeFirstAndOnlyCommentsFollowIt) {
  Replay replay;
  std::string error;
  ASSERT_TRUE(parse("varleto-replay 1\nseed 9\n1 quit\n# done\n\n", &replay, &error)) << error;
  EXPECT_EQ(replay.quitTick, 1u);
  // Quit is kept in quitTick and not as an entry, so a replay that quits at tick 1 has no entries
  // at all.
  EXPECT_TRUE(replay.entries.empty());
}

TEST(Replay, RejectsEveryKindOfBadFileWithItsLine) {
  const std::string head = "varleto-replay 1\nseed 1\n";
  struct Case {
    std::string text;
    const char* where;  // "r.rep:LINE:"
    const char* message;
  };
  const Case cases[] = {
      {"", "r.rep:1:", "not a replay"},
      {"\n# nothing\n", "r.rep:2:", "not a replay"},
      {"varleto-replay 2\nseed 1\n", "r.rep:1:", "the first line must be \"varleto-replay 1\""},
      {"varleto-replay 1 \n", "r.rep:1:", "ends before its \"seed S\" line"},
      {"varleto-replay  1\nseed 1\n", "r.rep:1:", "not a replay"},
      {"seed 1\nvarleto-replay 1\n", "r.rep:1:", "not a replay"},
      {"varleto-replay 1\n", "r.rep:1:", "ends before its \"seed S\" line"},
      {"varleto-replay 1\n1 U\n", "r.rep:2:", "expected \"seed S\""},
      {"varleto-replay 1\nseed 4294967296\n", "r.rep:2:", "bad seed \"4294967296\""},
      {"varleto-replay 1\nseed -1\n", "r.rep:2:", "bad seed"},
      {"varleto-replay 1\nseed\n", "r.rep:2:", "bad seed"},
      {"varleto-replay 1\nseed 1 2\n", "r.rep:2:", "bad seed \"1 2\""},
      {head + "0 U\n", "r.rep:3:", "bad tick \"0\""},
      {head + "-5 U\n", "r.rep:3:", "bad tick \"-5\""},
      {head + "+5 U\n", "r.rep:3:", "bad tick \"+5\""},
      {head + "x U\n", "r.rep:3:", "bad tick \"x\""},
      {head + "99999999999999999999 U\n", "r.rep:3:", "bad tick"},
      {head + "5 U\n5 D\n", "r.rep:4:", "tick 5 does not come after tick 5"},
      {head + "5 U\n# a note\n\n3 D\n", "r.rep:6:", "tick 3 does not come after tick 5"},
      {head + "1 X\n", "r.rep:3:", "unknown state letter \"X\""},
      {head + "1 u\n", "r.rep:3:", "unknown state letter \"u\""},
      {head + "1 UDU\n", "r.rep:3:", "state letter \"U\" repeated"},
      {head + "1\n", "r.rep:3:", "missing STATES"},
      {head + "1 U junk\n", "r.rep:3:", "unexpected \"junk\""},
      {head + "1 U # note\n", "r.rep:3:", "unexpected \"# note\""},
      {head + "1 quit please\n", "r.rep:3:", "unexpected \"please\""},
      {head + "1 U\n5 quit\n6 D\n", "r.rep:5:", "line after quit"},
      {head + "record 4999\n", "r.rep:3:", "bad record \"4999\" (a whole number from 5000"},
      {head + "record 4294967296\n", "r.rep:3:", "bad record \"4294967296\""},
      {head + "record\n", "r.rep:3:", "bad record \"\""},
      {head + "record 6000 1\n", "r.rep:3:", "bad record \"6000 1\""},
      {head + "record 6000\nrecord 7000\n", "r.rep:4:", "\"record R\" comes once"},
      {head + "1 U\nrecord 7000\n", "r.rep:4:", "\"record R\" comes once"},
      {"varleto-replay 1\nrecord 7000\nseed 1\n", "r.rep:2:", "expected \"seed S\""},
      {head + "5 quit\n9 quit\n", "r.rep:4:", "line after quit"},
      {head + "1 U\n" + std::string(257, '#') + "\n", "r.rep:4:", "line longer than 256"},
      {head + std::string("1 U\0D\n", 6), "r.rep:3:", "zero byte"},
      {head + "5 check 0123456789abcdeg\n", "r.rep:3:", "bad check \"0123456789abcdeg\""},
      {head + "5 check 0123456789ABCDEF\n", "r.rep:3:", "16 lowercase hex digits"},
      {head + "5 check 123456789abcdef\n", "r.rep:3:", "bad check \"123456789abcdef\""},
      {head + "5 check\n", "r.rep:3:", "bad check \"\""},
      {head + "5 check 0123456789abcdef 1\n", "r.rep:3:", "unexpected \"1\" after the check"},
      {head + "5 U\n4 check 0123456789abcdef\n", "r.rep:4:", "tick 4 does not come after tick 5"},
      {head + "5 check 0123456789abcdef\n4 U\n", "r.rep:4:", "tick 4 does not come after tick 5"},
      {head + "5 U\n5 check 0123456789abcdef\n5 D\n",
       "r.rep:5:", "tick 5 does not come after tick 5"},
      {head + "5 quit\n5 check 0123456789abcdef\n", "r.rep:4:", "line after quit"},
  };
  for (const Case& c : cases) {
    Replay replay;
    std::string error;
    EXPECT_FALSE(parse(c.text, &replay, &error)) << c.text;
    // The added blank makes the line number match in full and keeps the message separated from it.
    EXPECT_TRUE(error.starts_with(std::string(c.where) + " ")) << c.where << " vs " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " vs " << error;
  }
  // The longest line allowed is fine, with or without a final line end.
  Replay replay;
  std::string error;
  // 256 characters pass where 257 failed in the table, and "3 U" is still read although the text
  // stops without a line end.
  EXPECT_TRUE(parse(head + std::string(256, '#') + "\n3 U", &replay, &error)) << error;
  EXPECT_EQ(replay.statesAt(3).bits, U);
}

// Lines generated on demand: a replay as long as wanted without holding it
// anywhere, counting how many characters the reader pulled.
class GeneratedLines : public std::streambuf {
 public:
  GeneratedLines(std::string head, std::string line, uint64_t count)
      : head_(std::move(head)), line_(std::move(line)), left_(count) {
    // Points at the member head_, not the parameter, which has been moved from and is gone once
    // the constructor returns.
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }
  // Counts whole blocks as they are handed out, not single characters consumed, and leaves the
  // head out.
  uint64_t pulled() const { return pulled_; }

 protected:
  // The stream calls this when the current characters are used up, first at the end of the head.
  // Each call offers the same line_ again, so memory use does not grow with count. It returns the
  // first character without consuming it, as underflow must, and so needs line_ not to be empty.
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    --left_;
    pulled_ += line_.size();
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  // The stream's read pointers lead into these strings, so they must stay unchanged while reading
  // goes on.
  std::string head_, line_;
  uint64_t left_;
  uint64_t pulled_ = 0;
};

TEST(Replay, StreamsLongFilesKeepingOnlyTheEntries) {
  // 20 MB of comments and repeated states: nothing of them is kept.
  GeneratedLines comments("varleto-replay 1\nseed 3\n1 U\n",
                          "# " + std::string(150, 'c') + "\n\n   \n", 120000);
  std::istream in(&comments);
  Replay replay;
  std::string error;
  ASSERT_TRUE(readReplay(in, "big.rep", &replay, &error)) << error;
  EXPECT_EQ(replay.entries.size(), 1u);
  // Size alone would miss room reserved in proportion to the input; the capacity shows that only
  // the one entry took space.
  EXPECT_LE(replay.entries.capacity(), 1u);
  EXPECT_EQ(replay.statesAt(5).bits, U);

  // One endless line: refused after the limit, without reading it all.
  GeneratedLines endless("varleto-replay 1\nseed 3\n1 ", std::string(4096, 'U'), 1u << 20);
  std::istream in2(&endless);
  EXPECT_FALSE(readReplay(in2, "big.rep", &replay, &error));
  // The length error must win over the repeated letter, which the second U would otherwise raise.
  EXPECT_TRUE(error.starts_with("big.rep:3: line longer than 256")) << error;
  // The limit of 256 falls inside the first block of 4096, so a second block would mean reading on
  // after the refusal.
  EXPECT_LE(endless.pulled(), 4096u);
}

TEST(Replay, LoadNamesTheFileAndRefusesFoldersAndMissingFiles) {
  ScratchDir dir;
  Replay replay;
  std::string error;
  EXPECT_FALSE(loadReplay(dir / "missing.rep", &replay, &error));
  EXPECT_NE(error.find("cannot open replay " + (dir / "missing.rep")), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // On Linux a folder can be opened for reading, so a failed open alone would not catch this case.
  EXPECT_FALSE(loadReplay(dir.path(), &replay, &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  writeAll(dir / "bad.rep", "varleto-replay 1\nseed 2\n7 Q\n");
  EXPECT_FALSE(loadReplay(dir / "bad.rep", &replay, &error));
  // The path and the start of the message are joined in one go: the text after the slash is
  // "bad.rep:3: ...", so the error must begin with the full path that was passed in.
  EXPECT_TRUE(error.starts_with(dir / "bad.rep:3: unknown state letter \"Q\"")) << error;
  writeAll(dir / "good.rep", "varleto-replay 1\nseed 2\n7 1\n9 quit\n");
  // The same Replay and error string have been through three failed loads, and a good file must
  // still load into them.
  ASSERT_TRUE(loadReplay(dir / "good.rep", &replay, &error)) << error;
  EXPECT_EQ(replay.seed, 2u);
  EXPECT_EQ(replay.quitTick, 9u);
}

}  // namespace
}  // namespace varleto::testing
