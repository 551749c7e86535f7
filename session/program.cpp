/*
 * Carries a program entry from its arguments to its exit status. startFromCommandLine comes first:
 * a status from it ends the program, and only when it returns nothing is the config ready for
 * openOutputs and runHeadless. Failures on the way go through warn, which keeps standard output
 * free for the help and version texts and for what a run writes there.
 */
#include "session/program.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "formats/screenshot.h"
#include "session/headless_devices.h"

namespace varleto {

uint32_t timeOfDayMillis() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t secs = tv.tv_sec;
#ifdef _WIN32
  ::localtime_s(&local, &secs);
#else
  ::localtime_r(&secs, &local);
#endif
  // Local time, so the value starts again at 0 at midnight; 23:59:59.999 gives 86399999, well
  // within 32 bits.
  return uint32_t(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                  tv.tv_usec / 1000);
}

std::optional<int> startFromCommandLine(int argc, const char* const* argv, uint32_t clockSeed,
                                        RunConfig* config, std::string* said) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string error;
  switch (prepareRun(args, clockSeed, config, &error)) {
    case CommandLine::kError:
      warn(error);
      if (said) *said = error;
      return 2;
    case CommandLine::kCannotWrite:
      warn(error);
      if (said) *said = error;
      return 1;
    case CommandLine::kHelp:
      std::fputs(usageText().data(), stdout);
      // The text may still sit in the buffer, so the flush is what lets a failed write show in the
      // exit status.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::kVersion:
      std::fputs(versionText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::kRun:
      break;
  }
  return std::nullopt;
}

void warn(const std::string& text) {
  if (!text.empty()) std::fprintf(stderr, "varleto: %s\n", text.c_str());
}

bool openOutputs(const RunConfig& config, RunOutputs* outputs, FileIdentity standardOutput) {
  std::string error;
  if (outputs->open(outputNames(config.options), &error, standardOutput)) return true;
  warn(error);
  return false;
}

int runHeadless(const RunConfig& config, const Catalogue& catalogue, TextRasterizer& text,
                FileIdentity standardOutput) {
  HeadlessDevices devices(text);
  RunOutputs outputs;
  if (!openOutputs(config, &outputs, standardOutput)) return outputs.failure();
  // The null window means runGame polls no events and leaves shown false, so a tick is not drawn
  // merely for display; a requested screenshot still gets its tick drawn.
  return runGame(config, outputs, devices, nullptr, catalogue, &saveScreenshot, RunStreams{});
}

}  // namespace varleto
