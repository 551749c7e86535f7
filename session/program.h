// What every entry of the program does the same way: read the command line
// (answering --help, --version and mistakes), and run the game headless.
// desktop/main.cpp adds the window; the Node entry in web/ has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/catalogue.h"
#include "frame/devices.h"
#include "session/cli.h"
#include "session/runner.h"

namespace varleto {

// The time of day in milliseconds, the seed of a run that names none.
uint32_t timeOfDayMillis();

// Checks the command line (argv as main gets it). When the program is done
// already (--help, --version, a bad command line or replay: the text or
// the one-line message written, and put in *said when given) returns its
// exit status; otherwise fills *config and returns nothing.
std::optional<int> startFromCommandLine(int argc, const char* const* argv, uint32_t clockSeed,
                                        RunConfig* config, std::string* said = nullptr);

// Writes "varleto: text" as one line on standard error; nothing when text
// is empty.
void warn(const std::string& text);

// Opens the record and trace files; false after saying why (the exit
// status is then outputs->failure()). standardOutput: as RunOutputs::open.
bool openOutputs(const RunConfig& config, RunOutputs* outputs, FileIdentity standardOutput = {});

// The whole headless run: no window, no sound, input from the replay or
// the lock-step control, the outputs the command line names. Returns the
// exit status.
int runHeadless(const RunConfig& config, const Catalogue& catalogue, TextRasterizer& text,
                FileIdentity standardOutput = {});

}  // namespace varleto
