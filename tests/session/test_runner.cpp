#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/screenshot.h"
#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "session/cli.h"
#include "session/headless_devices.h"
#include "session/runner.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The text of a top-level value of a trace line (numbers and strings).
std::string field(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\":";
  size_t at = line.find(k);
  if (at == std::string::npos) return "<missing>";
  at += k.size();
  size_t end = line[at] == '"' ? line.find('"', at + 1) + 1 : line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

// A window that presses Escape, or loses and regains the focus, at the
// ticks a test asks for.
class FakeWindow : public WindowControl {
 public:
  uint64_t polls = 0;
  uint64_t escapeAtPoll = 0;     // pollEvents returns false at this call
  uint64_t unfocusedAtPoll = 0;  // focus lost before this call's tick
  bool regainFocus = true;
  bool pollEvents() override {
    ++polls;
    focused_ = polls != unfocusedAtPoll;
    return polls != escapeAtPoll;
  }
  bool focusedAndUnpaused() const override { return focused_; }
  bool waitForFocus() override {
    focused_ = regainFocus;
    return regainFocus;
  }

 private:
  bool focused_ = true;
};

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the game in this process on the headless devices (no font), the way
// the program does.
Result runHere(const std::vector<std::string>& args, const std::string& input = "",
               WindowControl* window = nullptr, ScreenshotFn screenshot = &saveScreenshot) {
  Result r;
  std::vector<std::string_view> views(args.begin(), args.end());
  RunConfig config;
  std::string error;
  if (prepareRun(views, 99, &config, &error) != CommandLine::kRun) {
    r.status = 2;
    r.err = error;
    return r;
  }
  RunOutputs outputs;
  if (!outputs.open(outputNames(config.options), &error)) {
    r.err = error;
    return r;
  }
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  NullText text;
  HeadlessDevices devices(text);
  Catalogue catalogue = plainCatalogue();
  r.status =
      runGame(config, outputs, devices, window, catalogue, screenshot, RunStreams{in, out, err});
  r.out = slurp(out);
  r.err = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// A replay that starts a game, flies about and fires.
const char kScript[] =
    "varleto-replay 1\n"
    "seed 2024\n"
    "3 1\n"
    "5 -\n"
    "9 U\n"
    "30 UL1\n"
    "31 UL\n"
    "50 R\n"
    "51 R1\n"
    "52 -\n"
    "80 D1\n"
    "81 D\n"
    "120 L1\n"
    "121 L\n"
    "200 U1\n"
    "201 -\n"
    "600 quit\n";

TEST(RunDevices, InputReadsTakeTheReplayStatesOfTheTickAndAllElsePassesThrough) {
  Replay replay;
  replay.entries = {{3, InputStates::kUp}, {5, InputStates::kButton1}};
  NullText text;
  HeadlessDevices inner(text);
  inner.hold(InputStates::kDown);
  RunDevices run(inner, InputSource::kReplay, &replay);
  const uint8_t expected[] = {
      0, 0, InputStates::kUp, InputStates::kUp, InputStates::kButton1, InputStates::kButton1};
  for (uint64_t t = 1; t <= 6; ++t) {
    run.beginTick(t);
    EXPECT_FALSE(run.readThisTick());
    EXPECT_EQ(run.readInput().bits, expected[t - 1]) << t;
    EXPECT_EQ(run.readInput().bits, expected[t - 1]) << t;
    EXPECT_TRUE(run.readThisTick());
    EXPECT_EQ(run.tickStates().bits, expected[t - 1]);
  }
  EXPECT_EQ(inner.reads(), 0u);

  run.beginTick(7);
  run.playWave(2);
  run.playWave(0);
  Surface surface;
  run.present(surface);
  EXPECT_EQ(std::vector<uint8_t>(run.sounds().begin(), run.sounds().end()),
            (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(inner.waves(), (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(inner.frames(), 1u);
  EXPECT_EQ(&run.text(), &inner.text());
  run.beginTick(8);
  EXPECT_TRUE(run.sounds().empty());

  // From the devices: read once a tick, the same set for every read in it.
  RunDevices live(inner, InputSource::kDevices, nullptr);
  live.beginTick(1);
  EXPECT_EQ(live.readInput().bits, InputStates::kDown);
  inner.hold(InputStates::kLeft);
  EXPECT_EQ(live.readInput().bits, InputStates::kDown);
  live.beginTick(2);
  EXPECT_EQ(live.readInput().bits, InputStates::kLeft);
  EXPECT_EQ(inner.reads(), 2u);
}

TEST(Runner, SameSeedSameTrace) {
  ScratchDir dir;
  std::vector<std::string> args = {"--headless", "--seed", "11", "--ticks", "3000", "--trace"};
  Result a = runHere([&] {
    auto v = args;
    v.push_back(dir / "a.jsonl");
    return v;
  }());
  Result b = runHere([&] {
    auto v = args;
    v.push_back(dir / "b.jsonl");
    return v;
  }());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  std::string ta = readAll(dir / "a.jsonl");
  std::vector<std::string> la = lines(ta);
  ASSERT_EQ(la.size(), 3000u);
  EXPECT_EQ(ta, readAll(dir / "b.jsonl"));
  for (size_t i = 0; i < la.size(); i += 500)
    EXPECT_TRUE(la[i].starts_with("{\"tick\":" + std::to_string(i + 1) + ",")) << la[i];
}

TEST(Runner, ARecordReplaysTheRunItRecorded) {
  ScratchDir dir;
  writeAll(dir / "script.rep", kScript);
  Result first = runHere({"--headless", "--replay", dir / "script.rep", "--record", dir / "rec.rep",
                          "--trace", dir / "first.jsonl"});
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> traced = lines(readAll(dir / "first.jsonl"));
  ASSERT_EQ(traced.size(), 599u);  // ticks 1 to 599, then quit
  EXPECT_EQ(field(traced[2], "input"), "\"1\"");
  EXPECT_EQ(field(traced[4], "input"), "\"-\"");
  EXPECT_EQ(field(traced[29], "input"), "\"UL1\"");

  std::string record = readAll(dir / "rec.rep");
  EXPECT_TRUE(record.starts_with("varleto-replay 1\n# recorded by varleto " VARLETO_VERSION
                                 "\nseed 2024\n1 -\n3 1\n"))
      << record;
  // The state after the last tick, checked before the quit.
  const size_t check = record.rfind("\n600 check ");
  ASSERT_NE(check, std::string::npos) << record;
  EXPECT_EQ(record.substr(check + 27), "\n600 quit\n") << record;

  Result again =
      runHere({"--headless", "--replay", dir / "rec.rep", "--trace", dir / "again.jsonl"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readAll(dir / "again.jsonl"), readAll(dir / "first.jsonl"));

  // A replay without quit runs until --ticks; an earlier --ticks wins.
  Result shorter = runHere(
      {"--headless", "--replay", dir / "rec.rep", "--ticks", "77", "--trace", dir / "short.jsonl"});
  ASSERT_EQ(shorter.status, 0) << shorter.err;
  EXPECT_EQ(lines(readAll(dir / "short.jsonl")).size(), 77u);
}

// --- drift checks -------------------------------------------------------------

// Records kScript without its quit for the given ticks; returns the record.
std::string recordScript(const ScratchDir& dir, int ticks) {
  std::string script = kScript;
  script.erase(script.find("600 quit\n"));
  writeAll(dir / "script.rep", script);
  Result r = runHere({"--headless", "--replay", dir / "script.rep", "--ticks",
                      std::to_string(ticks), "--record", dir / "rec.rep"});
  EXPECT_EQ(r.status, 0) << r.err;
  return readAll(dir / "rec.rep");
}

TEST(DriftCheck, ARecordChecksEvery600TicksAndAtTheEndAndReplaysPassingThemAll) {
  ScratchDir dir;
  const std::string record = recordScript(dir, 1250);
  std::vector<std::string> checks;
  for (const std::string& line : lines(record))
    if (line.find(" check ") != std::string::npos) checks.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(checks, (std::vector<std::string>{"601", "1201", "1251"})) << record;
  EXPECT_TRUE(record.ends_with(" quit\n")) << record;
  Result again = runHere({"--headless", "--replay", dir / "rec.rep", "--trace", "-"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(lines(again.out).size(), 1250u);
  // Exactly 600 ticks: the check after tick 600 is also the last one.
  EXPECT_EQ(lines(recordScript(dir, 600)).end()[-2].substr(0, 10), "601 check ");
}

TEST(DriftCheck, AChangedInputLineFailsAtTheNextCheckNamingTheTick) {
  ScratchDir dir;
  std::string record = recordScript(dir, 1250);
  // Z not pressed at tick 3: the game starts later, at the next shot.
  const size_t at = record.find("\n3 1\n");
  ASSERT_NE(at, std::string::npos) << record;
  record.replace(at, 5, "\n3 -\n");
  writeAll(dir / "changed.rep", record);
  Result r = runHere({"--headless", "--replay", dir / "changed.rep", "--trace", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).size(), 600u);  // tick 601 never ran
  ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("varleto: " + (dir / "changed.rep:")));
  for (const char* part : {"drift before tick 601: the state after tick 600 hashes to ",
                           ", the record says ", "(recorded by \"varleto " VARLETO_VERSION "\""})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;

  // A replay edited in its last stretch fails at the check at its end.
  record = recordScript(dir, 1250);
  const size_t last = record.rfind("\n1251 check ");
  ASSERT_NE(last, std::string::npos);
  record[last + 12] = record[last + 12] == '0' ? '1' : '0';
  writeAll(dir / "changed.rep", record);
  r = runHere({"--headless", "--replay", dir / "changed.rep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("drift before tick 1251: the state after tick 1250"), std::string::npos)
      << r.err;

  // The program's name is the file's text: terminal escapes in it reach the
  // message only as escapes.
  const size_t by = record.find("# recorded by ");
  ASSERT_NE(by, std::string::npos);
  record.insert(by + 14, "\033]0;pwned\007");
  writeAll(dir / "changed.rep", record);
  r = runHere({"--headless", "--replay", dir / "changed.rep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find_first_of("\033\007"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("]0;pwned"), std::string::npos) << r.err;
}

TEST(Runner, LockStepInputRecordsAndReplaysTheSameRun) {
  ScratchDir dir;
  std::string input;
  const char* const steps[] = {"-", "-", "1", "-", "U", "U", "UL1", "L", "-", "R1", "R"};
  for (int i = 0; i < 300; ++i) input += std::string(steps[i % 11]) + "\n";
  Result driven = runHere({"--stdio", "--headless", "--seed", "5", "--record", dir / "rec.rep"},
                          input + "quit\nU\n");
  ASSERT_EQ(driven.status, 0) << driven.err;
  std::vector<std::string> out = lines(driven.out);
  ASSERT_EQ(out.size(), 300u);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(out[i].starts_with("{\"tick\":" + std::to_string(i + 1) + ",")) << out[i];
    // Every tick that reads the input sees the line sent before it.
    std::string sent = steps[i % 11];
    if (field(out[i], "modo") != "3") {
      EXPECT_EQ(field(out[i], "input"), "\"" + sent + "\"");
    }
  }
  EXPECT_TRUE(readAll(dir / "rec.rep").ends_with("\n301 quit\n"));
  EXPECT_NE(readAll(dir / "rec.rep").find("\n301 check "), std::string::npos);

  Result replayed = runHere({"--headless", "--replay", dir / "rec.rep", "--trace", "-"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out, driven.out);

  // The end of the input ends the run as quit does.
  Result ended = runHere({"--stdio", "--seed", "5", "--headless"}, input);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, driven.out);
}

TEST(Runner, BadLockStepLinesEndTheRunNamingTheTick) {
  struct Case {
    std::string input;
    const char* message;
    size_t ticks;  // trace lines written before
  };
  const Case cases[] = {
      {"U\nX\n", "standard input, before tick 2: unknown state letter \"X\"", 1},
      {"-\n-\nUU\n", "before tick 3: state letter \"U\" repeated", 2},
      {"\n", "before tick 1: empty line", 0},
      {"U 1\n", "before tick 1: unexpected", 0},
      {std::string(300, 'U') + "\n", "before tick 1: line longer than 256", 0},
  };
  for (const Case& c : cases) {
    Result r = runHere({"--stdio", "--headless", "--seed", "1"}, c.input);
    EXPECT_EQ(r.status, 2) << c.input;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.out).size(), c.ticks);
  }
}

TEST(Runner, EscapeAndFocusInAWindow) {
  ScratchDir dir;
  // Escape before the 40th tick: 39 ticks, and the record ends there.
  FakeWindow escape;
  escape.escapeAtPoll = 40;
  Result r = runHere({"--seed", "3", "--record", dir / "r.rep", "--trace", "-"}, "", &escape);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 39u);
  EXPECT_TRUE(readAll(dir / "r.rep").ends_with("\n40 quit\n")) << readAll(dir / "r.rep");

  // Losing the focus skips no tick number and changes nothing in the run.
  FakeWindow away;
  away.escapeAtPoll = 40;
  away.unfocusedAtPoll = 10;
  Result r2 = runHere({"--seed", "3", "--trace", "-"}, "", &away);
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(r2.out, r.out);

  // The window closed while it waited for the focus.
  FakeWindow closed;
  closed.unfocusedAtPoll = 10;
  closed.regainFocus = false;
  Result r3 = runHere({"--seed", "3", "--trace", "-"}, "", &closed);
  EXPECT_EQ(r3.status, 0);
  EXPECT_EQ(lines(r3.out).size(), 9u);

  // A replay in a window plays until Escape even after its last line.
  writeAll(dir / "open.rep", "varleto-replay 1\nseed 3\n2 1\n");
  FakeWindow replayed;
  replayed.escapeAtPoll = 100;
  Result r4 = runHere({"--replay", dir / "open.rep", "--trace", "-"}, "", &replayed);
  EXPECT_EQ(r4.status, 0);
  EXPECT_EQ(lines(r4.out).size(), 99u);
}

// Devices whose input plays a replay, as if a player held those keys: the
// run takes it for input from the devices.
class ReplayedDevices : public HeadlessDevices {
 public:
  ReplayedDevices(TextRasterizer& text, const Replay& replay)
      : HeadlessDevices(text), replay_(replay) {}
  InputStates readInput() override { return replay_.statesAt(frames() + 1); }

 private:
  const Replay& replay_;
};

// Notes each record it is handed and the tick it came in.
class FakeKeeper : public RecordKeeper {
 public:
  explicit FakeKeeper(const HeadlessDevices& devices) : devices_(devices) {}
  bool save(uint32_t record) override {
    saves.push_back({devices_.frames(), record});
    return !failing;
  }
  std::vector<std::pair<uint64_t, uint32_t>> saves;
  bool failing = false;

 private:
  const HeadlessDevices& devices_;
};

const std::string kRecordGame = VARLETO_SOURCE_DIR "/tests/session/record_game.rep";

// The game of record_game.rep played "from the devices" (fresh ones for each
// play), with a keeper that notes each record it is handed.
struct RecordGamePlay {
  explicit RecordGamePlay(const Replay& game) : devices(text, game), keeper(devices) {}

  // Some ticks from the given start record; args are added.
  Result play(uint64_t ticks, uint32_t startRecord, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--seed", "1", "--ticks", std::to_string(ticks), "--trace", "-"});
    std::vector<std::string_view> views(args.begin(), args.end());
    RunConfig config;
    Result r;
    std::string error;
    EXPECT_EQ(prepareRun(views, 99, &config, &error), CommandLine::kRun) << error;
    config.startRecord = startRecord;
    RunOutputs outputs;
    EXPECT_TRUE(outputs.open(outputNames(config.options), &error)) << error;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Catalogue catalogue = plainCatalogue();
    r.status = runGame(config, outputs, devices, nullptr, catalogue, nullptr,
                       RunStreams{stdin, out, err}, &keeper);
    r.out = slurp(out);
    r.err = slurp(err);
    std::fclose(out);
    std::fclose(err);
    return r;
  }

  NullText text;
  ReplayedDevices devices;
  FakeKeeper keeper;
};

TEST(Runner, TheRecordIsKeptWhenAGameEndsWithANewOneAndWhenTheRunEnds) {
  Replay game;
  std::string error;
  ASSERT_TRUE(loadReplay(kRecordGame, &game, &error)) << error;
  {
    // The game is over at tick 7259 with a record of 5695: kept then, and
    // not again at the end, since it is no higher.
    RecordGamePlay run(game);
    Result r = run.play(7300, 5000);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> traced = lines(r.out);
    ASSERT_EQ(traced.size(), 7300u);
    EXPECT_EQ(field(traced[0], "recorde"), "5000");
    EXPECT_EQ(field(traced[7258], "modo"), "1");
    EXPECT_EQ(run.keeper.saves, (std::vector<std::pair<uint64_t, uint32_t>>{{7259, 5695}}));
  }
  {
    // Ended in the middle of the game (Escape, the window closed): the new
    // record is kept as the run ends.
    RecordGamePlay run(game);
    Result r = run.play(5000, 5000);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string last = lines(r.out).back();
    ASSERT_EQ(run.keeper.saves.size(), 1u);
    EXPECT_EQ(run.keeper.saves[0].first, 5000u);
    EXPECT_GT(run.keeper.saves[0].second, 5000u);
    EXPECT_EQ(field(last, "recorde"), std::to_string(run.keeper.saves[0].second));
  }
  {
    // A save that failed is tried again at the next chance.
    RecordGamePlay run(game);
    run.keeper.failing = true;
    ASSERT_EQ(run.play(7300, 5000).status, 0);
    EXPECT_EQ(run.keeper.saves,
              (std::vector<std::pair<uint64_t, uint32_t>>{{7259, 5695}, {7300, 5695}}));
  }
  {
    // A record below the start record is no record: nothing to keep.
    RecordGamePlay run(game);
    Result r = run.play(7300, 6000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(lines(r.out)[0], "recorde"), "6000");
    EXPECT_TRUE(run.keeper.saves.empty());
  }
}

TEST(Runner, TheStartRecordIsRecordedAndReplayed) {
  ScratchDir dir;
  Replay game;
  std::string error;
  ASSERT_TRUE(loadReplay(kRecordGame, &game, &error)) << error;
  NullText text;
  RecordGamePlay run(game);
  Result played = run.play(4000, 5600, {"--record", dir / "r.rep"});
  ASSERT_EQ(played.status, 0) << played.err;
  const std::string record = readAll(dir / "r.rep");
  EXPECT_TRUE(record.starts_with("varleto-replay 1\n# recorded by varleto " VARLETO_VERSION
                                 "\nseed 1\nrecord 5600\n"))
      << record;
  // Past 5600 by tick 4000: a new record, kept as the run ended.
  ASSERT_EQ(run.keeper.saves.size(), 1u);

  // The record replays the same game from the same start record, and a
  // replay never hands its record to a keeper.
  Result again = runHere({"--headless", "--replay", dir / "r.rep", "--trace", "-"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, played.out);
  RunConfig config;
  const std::vector<std::string> args = {"--replay", dir / "r.rep"};
  std::vector<std::string_view> views(args.begin(), args.end());
  ASSERT_EQ(prepareRun(views, 1, &config, &error), CommandLine::kRun) << error;
  RunOutputs outputs;
  Catalogue catalogue = plainCatalogue();
  HeadlessDevices plain(text);
  FakeKeeper unused(plain);
  std::FILE* out = std::tmpfile();
  ASSERT_EQ(runGame(config, outputs, plain, nullptr, catalogue, nullptr,
                    RunStreams{stdin, out, stderr}, &unused),
            0);
  std::fclose(out);
  EXPECT_TRUE(unused.saves.empty());
}

// The names were checked before; the files, once open, are checked again by
// identity: names that differ but lead to one file (a link made in between)
// are a usage error, not two outputs that corrupt each other.
TEST(Runner, OutputsThatTurnOutToBeOneFileAreRefusedWhenOpened) {
  ScratchDir dir;
  writeAll(dir / "a", "");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  writeAll(dir / "r.rep", "varleto-replay 1\nseed 1\n");
  ASSERT_EQ(::link((dir / "r.rep").c_str(), (dir / "r2.rep").c_str()), 0);
  auto options = [](std::string record, std::string replay, std::string trace) {
    Options o;
    o.recordPath = std::move(record);
    o.replayPath = std::move(replay);
    o.tracePath = std::move(trace);
    return o;
  };
  struct Case {
    Options options;
    const char* message;
  } cases[] = {
      {options(dir / "a", "", dir / "b"), "are one file"},
      {options(dir / "r2.rep", dir / "r.rep", ""), "is also an output"},
      {options("", dir / "r.rep", dir / "r2.rep"), "is also an output"},
  };
  for (const Case& c : cases) {
    RunOutputs outputs;
    std::string error;
    EXPECT_FALSE(outputs.open(outputNames(c.options), &error)) << c.message;
    EXPECT_EQ(outputs.failure(), 2) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  RunOutputs fine;
  std::string error;
  EXPECT_TRUE(fine.open(outputNames(options(dir / "x", "", dir / "y")), &error)) << error;
  EXPECT_EQ(fine.failure(), 0);
}

TEST(Runner, WriteFailuresAreReportedNotHidden) {
  ScratchDir dir;
  Result trace = runHere({"--headless", "--ticks", "2000", "--trace", "/dev/full"});
  EXPECT_EQ(trace.status, 1);
  EXPECT_NE(trace.err.find("cannot write the trace /dev/full"), std::string::npos) << trace.err;
  EXPECT_NE(trace.err.find("No space left"), std::string::npos) << trace.err;

  Result record = runHere({"--headless", "--ticks", "5", "--record", "/dev/full"});
  EXPECT_EQ(record.status, 1);
  EXPECT_NE(record.err.find("cannot write the record /dev/full"), std::string::npos) << record.err;
  // One line each: a failure is reported once.
  EXPECT_EQ(lines(trace.err).size(), 1u) << trace.err;
  EXPECT_EQ(lines(record.err).size(), 1u) << record.err;

  Result shot =
      runHere({"--headless", "--ticks", "5", "--screenshot", "2:" + (dir / "gone/s.png")});
  EXPECT_EQ(shot.status, 2);  // refused up front: the folder does not exist

  ScreenshotFn failing = [](const Surface&, const std::string& path, std::string* error) {
    *error = "cannot write the screenshot " + path + ": disk on fire";
    return false;
  };
  Result late = runHere({"--headless", "--ticks", "5", "--trace", dir / "t.jsonl", "--screenshot",
                         "2:" + (dir / "s.png")},
                        "", nullptr, failing);
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("cannot write the screenshot " + (dir / "s.png") +
                          ": disk on fire (after tick 2)"),
            std::string::npos)
      << late.err;
  EXPECT_EQ(lines(readAll(dir / "t.jsonl")).size(), 2u);
}

// The run seen by a shell, one step at a time: a recorded game played to its
// end through the baked glyphs and the real pictures, as the page and the
// Node program play it. Each game that leaves play is reported once, with
// the score and phase of its last tick of play.
TEST(SteppedRun, StepsThroughARecordedGameReportingEachFinishedGame) {
  Replay replay;
  std::string error;
  const std::string path = VARLETO_SOURCE_DIR "/docs/replays/window-2-lives.rep";
  ASSERT_TRUE(loadReplay(path, &replay, &error)) << error;
  std::string warning;
  const Catalogue catalogue = loadCatalogue(&warning);
  AtlasText text;
  HeadlessDevices devices(text);
  varleto::Run session(devices, catalogue);
  RunSetup setup = setupForReplay(replay, path);
  session.begin(setup);
  std::vector<FinishedGame> games;
  uint64_t steps = 0;
  while (session.step()) {
    ++steps;
    ASSERT_EQ(session.tick(), steps);
    if (const FinishedGame* g = session.finished()) games.push_back(*g);
  }
  EXPECT_TRUE(session.ended());
  EXPECT_EQ(session.status(), 0) << session.message();
  EXPECT_EQ(session.tick() + 1, *replay.quitTick);
  EXPECT_FALSE(session.step());
  ASSERT_EQ(games.size(), 4u);
  const FinishedGame* best = &games[0];
  for (const FinishedGame& g : games) {
    EXPECT_FALSE(g.ending);
    if (g.pontos > best->pontos) best = &g;
  }
  EXPECT_EQ(best->pontos, 445u);
  EXPECT_EQ(best->fase, 1);
  EXPECT_EQ(best->tick, 1507u);
  // The run's own best is that game: what a score counts.
  ASSERT_NE(session.best(), nullptr);
  EXPECT_EQ(session.finishedGames(), 4u);
  EXPECT_EQ(session.best()->tick, best->tick);
  EXPECT_FALSE(session.endingReached());

  // The same replay with one check changed stops at that check: no tick runs
  // past it, and the message is the programs' own.
  std::string edited = readAll(path);
  const size_t at = edited.find(" check ");
  ASSERT_NE(at, std::string::npos);
  const size_t lineStart = edited.rfind('\n', at) + 1;
  const uint64_t checkTick = std::stoull(edited.substr(lineStart, at - lineStart));
  edited.replace(at + 7, 16, "0000000000000000");
  std::istringstream in(edited);
  Replay drifted;
  ASSERT_TRUE(readReplay(in, "edited.rep", &drifted, &error)) << error;
  setup.replay = &drifted;
  setup.replayName = "edited.rep";
  session.begin(setup);
  while (session.step()) {
  }
  EXPECT_EQ(session.status(), 1);
  EXPECT_EQ(session.tick(), checkTick - 1);
  EXPECT_NE(session.message().find("edited.rep:"), std::string::npos) << session.message();
  EXPECT_NE(session.message().find("drift before tick " + std::to_string(checkTick)),
            std::string::npos)
      << session.message();
}

TEST(Program, HeadlessTraceToStandardOutput) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  ASSERT_EQ(run(varleto("--headless --seed 7 --ticks 600 --trace -", out, err)), 0) << readAll(err);
  std::vector<std::string> got = lines(readAll(out));
  ASSERT_EQ(got.size(), 600u);
  EXPECT_TRUE(got[0].starts_with("{\"tick\":1,\"modo\":1")) << got[0];
  EXPECT_NE(got[0].find("\"recorde\":5000"), std::string::npos) << got[0];
  EXPECT_TRUE(got[599].starts_with("{\"tick\":600,")) << got[599];

  // Standard output that cannot be written is an error too.
  EXPECT_EQ(run(std::string("'") + VARLETO_BINARY +
                "' --headless --ticks 600 --trace - >/dev/full 2>'" + err + "'"),
            1);
  EXPECT_NE(readAll(err).find("cannot write the trace to standard output"), std::string::npos)
      << readAll(err);
}

TEST(Program, ScreenshotsDoNotChangeTheTrace) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  const std::string base = "--headless --seed 21 --ticks 240 --replay '" + dir / "script.rep" + "'";
  std::string script = kScript;
  script.replace(script.find("seed 2024"), 9, "seed 21");
  writeAll(dir / "script.rep", script);
  ASSERT_EQ(run(varleto(base + " --trace '" + (dir / "plain.jsonl") + "'", out, err)), 0)
      << readAll(err);
  ASSERT_EQ(run(varleto(base + " --trace '" + (dir / "shots.jsonl") + "' --screenshot ' 1:" +
                            (dir / "a.png") + "' --screenshot '120:" + (dir / "b.png") +
                            "' --screenshot '120:" + (dir / "c.png") + "'",
                        out, err)),
            2);  // " 1" is no tick
  ASSERT_EQ(run(varleto(base + " --trace '" + (dir / "shots.jsonl") + "' --screenshot '1:" +
                            (dir / "a.png") + "' --screenshot '120:" + (dir / "b.png") +
                            "' --screenshot '120:" + (dir / "c.png") +
                            "' --screenshot '999:" + (dir / "never.png") + "'",
                        out, err)),
            1)  // the run ended before the last screenshot's tick
      << readAll(err);
  EXPECT_EQ(readAll(dir / "shots.jsonl"), readAll(dir / "plain.jsonl"));
  EXPECT_EQ(lines(readAll(dir / "plain.jsonl")).size(), 240u);
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    std::string png = readAll(dir / name);
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << name;
  }
  EXPECT_EQ(readAll(dir / "b.png"), readAll(dir / "c.png"));
  EXPECT_FALSE(exists(dir / "never.png"));
  EXPECT_NE(readAll(err).find("no screenshot " + (dir / "never.png")), std::string::npos)
      << readAll(err);
}

// A driver that talks to the program through two pipes: it reads each trace
// line and answers with the states for the next tick.
class LockStep {
 public:
  explicit LockStep(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(::pipe(toChild), 0);
    EXPECT_EQ(::pipe(fromChild), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VARLETO_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execv(VARLETO_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = ::fdopen(toChild[1], "w");
    from_ = ::fdopen(fromChild[0], "r");
  }
  ~LockStep() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) wait();
  }
  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  // The next line the program writes, empty at its end.
  std::string receive() {
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n = ::getline(&buf, &cap, from_);
    std::string line = n > 0 ? std::string(buf, size_t(n)) : std::string();
    std::free(buf);
    return line;
  }
  void closeInput() {
    std::fclose(to_);
    to_ = nullptr;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Outputs that turn out to be one file, once open: the shell's redirections,
// /dev/stdout and pipes included. The run is refused before anything is
// written, truncated or created.
TEST(Program, OutputsThatMeetAreRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string program =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy '") + VARLETO_BINARY +
      "'";
  // Each command runs in the scratch folder; the program's status goes to
  // the file "status", its messages to "err".
  auto piped = [&](const std::string& args, const std::string& input = "") {
    return "{ printf '" + input + "' | " + program + " " + args +
           " 2>err; echo $? >status; } | cat >out";
  };
  struct Case {
    const char* name;
    std::string command;
    const char* message;
  } cases[] = {
      {"the shell appends the trace to the record",
       "{ " + program +
           " --headless --ticks 2 --record k.rep --trace - >>k.rep 2>err; echo $? >status; }",
       "--record k.rep is also standard output"},
      {"the record and the trace into one pipe",
       piped("--headless --ticks 3000 --record /dev/stdout --trace -"),
       "--record /dev/stdout is also standard output"},
      {"the lock-step trace twice into one pipe",
       piped("--headless --stdio --trace /dev/stdout", "1\\n-\\n"),
       "--trace /dev/stdout is also standard output"},
      {"a new record beside outputs that meet",
       piped("--headless --ticks 2 --record new.rep --trace /dev/stdout --stdio", "1\\n"),
       "is also standard output"},
  };
  for (const Case& c : cases) {
    writeAll(dir / "k.rep", "keep\n");
    writeAll(dir / "case.sh", c.command + "\n");
    ASSERT_EQ(run("cd '" + dir.path() + "' && bash case.sh"), 0) << c.name;
    EXPECT_EQ(readAll(dir / "status"), "2\n") << c.name << ": " << readAll(dir / "err");
    const std::string err = readAll(dir / "err");
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(lines(err).size(), 1u) << c.name << ": " << err;
    EXPECT_EQ(readAll(dir / "k.rep"), "keep\n") << c.name;
    EXPECT_FALSE(exists(dir / "new.rep")) << c.name;
    if (exists(dir / "out")) {
      EXPECT_EQ(readAll(dir / "out"), "") << c.name;
    }
  }
}

// A screenshot that cannot be written ends the run with a failure, and the
// record still ends with its check and quit lines, so that it replays.
TEST(Program, AFailedScreenshotStillEndsTheRecord) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  EXPECT_EQ(run(varleto("--headless --seed 5 --ticks 10 --record '" + (dir / "r.rep") +
                            "' --screenshot 3:/dev/full",
                        out, err)),
            1);
  EXPECT_NE(readAll(err).find("cannot write the screenshot /dev/full"), std::string::npos)
      << readAll(err);
  const std::vector<std::string> got = lines(readAll(dir / "r.rep"));
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(got[got.size() - 2].starts_with("4 check ")) << readAll(dir / "r.rep");
  EXPECT_EQ(got.back(), "4 quit");
  EXPECT_EQ(run(varleto("--headless --replay '" + (dir / "r.rep") + "'", out, err)), 0)
      << readAll(err);
}

TEST(Program, LockStepAnswersEachLineBeforeTheNextTick) {
  ::signal(SIGPIPE, SIG_IGN);
  LockStep game({"--stdio", "--headless", "--seed", "8"});
  // Start a game, then fly in circles, firing whenever a meteor is counted.
  std::string states = "-";
  for (int tick = 1; tick <= 400; ++tick) {
    game.send(states);
    std::string line = game.receive();
    ASSERT_TRUE(line.starts_with("{\"tick\":" + std::to_string(tick) + ",")) << line;
    ASSERT_TRUE(line.ends_with("}\n"));
    if (field(line, "modo") != "3") {
      ASSERT_EQ(field(line, "input"), "\"" + states + "\"");
    }
    if (field(line, "modo") == "1") {
      states = tick % 2 ? "1" : "-";
    } else {
      states = field(line, "meteoros") != "0" && tick % 3 == 0 ? "L1" : "UL";
    }
  }
  game.send("quit");
  EXPECT_EQ(game.receive(), "");
  EXPECT_EQ(game.wait(), 0);

  LockStep ended({"--stdio", "--headless", "--seed", "8"});
  ended.send("U");
  EXPECT_TRUE(ended.receive().starts_with("{\"tick\":1,"));
  ended.closeInput();
  EXPECT_EQ(ended.receive(), "");
  EXPECT_EQ(ended.wait(), 0);

  LockStep bad({"--stdio", "--headless", "--seed", "8"});
  bad.send("U");
  EXPECT_TRUE(bad.receive().starts_with("{\"tick\":1,"));
  bad.send("Z");
  EXPECT_EQ(bad.receive(), "");
  EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
}  // namespace varleto::testing
