// Program entry: checks the command line, loads the pictures and the font,
// picks the window or the headless devices, opens the outputs and runs the
// game.
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/image_codec.h"
#include "desktop/sdl_devices.h"
#include "desktop/ttf_text.h"
#include "session/cli.h"
#include "session/headless_devices.h"
#include "session/runner.h"

namespace {

using namespace varleto;

// The time of day in milliseconds, the seed of a run that names none.
uint32_t timeOfDayMillis() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  return uint32_t(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                  tv.tv_usec / 1000);
}

class SdlWindow : public WindowControl {
 public:
  explicit SdlWindow(SdlDevices& devices) : devices_(devices) {}
  bool pollEvents() override { return devices_.pollEvents(); }
  bool focused() const override { return devices_.focused(); }
  bool waitForFocus() override { return devices_.waitForFocus(); }

 private:
  SdlDevices& devices_;
};

void warn(const std::string& text) {
  if (!text.empty()) std::fprintf(stderr, "varleto: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  RunConfig config;
  std::string error;
  switch (prepareRun(args, timeOfDayMillis(), &config, &error)) {
    case CommandLine::kError:
      std::fprintf(stderr, "varleto: %s\n", error.c_str());
      return 2;
    case CommandLine::kHelp:
      std::fputs(usageText().data(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::kVersion:
      std::fputs(versionText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::kRun:
      break;
  }

  std::string warning;
  Catalogue catalogue = loadCatalogue(&warning);
  warn(warning);
  warning.clear();
  std::unique_ptr<TtfText> text = TtfText::open(&warning);
  warn(warning);

  // The outputs are created only once the devices are there, so a window
  // that cannot open leaves no empty trace or record behind.
  RunOutputs outputs;
  auto openOutputs = [&] {
    if (outputs.open(config.options, &error)) return true;
    std::fprintf(stderr, "varleto: %s\n", error.c_str());
    return false;
  };
  ScreenshotFn screenshot = &saveScreenshot;
  RunStreams streams;
  if (config.options.headless) {
    HeadlessDevices devices(*text);
    if (!openOutputs()) return 2;
    return runGame(config, outputs, devices, nullptr, catalogue, screenshot, streams);
  }

  SdlOptions sdl;
  sdl.tickRate = config.options.tickRate;
  std::unique_ptr<SdlDevices> devices = SdlDevices::open(sdl, *text, &error);
  if (!devices) {
    std::fprintf(stderr, "varleto: %s\n", error.c_str());
    return 1;
  }
  if (!openOutputs()) return 2;
  SdlWindow window(*devices);
  return runGame(config, outputs, *devices, &window, catalogue, screenshot, streams);
}
