/*
 * Checks how varleto's command line is turned into a RunConfig, or into help, version or an error
 * message. The first tests call prepareRun in this process through prepare() and look at the
 * result, the config and the message; the table tests then compare the usage text and the manual
 * page with commandLineOptions(); the last ones run the built program through the shell and check
 * its exit status, its output and the files it leaves. Tests that need files make their own
 * scratch folder, where addFixtures puts the replays, and expand() writes that folder's path into
 * the arguments. Exit status 2 stands for a command line that is refused, 1 for a run that the
 * system stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "session/cli.h"
#include "tests/support/scratch.h"

namespace varleto::testing {
namespace {

// "@" in an argument stands for the scratch folder.
std::vector<std::string> expand(const std::vector<std::string>& args, const ScratchDir& dir) {
  std::vector<std::string> out;
  // Taken by value, since the argument is edited in place while the caller's list, often a
  // constant table, has to stay as it is.
  for (std::string a : args) {
    // The search starts again from the front after each replacement, so this relies on the
    // folder's path having no "@" of its own. "3:@/sub" becomes "3:", the path, then "/sub".
    for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir.path());
    out.push_back(a);
  }
  return out;
}

// The clock seed is a fixed 777, so a test can tell a seed that fell back to the clock from one
// given by --seed or by a replay.
CommandLine prepare(const std::vector<std::string>& args, RunConfig* config, std::string* error,
                    uint32_t clockSeed = 777) {
  // The views borrow the characters of args. Callers often pass a temporary that is gone after the
  // statement, so what they read from config later has to be config's own copy.
  std::vector<std::string_view> views(args.begin(), args.end());
  return prepareRun(views, clockSeed, config, error);
}

// A folder with a replay that ends in quit, one that does not, and a
// sub-folder, for the cases below.
void addFixtures(const ScratchDir& dir) {
  // The seed is 4 so that it differs from prepare()'s 777, and the quit at tick 10 is what lets a
  // headless replay end without --ticks.
  writeAll(dir / "quit.rep", "varleto-replay 1\nseed 4\n1 U\n10 quit\n");
  // Has no quit line, so a headless run of it needs --ticks, yet with a window it is accepted as
  // it stands.
  writeAll(dir / "open.rep", "varleto-replay 1\nseed 4\n1 U\n");
  // Tick 3 follows tick 5 on the file's fourth line, which is why the expected message names
  // ":4:".
  writeAll(dir / "bad.rep", "varleto-replay 1\nseed 4\n5 U\n3 D\n");
  // The record differs from 5000, the value a run starts with when the replay has no record line,
  // so a test can see that it was read.
  writeAll(dir / "record.rep", "varleto-replay 1\nseed 4\nrecord 12345\n1 U\n10 quit\n");
  writeAll(dir / "low.rep", "varleto-replay 1\nseed 4\nrecord 4999\n1 U\n");
  std::filesystem::create_directory(dir / "sub");
  // Links: one to a file not made yet, one to the folder.
  std::filesystem::create_symlink("later.rep", dir / "dangling");
  // The target is relative to the folder that holds the link, so "sublink/x.png" and "sub/x.png"
  // are one file under two names.
  std::filesystem::create_directory_symlink("sub", dir / "sublink");
}

// One refused command line. Both args and message may hold "@", and both are expanded with the
// same folder before use, so a message can quote a path in full.
struct BadLine {
  std::vector<std::string> args;
  std::string message;  // a part of the one line on standard error
};

// The numeric rows sit just outside the accepted range: 18446744073709551616 is 2^64, one more
// than 64 bits hold, and 4294967296 is 2^32, one more than the largest seed. AcceptsGoodLines
// holds the values just inside, so a change of a limit touches both tables. The rows share one
// folder, so a file made by one of them could change the result of a later one.
const BadLine kBadLines[] = {
    {{"--bogus"}, "unknown option \"--bogus\""},
    {{"-x"}, "unknown option \"-x\""},
    // What the user typed is shown escaped, never as it is: a line end or a
    // terminal's escape would break the one line or act on the terminal.
    {{"--bo\ngus"}, "unknown option \"--bo\\x0agus\" (see varleto --help)"},
    {{"--ticks", "1\x1b[2J"}, "--ticks \"1\\x1b[2J\" is not a positive whole number"},
    {{"--present=\tgpu"}, "--present \"\\x09gpu\" is neither gpu nor framebuffer"},
    {{"stray"}, "unexpected argument \"stray\""},
    {{"--ticks"}, "--ticks needs a value"},
    {{"--ticks", "0"}, "--ticks \"0\" is not a positive whole number"},
    {{"--ticks", "x"}, "--ticks \"x\" is not a positive whole number"},
    {{"--ticks", "-3"}, "--ticks \"-3\" is not a positive whole number"},
    {{"--ticks", "1.5"}, "--ticks \"1.5\" is not a positive"},
    {{"--ticks", " 5"}, "--ticks \" 5\" is not a positive"},
    {{"--ticks", "18446744073709551616"}, "is not a positive whole number"},
    {{"--ticks=0"}, "--ticks \"0\" is not a positive"},
    {{"--seed", "4294967296"}, "--seed \"4294967296\" is not a whole number from 0 to 4294967295"},
    {{"--seed", "-1"}, "--seed \"-1\" is not a whole number"},
    {{"--seed", ""}, "--seed \"\" is not a whole number"},
    {{"--seed", "0x10"}, "--seed \"0x10\" is not a whole number"},
    {{"--seed", "1", "--seed", "1"}, "--seed is given twice"},
    {{"--tick-rate", "-1"}, "--tick-rate \"-1\" is not a number"},
    {{"--tick-rate", "fast"}, "--tick-rate \"fast\" is not a number"},
    {{"--tick-rate", "nan"}, "--tick-rate \"nan\" is not a number"},
    {{"--tick-rate", "inf"}, "--tick-rate \"inf\" is not a number"},
    {{"--tick-rate", "60hz"}, "--tick-rate \"60hz\" is not a number"},
    {{"--tick-rate", "1e-12"}, "--tick-rate \"1e-12\" is not a number of ticks per second from 1"},
    {{"--tick-rate", "0.5"}, "is not a number of ticks per second from 1 to 1000, or 0"},
    {{"--tick-rate", "1000.5"}, "is not a number of ticks per second from 1 to 1000"},
    {{"--tick-rate", "1e308"}, "is not a number of ticks per second"},
    {{"--headless=yes"}, "--headless takes no value"},
    {{"--screenshot", "5"}, "--screenshot \"5\" needs the form N:FILE"},
    {{"--screenshot", "5:"}, "needs the form N:FILE"},
    {{"--screenshot", "0:@/x.png"}, "the tick \"0\" is not a positive whole number"},
    {{"--screenshot", "x:@/x.png"}, "the tick \"x\" is not a positive whole number"},
    {{"--screenshot", "5:@/nowhere/x.png"}, "cannot write @/nowhere/x.png"},
    {{"--screenshot", "5:@/sub"}, "it is a directory"},
    {{"--trace", ""}, "--trace needs a file name"},
    {{"--trace", "/nonexistent/dir/t.jsonl", "--ticks", "1"},
     "cannot write /nonexistent/dir/t.jsonl"},
    {{"--trace", "@/sub"}, "@/sub: it is a directory"},
    {{"--trace", "@/quit.rep/t.jsonl"}, "Not a directory"},
    {{"--record", "@/nowhere/r.rep"}, "cannot write @/nowhere/r.rep"},
    {{"--record", "@/same", "--trace", "@/same"}, "--record and --trace both write @/same"},
    {{"--trace", "@/same", "--screenshot", "3:@/same"}, "--trace and --screenshot both write"},
    // One file, not there yet, by two spellings.
    {{"--record", "@/same", "--trace", "@/./same"}, "--record and --trace both write @/./same"},
    {{"--record", "@/same", "--trace", "@//same"}, "--record and --trace both write"},
    {{"--record", "@/sub/../same", "--trace", "@/same"}, "--record and --trace both write"},
    {{"--record", "@/sublink/x.png", "--screenshot", "4:@/sub/x.png"},
     "--record and --screenshot both write"},
    {{"--trace", "@/dangling", "--record", "@/later.rep"}, "--record and --trace both write"},
    {{"--replay", "@/quit.rep", "--trace", "@/sub/../quit.rep"}, "would overwrite the replay"},
    {{"--headless"}, "--headless runs never end by themselves"},
    {{"--headless", "--replay", "@/open.rep"}, "never end by themselves"},
    {{"--replay", "@/missing.rep"}, "cannot open replay @/missing.rep"},
    {{"--replay", "@/sub"}, "it is a directory"},
    {{"--replay", "@/bad.rep"}, "@/bad.rep:4: tick 3 does not come after tick 5"},
    {{"--replay", "@/quit.rep", "--seed", "5"}, "--seed 5 disagrees with seed 4 of replay"},
    {{"--replay", "@/quit.rep", "--stdio"}, "choose one"},
    {{"--replay", "@/quit.rep", "--record", "@/quit.rep"}, "would overwrite the replay"},
    {{"--replay", "@/quit.rep", "--trace", "@/quit.rep"}, "--trace @/quit.rep would overwrite"},
    {{"--scale", "0"}, "--scale \"0\" is not a whole number from 1 to 8"},
    {{"--scale", "9"}, "--scale \"9\" is not a whole number from 1 to 8"},
    {{"--scale", "2x"}, "--scale \"2x\" is not a whole number"},
    {{"--scale"}, "--scale needs a value"},
    {{"--present", "opengl"}, "--present \"opengl\" is neither gpu nor framebuffer"},
    {{"--present", ""}, "--present \"\" is neither gpu nor framebuffer"},
    {{"--present=GPU"}, "--present \"GPU\" is neither"},
    {{"--fullscreen=1"}, "--fullscreen takes no value"},
    {{"--replay", "@/low.rep"}, "@/low.rep:3: bad record \"4999\""},
};

TEST(CommandLine, RejectsEachBadLineWithItsMessage) {
  ScratchDir dir;
  addFixtures(dir);
  for (const BadLine& bad : kBadLines) {
    std::vector<std::string> args = expand(bad.args, dir);
    // The message goes through the same expansion as the arguments, or a row such as "cannot write
    // @/nowhere/x.png" would be compared with a path the program has not seen.
    std::string expected = expand({bad.message}, dir)[0];
    // A new config and error for each row, so that a message left by the row before cannot satisfy
    // this one.
    RunConfig config;
    std::string error;
    EXPECT_EQ(prepare(args, &config, &error), CommandLine::kError) << expected;
    EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error;
    // The message is printed as one line on standard error, so a line end inside it, even one from
    // the user's own argument, has to be escaped.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // Nothing was created by any of them.
  for (const char* name : {"same", "x.png", "r.rep", "t.jsonl", "later.rep", "sub/x.png"})
    EXPECT_FALSE(exists(dir / name)) << name;
}

TEST(CommandLine, AcceptsGoodLines) {
  ScratchDir dir;
  addFixtures(dir);
  // A line that has to be accepted, with the seed the run should get: from --seed if given, else
  // from the replay, else the clock's 777.
  struct Good {
    std::vector<std::string> args;
    uint32_t seed;
  };
  // Some rows are the allowed neighbours of refused ones: --seed 4 agrees with the replay's seed
  // where 5 does not, and several screenshots may share a tick, or a file at different ticks,
  // while --record and --trace may not share a file.
  const Good goods[] = {
      {{}, 777},
      {{"--seed", "0"}, 0},
      {{"--seed", "4294967295", "--headless", "--ticks", "1"}, 4294967295u},
      {{"--seed=12", "--ticks=18446744073709551615"}, 12},
      {{"--headless", "--stdio"}, 777},
      {{"--headless", "--replay", "@/quit.rep"}, 4},
      {{"--replay", "@/open.rep", "--seed", "4"}, 4},
      {{"--replay", "@/open.rep"}, 4},
      {{"--tick-rate", "0"}, 777},
      {{"--tick-rate", "144.5"}, 777},
      {{"--tick-rate", "1"}, 777},
      {{"--tick-rate", "1000"}, 777},
      {{"--record", "@/sub/r.rep", "--trace", "@/r.rep"}, 777},
      {{"--trace", "-", "--record", "@/r.rep", "--ticks", "5"}, 777},
      {{"--trace", "@/quit.rep"}, 777},  // an existing file is overwritten
      {{"--screenshot", "3:@/a.png", "--screenshot", "3:@/b.png", "--screenshot", "9:@/a.png"},
       777},
  };
  for (const Good& good : goods) {
    std::vector<std::string> args = expand(good.args, dir);
    RunConfig config;
    std::string error;
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    // An assertion and not an expectation: after a refusal the config says nothing useful, so the
    // test stops and shows the line and its error.
    ASSERT_EQ(prepare(args, &config, &error), CommandLine::kRun) << shown << ": " << error;
    EXPECT_EQ(config.seed, good.seed) << shown;
  }
  // Preparing a run only checks that the outputs could be written. Creating them is left to a
  // later step, so accepted lines leave no file behind either.
  EXPECT_FALSE(exists(dir / "r.rep"));
  EXPECT_FALSE(exists(dir / "a.png"));
}

TEST(CommandLine, WindowOptions) {
  struct Case {
    std::vector<std::string> args;
    int scale;
    bool fullscreen;
    Options::Present present;
    // The default lets the rows that do not mute leave the field out.
    bool mute = false;
  };
  using P = Options::Present;
  // The first row fixes the defaults: scale 1, no fullscreen, automatic presentation and sound on.
  // The others use both spellings, "--scale 3" and "--scale=8", and 8 is the largest scale
  // accepted.
  const Case cases[] = {
      {{}, 1, false, P::kAuto},
      {{"--scale", "1"}, 1, false, P::kAuto},
      {{"--scale=8", "--fullscreen"}, 8, true, P::kAuto},
      {{"--present", "gpu", "--scale", "3"}, 3, false, P::kGpu},
      {{"--present=framebuffer", "--fullscreen"}, 1, true, P::kFramebuffer},
      {{"--mute", "--scale=2"}, 2, false, P::kAuto, true},
  };
  for (const Case& c : cases) {
    RunConfig config;
    std::string error;
    ASSERT_EQ(prepare(c.args, &config, &error), CommandLine::kRun) << error;
    EXPECT_EQ(config.options.scale, c.scale);
    EXPECT_EQ(config.options.fullscreen, c.fullscreen);
    EXPECT_EQ(config.options.present, c.present);
    EXPECT_EQ(config.options.mute, c.mute);
  }
  RunConfig config;
  std::string error;
  // --mute is a plain switch, so even a value that agrees with it is refused.
  EXPECT_EQ(prepare({"--mute=yes"}, &config, &error), CommandLine::kError);
}

TEST(CommandLine, TheStartRecordComesFromTheReplay) {
  ScratchDir dir;
  addFixtures(dir);
  // The one config serves all three calls, so the 12345 of the first has to give way to 5000 in
  // the second and cannot linger.
  RunConfig config;
  std::string error;
  ASSERT_EQ(prepare(expand({"--replay", "@/record.rep"}, dir), &config, &error), CommandLine::kRun)
      << error;
  EXPECT_EQ(config.startRecord, 12345u);
  ASSERT_EQ(prepare(expand({"--replay", "@/quit.rep"}, dir), &config, &error), CommandLine::kRun);
  EXPECT_EQ(config.startRecord, 5000u);
  // Without a replay the start record is the same 5000 as with a replay that has no record line.
  ASSERT_EQ(prepare({"--seed", "3"}, &config, &error), CommandLine::kRun);
  EXPECT_EQ(config.startRecord, 5000u);
}

TEST(CommandLine, ReadsEveryOption) {
  ScratchDir dir;
  addFixtures(dir);
  RunConfig config;
  std::string error;
  // Recording while replaying is allowed as long as the two files differ. The options are given in
  // no special order, and --headless is fine here because both --ticks and the replay's quit end
  // the run.
  ASSERT_EQ(prepare(expand({"--record", "@/r.rep", "--replay", "@/quit.rep", "--headless",
                            "--ticks", "600", "--trace", "-", "--screenshot", "7:@/s.png",
                            "--screenshot", "7:@/t.png", "--tick-rate", "75"},
                           dir),
                    &config, &error),
            CommandLine::kRun)
      << error;
  const Options& o = config.options;
  EXPECT_EQ(o.recordPath, dir / "r.rep");
  EXPECT_EQ(o.replayPath, dir / "quit.rep");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.ticks, 600u);
  EXPECT_EQ(o.tracePath, "-");
  // The size is asserted first because the next lines index the second entry. That entry shows
  // that a repeated --screenshot adds to the list, in the order typed, and does not replace the
  // first.
  ASSERT_EQ(o.screenshots.size(), 2u);
  EXPECT_EQ(o.screenshots[1].tick, 7u);
  EXPECT_EQ(o.screenshots[1].path, dir / "t.png");
  EXPECT_EQ(o.tickRate, 75);
  EXPECT_FALSE(o.stdio);
  ASSERT_TRUE(config.replay);
  // From the line "10 quit" of the replay, which is kept although --ticks asks for 600.
  EXPECT_EQ(config.replay->quitTick, 10u);
  EXPECT_EQ(config.seed, 4u);
}

TEST(CommandLine, HelpAndVersionComeBeforeOtherChecks) {
  RunConfig config;
  std::string error;
  // --headless alone would be refused as a run without an end, but --help wins even when it comes
  // after it.
  EXPECT_EQ(prepare({"--headless", "--help"}, &config, &error), CommandLine::kHelp);
  // The missing replay is not reported, so --version is answered before the file is looked for.
  EXPECT_EQ(prepare({"--version", "--replay", "/nonexistent"}, &config, &error),
            CommandLine::kVersion);
  // A malformed option still counts as a mistake.
  EXPECT_EQ(prepare({"--help", "--ticks", "0"}, &config, &error), CommandLine::kError);
  for (std::string_view option :
       {"--seed N", "--record FILE", "--replay FILE", "--headless", "--ticks N", "--trace FILE",
        "--screenshot N:FILE", "--stdio", "--tick-rate HZ", "--mute", "--help", "--version"}) {
    // Looks for each option together with the name of its value, so dropping or renaming either in
    // the help fails here.
    EXPECT_NE(usageText().find(option), std::string_view::npos) << option;
  }
  EXPECT_EQ(versionText(), std::string("varleto ") + VARLETO_VERSION + "\n");
}

// The help lists the table's options, each once, with its value's name and
// its help beside it.
TEST(CommandLine, TheHelpIsTheTableOfOptions) {
  const std::string_view usage = usageText();
  for (const CommandLineOption& opt : commandLineOptions()) {
    // An entry starts its own line, indented by two spaces, as in "\n  --ticks N ". The line end
    // keeps a mention inside another option's help from counting, and the closing space keeps a
    // name from matching a longer one.
    std::string entry = "\n  " + std::string(opt.name);
    if (!opt.argument.empty()) entry += " " + std::string(opt.argument);
    entry += " ";
    const size_t at = usage.find(entry);
    ASSERT_NE(at, std::string_view::npos) << opt.name;
    // Searching again from just past the first match shows that the entry stands there once.
    EXPECT_EQ(usage.find(entry, at + 1), std::string_view::npos) << opt.name;
    const std::string_view firstLine = opt.help.substr(0, opt.help.find('\n'));
    // The match begins at the line end before the entry, so 24 characters on is column 23 of the
    // line, counted from 0, where the help text has to start. Only the first line of the help is
    // compared, since the next ones stand on lines of their own.
    EXPECT_EQ(usage.substr(at + 24, firstLine.size()), firstLine) << opt.name;
  }
  // A row's help fits 80 columns beside the option.
  for (const CommandLineOption& opt : commandLineOptions()) {
    // Walks the help line by line. At the last line find gives npos, substr cuts the length to
    // what is left, and the condition ends the loop before the wrapped start is used.
    for (size_t start = 0, end = 0; end != std::string_view::npos; start = end + 1) {
      end = opt.help.find('\n', start);
      const std::string_view line = opt.help.substr(start, end - start);
      // The help starts at column 23, which leaves 57 of the 80 columns.
      EXPECT_LE(line.size(), 80u - 23) << opt.name << ": " << line;
    }
  }
}

// The words of a roff line of font macros (.B, .BI, .BR: words, or quoted
// words, printed one after the other), as it prints.
std::string roffText(std::string_view line) {
  std::string out;
  // Drops the macro's name, up to the first space. A line without a space has no words to print
  // and becomes empty; without the min, npos would be passed to remove_prefix.
  line.remove_prefix(std::min(line.find(' '), line.size()));
  // Spaces outside quotes only separate words and are dropped, while those inside quotes are kept.
  // So .BI \-\-ticks " N" gives "--ticks N".
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      // Stops on the closing quote, which the outer loop's step then passes over.
      for (++i; i < line.size() && line[i] != '"'; ++i) out += line[i];
    } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
      // roff writes a plain minus as \- so both characters become the one that the option table
      // has.
      out += '-';
      ++i;
    } else if (line[i] != ' ') {
      out += line[i];
    }
  }
  return out;
}

// The manual page describes the table's options in its order, each with its
// value (or the values it may take, as a|b), and no other.
TEST(CommandLine, TheManualPageListsTheTableOfOptions) {
  const std::string page = readAll(std::string(VARLETO_SOURCE_DIR) + "/data/varleto.6.in");
  // The section runs to the next .SH. The second search starts one character further on, or it
  // would find the OPTIONS heading itself.
  const size_t from = page.find("\n.SH OPTIONS\n"), to = page.find("\n.SH ", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> headings;
  // When no .TP is left, find gives npos, which is not below to, so the loop ends even if OPTIONS
  // is the page's last section.
  for (size_t at = page.find("\n.TP", from); at < to; at = page.find("\n.TP", at + 1)) {
    // The line after .TP carries the option. Searching from at + 1 skips the line end that begins
    // the match, so anything else on the .TP line is passed over.
    const size_t start = page.find('\n', at + 1) + 1;
    headings.push_back(
        roffText(std::string_view(page).substr(start, page.find('\n', start) - start)));
  }
  const auto options = commandLineOptions();
  // Equal counts make the indexing below valid and rule out an option that the page has and the
  // table lacks.
  ASSERT_EQ(headings.size(), options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string name(options[i].name);
    ASSERT_TRUE(headings[i].starts_with(name)) << headings[i] << " where " << name << " is";
    std::string argument = headings[i].substr(name.size());
    if (argument.starts_with(' ')) argument.erase(0, 1);
    // A heading that spells out the choices, as a|b, cannot equal the table's name for the value,
    // so there only the presence of a value is compared, by the check after this.
    if (argument.find('|') == std::string::npos) {
      EXPECT_EQ(argument, options[i].argument) << name;
    }
    EXPECT_EQ(argument.empty(), options[i].argument.empty()) << name;
  }
}

// The real program: exit status 2, one line on standard error, and no file
// created or truncated.
TEST(CommandLine, TheProgramRefusesBadLinesBeforeTouchingAnyFile) {
  ScratchDir dir;
  addFixtures(dir);
  // A file that exists already and is named as the trace by some lines below: opening it for
  // writing before the checks are over would empty it.
  writeAll(dir / "kept.jsonl", "kept\n");
  const std::string out = dir / "out", err = dir / "err";
  // Each line names at least one output beside or within its mistake, so a program that opened
  // files too early would leave a trace of it. In the last line sublink/.. leads back to the
  // scratch folder, which makes the screenshot the same file as the record.
  const char* const lines[] = {
      "--ticks 0 --trace @/kept.jsonl",
      "--ticks x --record @/r.rep",
      "--seed 4294967296 --headless --ticks 5 --trace @/t.jsonl",
      "--bogus --trace @/t.jsonl",
      "--screenshot 5 --trace @/t.jsonl",
      "--screenshot 0:@/x.png --headless --ticks 5",
      "--trace /nonexistent/dir/t.jsonl --record @/r.rep --headless --ticks 5",
      "--headless --trace @/kept.jsonl --record @/r.rep",
      "--headless --replay @/bad.rep --ticks 9 --trace @/t.jsonl",
      "--headless --ticks 50 --record @/r.rep --trace @/./r.rep",
      "--headless --ticks 50 --record @/t.jsonl --screenshot 9:@/sublink/../t.jsonl",
  };
  for (const char* line : lines) {
    std::string args = expand({line}, dir)[0];
    EXPECT_EQ(run(varleto(args, out, err)), 2) << args;
    std::string message = readAll(err);
    EXPECT_TRUE(message.starts_with("varleto: ")) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(readAll(out), "") << args;
    // The folder is shared by all the lines, so this is checked after each run to blame the line
    // that made the file.
    for (const char* name : {"t.jsonl", "r.rep", "x.png"}) EXPECT_FALSE(exists(dir / name)) << args;
    EXPECT_EQ(readAll(dir / "kept.jsonl"), "kept\n") << args;
  }
}

// Standard output sent by the shell into the record, while the trace goes
// there too: refused before anything is written to it.
TEST(CommandLine, TheRecordCannotBeStandardOutputForTheTrace) {
  ScratchDir dir;
  const std::string rec = dir / "o.rep", err = dir / "err";
  // Both ways of sending the trace to standard output have to be caught.
  for (const char* trace : {"--trace -", "--stdio"}) {
    // The command is written out here because standard output has to go to the record file itself.
    // Standard input is /dev/null, so a program that did start would meet the end of input and not
    // wait for a terminal.
    const std::string command = std::string("env -u DISPLAY SDL_AUDIODRIVER=dummy '") +
                                VARLETO_BINARY + "' --headless --ticks 5 " + trace + " --record '" +
                                rec + "' >'" + rec + "' 2>'" + err + "' </dev/null";
    EXPECT_EQ(run(command), 2) << trace;
    EXPECT_NE(readAll(err).find("is also standard output"), std::string::npos) << readAll(err);
    // The shell creates the file empty before the program starts, so its existence proves nothing;
    // that it is still empty shows that neither trace nor record was written.
    EXPECT_EQ(readAll(rec), "") << trace;
  }
}

// What the user typed is right, but the system will not let the program
// create the file: a failure of the run (1), not of the command line (2).
TEST(CommandLine, AnOutputTheSystemRefusesIsARunFailure) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  // Nobody can create files in /proc, not even the superuser, so these two fail whoever runs the
  // tests.
  std::vector<std::string> lines = {
      "--headless --ticks 5 --trace /proc/varleto-test.jsonl",
      "--headless --ticks 5 --record /proc/varleto-test.rep",
  };
  // The superuser may write anywhere, so a folder without write permission
  // only refuses the others.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    // Mode 0555 leaves the folder readable and searchable but not writable, so it is found and yet
    // refuses a new file.
    lines.push_back(expand({"--headless --ticks 5 --trace @/locked/t.jsonl"}, dir)[0]);
  }
  for (const std::string& args : lines) {
    EXPECT_EQ(run(varleto(args, out, err)), 1) << args;
    std::string message = readAll(err);
    // "cannot create" belongs to the failed run; the mistakes found while reading the command line
    // say "cannot write" and end with 2.
    EXPECT_TRUE(message.starts_with("varleto: cannot create ")) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

TEST(CommandLine, TheProgramPrintsHelpAndVersion) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  EXPECT_EQ(run(varleto("--version", out, err)), 0);
  EXPECT_EQ(readAll(out), std::string("varleto ") + VARLETO_VERSION + "\n");
  EXPECT_EQ(run(varleto("--help", out, err)), 0);
  // The output has to be the usage text exactly, so the tests of usageText() hold for what the
  // user sees.
  EXPECT_EQ(readAll(out), usageText());
  EXPECT_EQ(readAll(err), "");
}

TEST(CommandLine, NoDisplayIsAPlatformFailure) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  // Naming x11 keeps SDL from falling back to another video driver, so the window cannot open
  // without an X display. Should it open after all, --ticks 5 still ends the run.
  EXPECT_EQ(run("SDL_VIDEODRIVER=x11 " + varleto("--ticks 5", out, err)), 1);
  std::string message = readAll(err);
  EXPECT_NE(message.find("cannot open the game window"), std::string::npos) << message;
  // The message also has to point to the option that runs without a display.
  EXPECT_NE(message.find("--headless"), std::string::npos) << message;
}

}  // namespace
}  // namespace varleto::testing
