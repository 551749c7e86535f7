// The command line: parsing the options, and every check that must pass
// before the first tick runs and before any output file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/replay.h"
#include "sysfiles/outputs.h"

namespace varleto {

struct ScreenshotRequest {
  uint64_t tick;
  std::string path;
};

// The highest pacing cap --tick-rate accepts, in ticks per second.
constexpr double kMaxTickRate = 1000;

struct Options {
  std::optional<uint32_t> seed;
  std::string recordPath;  // empty: no record
  std::string replayPath;  // empty: no replay
  bool headless = false;
  std::optional<uint64_t> ticks;
  std::string tracePath;  // empty: no trace; "-": standard output
  std::vector<ScreenshotRequest> screenshots;
  bool stdio = false;
  double tickRate = 60;
  // The window: every game pixel a scale x scale block; desktop fullscreen
  // at the start; how frames reach the screen (kAuto: the cheapest that
  // the display allows).
  enum class Present { kAuto, kGpu, kFramebuffer };
  int scale = 1;
  bool fullscreen = false;
  Present present = Present::kAuto;
  // The sound starts muted (the window's S unmutes it).
  bool mute = false;
  bool help = false;
  bool version = false;
};

// One option of the command line: its name, the name of its value (empty
// when it takes none), its help (lines after the first indented under it)
// and what it sets from its value (false with *error set when the value is
// wrong). The help, the manual page's list and the parse all come from one
// table of these, in the order the help lists them.
struct CommandLineOption {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  bool (*set)(std::string_view value, Options* options, std::string* error);
  bool repeatable = false;
};
std::span<const CommandLineOption> commandLineOptions();

// Reads the options (argv without the program name). Only the syntax and
// the values are checked here; files are not looked at. On failure *error is
// one line.
bool parseOptions(std::span<const std::string_view> args, Options* options, std::string* error);

// Everything a run needs, checked: options, the replay, the seed.
struct RunConfig {
  Options options;
  std::optional<Replay> replay;
  uint32_t seed = 0;
  // The record the game starts from: the replay's `record R`, or what the
  // program found saved (set by the caller for a game played from the
  // devices).
  uint32_t startRecord = kStartRecord;
};

// kError: what the user typed is wrong (exit status 2). kCannotWrite: an
// output the system will not let the program write (exit status 1).
enum class CommandLine { kRun, kHelp, kVersion, kError, kCannotWrite };

// The files of a run the options name, for RunOutputs::open.
RunFileNames outputNames(const Options& options);

// Parses and validates the whole command line: the options, the replay file
// (read in full), the seed agreeing with it, a headless run being able to
// end, every output path being writable. clockSeed is the seed used when
// neither --seed nor a replay gives one. Creates and truncates nothing.
CommandLine prepareRun(std::span<const std::string_view> args, uint32_t clockSeed,
                       RunConfig* config, std::string* error);

// The program's name and version, e.g. "varleto 1.0.0".
std::string_view programName();

// The text of --help and of --version.
std::string_view usageText();
std::string versionText();

}  // namespace varleto
