/*
 * Turns the command line into a RunConfig, or into a one-line error, and builds the help from the
 * same option table the parser uses. prepareRun drives it: parseOptions looks each word up in
 * kOptions and calls that entry's setter, then the replay is loaded and checked against the other
 * options, and the output names are checked last. Each step returns at the first problem with the
 * message in *error, so later steps can rely on what earlier ones accepted. An option added to the
 * table is parsed and listed in the help without further code.
 */
#include "session/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sysfiles/outputs.h"

#ifndef VARLETO_VERSION
// Has to be a string literal, as the build's own value must be: programName joins it to the
// literal beside it.
#define VARLETO_VERSION "unknown"
#endif

namespace varleto {

namespace {

// Where the record and the settings are kept, on this system.
#ifdef _WIN32
#define VARLETO_DATA_PLACE "%APPDATA%\\Varleto"
#else
#define VARLETO_DATA_PLACE "$XDG_DATA_HOME/varleto (~/.local/share/varleto)"
#endif

// What the help says before and after the options.
constexpr std::string_view kUsageHead =
    "Usage: varleto [OPTION]...\n"
    "Arcade space shooter: break the meteors, clear ten phases, fly to Mars.\n"
    "Keys: Up thrusts, Down brakes, Left and Right turn (also K J H L or keypad 8 2 4 6);\n"
    "Z starts a game and fires; P or Pause pauses; F11 or Alt+Enter switches\n"
    "fullscreen; S mutes and unmutes the sound, - and = (or +) turn it down and up;\n"
    "Escape quits. A joystick works too (Start pauses). The record and the sound's\n"
    "level are kept in " VARLETO_DATA_PLACE
    ".\n"
    "\n";
constexpr std::string_view kUsageTail =
    "\n"
    "STATES is - for none, or letters of UDLR1234 (up, down, left, right,\n"
    "buttons 1 to 4), e.g. U1.\n"
    "Exit status: 0 normal end; 1 the system refused (no display, an output it will\n"
    "not let be written), a screenshot asked for was never taken, or a replay\n"
    "drifted; 2 bad command line or bad replay.\n";

// The column where an option's help starts.
constexpr size_t kHelpColumn = 23;

// Zero is refused because ticks count from 1, so a tick 0 would name no tick of the run.
bool parseTick(std::string_view text, uint64_t* tick) {
  return parseUnsigned(text, UINT64_MAX, tick) && *tick > 0;
}

// The pacing cap: a plain decimal number (digits, an optional point and
// fraction, an optional exponent), read by strtod, which every C library
// has; hexadecimal, infinities, NaN, signs and spaces are refused. It is 0
// (no cap) or 1 to kMaxTickRate ticks a second: anything between would
// stretch a tick over minutes, and tiny values overflow the clock's
// arithmetic.
bool parseRate(std::string_view text, double* rate) {
  // The limit of 64 matches buf below, which has one byte more for the terminator.
  if (text.empty() || text.size() > 64) return false;
  size_t i = 0;
  size_t mantissaDigits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i, ++mantissaDigits;
  }
  // Digits are counted on both sides of the point, so "60." and "0.0" pass while a lone "." does
  // not. ".5" also has the right form and is refused later by its range.
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
    // strtod would read "60e" as 60 and stop at the e, so an exponent without digits is caught
    // here.
    if (expDigits == 0) return false;
  }
  // Anything left over is refused: "60x" stops at the x, and so does "0x10" after its first zero,
  // which is how hexadecimal is kept out.
  if (i != text.size()) return false;
  char buf[65];
  // A string_view need not end in a zero byte, and strtod reads until something stops it, so the
  // text is copied and terminated first.
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  const double v = std::strtod(buf, nullptr);
  // The form alone does not bound the value: "1e999" is well formed but becomes infinity. "6e1"
  // gives 60 and passes, "0.5" falls in the gap between 0 and 1.
  if (!std::isfinite(v) || !(v == 0 || (v >= 1 && v <= kMaxTickRate))) return false;
  *rate = v;
  return true;
}

// The file an option names: any name but an empty one.
bool setPath(std::string_view name, std::string_view value, std::string* path, std::string* error) {
  // Refused here because an empty path in Options means the option was not given; `--record=`
  // would otherwise be ignored without a word.
  if (value.empty()) {
    *error = std::string(name) + " needs a file name, found an empty one";
    return false;
  }
  *path = value;
  return true;
}

bool setSeed(std::string_view value, Options* o, std::string* error) {
  uint64_t seed = 0;
  // The limit is the largest 32-bit value, so the cast below loses nothing; 4294967296 is already
  // refused.
  if (!parseUnsigned(value, 0xFFFFFFFFull, &seed)) {
    *error = "--seed " + quoted(value) + " is not a whole number from 0 to 4294967295";
    return false;
  }
  o->seed = uint32_t(seed);
  return true;
}

bool setTicks(std::string_view value, Options* o, std::string* error) {
  uint64_t ticks = 0;
  if (!parseTick(value, &ticks)) {
    *error = "--ticks " + quoted(value) + " is not a positive whole number";
    return false;
  }
  o->ticks = ticks;
  return true;
}

bool setScreenshot(std::string_view value, Options* o, std::string* error) {
  // The first colon divides the value, so the file name may contain more of them: "120:a:b.png"
  // means tick 120 and the file "a:b.png".
  size_t colon = value.find(':');
  uint64_t tick = 0;
  if (colon == std::string_view::npos || colon + 1 == value.size()) {
    *error = "--screenshot " + quoted(value) + " needs the form N:FILE, e.g. 120:frame.png";
    return false;
  }
  if (!parseTick(value.substr(0, colon), &tick)) {
    *error = "--screenshot " + quoted(value) + ": the tick " + quoted(value.substr(0, colon)) +
             " is not a positive whole number";
    return false;
  }
  // Requests pile up in the order given, since this option is the one the table marks as
  // repeatable.
  o->screenshots.push_back({tick, std::string(value.substr(colon + 1))});
  return true;
}

bool setTickRate(std::string_view value, Options* o, std::string* error) {
  if (!parseRate(value, &o->tickRate)) {
    *error = "--tick-rate " + quoted(value) + " is not a number of ticks per second from 1 to " +
             std::to_string(int(kMaxTickRate)) + ", or 0 for vsync only";
    return false;
  }
  return true;
}

bool setScale(std::string_view value, Options* o, std::string* error) {
  uint64_t scale = 0;
  // The upper limit goes to the parser and the lower one is tested here; 0 would be a window of no
  // size.
  if (!parseUnsigned(value, 8, &scale) || scale < 1) {
    *error = "--scale " + quoted(value) + " is not a whole number from 1 to 8";
    return false;
  }
  o->scale = int(scale);
  return true;
}

bool setPresent(std::string_view value, Options* o, std::string* error) {
  if (value == "gpu") {
    o->present = Options::Present::kGpu;
  } else if (value == "framebuffer") {
    o->present = Options::Present::kFramebuffer;
  } else {
    *error = "--present " + quoted(value) + " is neither gpu nor framebuffer";
    return false;
  }
  return true;
}

// What an option that takes a file name sets.
template <std::string Options::*field, const char* name>
bool setFile(std::string_view value, Options* o, std::string* error) {
  // The table stores plain function pointers, so the field and the option's name are template
  // arguments, and each file option gets a function of its own.
  return setPath(name, value, &(o->*field), error);
}
// A string literal cannot be a template argument, but a named array can, hence these constants.
// They must match the names in kOptions, as setPath puts them in its message.
constexpr char kRecord[] = "--record", kReplay[] = "--replay", kTrace[] = "--trace";

// What a switch (an option without a value) sets.
template <bool Options::*field>
bool setSwitch(std::string_view, Options* o, std::string*) {
  // The value is ignored because parseOptions refuses one for an option whose argument name is
  // empty.
  o->*field = true;
  return true;
}

// Every option, in the order the help lists them: its name, the name of its
// value (empty: it takes none), its help (lines after the first indented
// under it) and what it sets. Only --screenshot may be given more than once.
constexpr CommandLineOption kOptions[] = {
    {"--seed", "N",
     "seed the random generator with N (0 to 4294967295)\n"
     "instead of the clock",
     setSeed},
    {"--record", "FILE", "also write every tick's input states to FILE, as a replay",
     setFile<&Options::recordPath, kRecord>},
    {"--replay", "FILE", "take input states from FILE instead of the devices",
     setFile<&Options::replayPath, kReplay>},
    {"--headless", "",
     "no window, no sound device, no pacing: ticks run back to\n"
     "back (needs --ticks, --stdio or a replay ending in quit)",
     setSwitch<&Options::headless>},
    {"--ticks", "N", "end after tick N (ticks count from 1)", setTicks},
    {"--trace", "FILE",
     "after each tick write one JSON line describing the state\n"
     "to FILE (- for standard output)",
     setFile<&Options::tracePath, kTrace>},
    {"--screenshot", "N:FILE",
     "after tick N write the frame to FILE as an 800x600 PNG\n"
     "(may be repeated)",
     setScreenshot, true},
    {"--stdio", "",
     "lock-step control: before each tick read one line from\n"
     "standard input (STATES or quit), after it write the\n"
     "tick's trace line to standard output",
     setSwitch<&Options::stdio>},
    {"--tick-rate", "HZ",
     "pacing cap in ticks per second, 1 to 1000 (default 60;\n"
     "0 = vsync only)",
     setTickRate},
    {"--scale", "N", "window at N times 800x600 (1 to 8), pixels kept crisp", setScale},
    {"--fullscreen", "", "start in desktop fullscreen (F11 or Alt+Enter switches)",
     setSwitch<&Options::fullscreen>},
    {"--present", "WAY",
     "gpu or framebuffer: force a way of showing the frames\n"
     "(default: the cheapest the display allows)",
     setPresent},
    {"--mute", "", "start with the sound muted (S unmutes)", setSwitch<&Options::mute>},
    {"--help", "", "show this help and exit", setSwitch<&Options::help>},
    {"--version", "", "show the version and exit", setSwitch<&Options::version>},
};

// The help: the head, one entry per option of the table, the tail.
std::string makeUsage() {
  std::string out(kUsageHead);
  for (const CommandLineOption& opt : kOptions) {
    std::string left = "  " + std::string(opt.name);
    // Appended piece by piece: GCC 12's -Wrestrict misreads " " + string here.
    if (!opt.argument.empty()) {
      left += ' ';
      left += opt.argument;
    }
    // Pads to the help column but leaves at least two spaces. "  --seed N" has 10 characters and
    // grows to 23; "  --screenshot N:FILE" has 21 and just reaches 23. A longer entry would push
    // its own first help line to the right, not run into it.
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    out += left;
    for (char c : opt.help) {
      out += c;
      // Later lines of an option's help start under the first, so the texts in the table carry no
      // indentation themselves.
      if (c == '\n') out.append(kHelpColumn, ' ');
    }
    out += '\n';
  }
  out += kUsageTail;
  return out;
}

}  // namespace

// The span points at the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const CommandLineOption> commandLineOptions() {
  return kOptions;
}

std::string_view usageText() {
  // Built on the first call and kept, so the view returned stays valid; a local string would be
  // gone on return.
  static const std::string usage = makeUsage();
  return usage;
}

std::string_view programName() {
  return "varleto " VARLETO_VERSION;
}

std::string versionText() {
  return std::string(programName()) + "\n";
}

bool parseOptions(std::span<const std::string_view> args, Options* options, std::string* error) {
  *options = Options{};
  // One flag for each entry of kOptions, under the same index k, to catch an option given twice.
  bool seen[std::size(kOptions)] = {};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    std::string_view name = word;
    std::optional<std::string_view> inlineValue;
    // Splits at the first = only, so "--record=a=b" names the file "a=b". Words without the
    // leading -- stay whole and are reported whole.
    if (size_t eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
      name = word.substr(0, eq);
      inlineValue = word.substr(eq + 1);
    }
    // The name must match exactly; a shortened form such as --head is an unknown option.
    size_t k = 0;
    while (k < std::size(kOptions) && kOptions[k].name != name) ++k;
    if (k == std::size(kOptions)) {
      // A lone "-" is reported as a stray argument and not as an option, since elsewhere it stands
      // for standard output.
      if (word.starts_with("-") && word != "-") {
        *error = "unknown option " + quoted(name) + " (see varleto --help)";
      } else {
        *error =
            "unexpected argument " + quoted(word) + " (options start with --; see varleto --help)";
      }
      return false;
    }
    const CommandLineOption& opt = kOptions[k];
    if (seen[k] && !opt.repeatable) {
      *error = std::string(opt.name) + " is given twice; give it once";
      return false;
    }
    seen[k] = true;
    std::string_view value;
    if (opt.argument.empty()) {
      // The optional tells no value from an empty one: "--mute=" is refused although nothing
      // follows the sign.
      if (inlineValue) {
        *error = std::string(opt.name) + " takes no value, found " + quoted(*inlineValue);
        return false;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, which lets `--trace -` work; it also means
      // `--record --mute` records to a file called "--mute". Advancing i keeps the loop from
      // reading the value as an option.
      value = args[++i];
    } else {
      *error = std::string(opt.name) + " needs a value (see varleto --help)";
      return false;
    }
    // The setter has written its own message by now. Options set before the failure stay set, so
    // *options is of use only after true.
    if (!opt.set(value, options, error)) return false;
  }
  return true;
}

RunFileNames outputNames(const Options& options) {
  return {options.recordPath, options.tracePath, options.stdio, options.replayPath};
}

namespace {

// Checks every output name of the options: each writable, and no two of
// them (screenshots aside, which may repeat a name) nor one of them and the
// replay naming one file. kCannotWrite when the system refuses a name.
CommandLine checkOutputNames(const Options& options, std::string* error) {
  // The paths are borrowed from options, which outlives this call, so no name is copied.
  struct Output {
    const char* what;
    const std::string* path;
  };
  std::vector<Output> outputs;
  if (!options.recordPath.empty()) outputs.push_back({"--record", &options.recordPath});
  // "-" sends the trace to standard output, so there is no file to check or compare.
  if (!options.tracePath.empty() && options.tracePath != "-")
    outputs.push_back({"--trace", &options.tracePath});
  for (const ScreenshotRequest& s : options.screenshots)
    outputs.push_back({"--screenshot", &s.path});
  for (size_t i = 0; i < outputs.size(); ++i) {
    bool refused = false;
    if (!checkWritable(*outputs[i].path, error, &refused)) {
      return refused ? CommandLine::kCannotWrite : CommandLine::kError;
    }
    // Comparing with earlier outputs alone covers each pair once, and both names have passed
    // checkWritable by then. The message names the earlier option first.
    for (size_t j = 0; j < i; ++j) {
      // Compares the text of the labels, since equal literals need not share an address.
      bool bothScreenshots = std::strcmp(outputs[i].what, "--screenshot") == 0 &&
                             std::strcmp(outputs[j].what, "--screenshot") == 0;
      if (!bothScreenshots && sameFile(*outputs[i].path, *outputs[j].path)) {
        *error = std::string(outputs[j].what) + " and " + outputs[i].what + " both write " +
                 *outputs[i].path + "; give each its own file";
        return CommandLine::kError;
      }
    }
  }
  // Runs after the loop above, so a clash between two outputs is reported before a clash with the
  // replay. Screenshots get no exception here: one of them could overwrite the replay too.
  for (const Output& out : outputs) {
    if (!options.replayPath.empty() && sameFile(options.replayPath, *out.path)) {
      *error = std::string(out.what) + " " + *out.path +
               " would overwrite the replay being played; write to another file";
      return CommandLine::kError;
    }
  }
  return CommandLine::kRun;
}

}  // namespace

CommandLine prepareRun(std::span<const std::string_view> args, uint32_t clockSeed,
                       RunConfig* config, std::string* error) {
  *config = RunConfig{};
  Options& o = config->options;
  // The whole line is parsed before help or version is acted on, so `--help --bogus` is an error.
  // With both switches given, help wins.
  if (!parseOptions(args, &o, error)) return CommandLine::kError;
  if (o.help) return CommandLine::kHelp;
  if (o.version) return CommandLine::kVersion;

  if (!o.replayPath.empty()) {
    if (o.stdio) {
      *error = "--replay and --stdio both give the input; choose one";
      return CommandLine::kError;
    }
    Replay replay;
    if (!loadReplay(o.replayPath, &replay, error)) return CommandLine::kError;
    // A seed beside a replay is accepted when it agrees: the recorded inputs fit just the game
    // that seed produces.
    if (o.seed && *o.seed != replay.seed) {
      *error = "--seed " + std::to_string(*o.seed) + " disagrees with seed " +
               std::to_string(replay.seed) + " of replay " + o.replayPath +
               "; drop --seed or give the replay's";
      return CommandLine::kError;
    }
    // Seed and record are taken out before the move below, after which replay should no longer be
    // read.
    config->seed = replay.seed;
    config->startRecord = replay.record;
    config->replay = std::move(replay);
  } else {
    // Tests whether a seed was given, not its value, so `--seed 0` is used as 0 and does not fall
    // back to the clock.
    config->seed = o.seed ? *o.seed : clockSeed;
  }

  // Has to come after the replay is loaded, because its quit line is one of the things that can
  // end the run. A replay without one needs --ticks as well.
  if (o.headless && !o.ticks && !o.stdio && !(config->replay && config->replay->quitTick)) {
    *error =
        "--headless runs never end by themselves: add --ticks N, --stdio, or a --replay that "
        "ends in quit";
    return CommandLine::kError;
  }

  // Left until last so that no output name is tried for a command line already refused, or for one
  // that just asks for help or the version.
  return checkOutputNames(o, error);
}

}  // namespace varleto
