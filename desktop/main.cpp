// Program entry: checks the command line, loads the pictures and the font,
// picks the window or the headless devices, opens the outputs and runs the
// game.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "desktop/platform.h"
#include "desktop/sdl_devices.h"
#include "formats/screenshot.h"
#include "frame/catalogue.h"
#include "session/program.h"
#include "sysfiles/record_file.h"
#include "sysfiles/settings_file.h"
#include "video/video_run.h"

using namespace varleto;

int main(int argc, char** argv) {
  startPlatform(&argc, &argv);
  RunConfig config;
  std::string said;
  if (std::optional<int> done =
          startFromCommandLine(argc, argv, timeOfDayMillis(), &config, &said)) {
    showFatalMessage(said);
    return *done;
  }

  std::string warning;
  Catalogue catalogue = loadCatalogue(&warning);
  warn(warning);
  warning.clear();
  std::unique_ptr<TextRasterizer> text = openGameText(&warning);
  warn(warning);

  if (!config.options.videoPath.empty()) {
    // Each run that draws a stretch of the video has a font of its own.
    return runVideo(config, catalogue, [] {
      std::string again;  // said once above
      return openGameText(&again);
    });
  }
  if (config.options.headless) return runHeadless(config, catalogue, *text);

  // The outputs are created only once the devices are there, so a window
  // that cannot open leaves no empty trace or record behind.
  // A game played from the devices starts from the record and the sound's
  // level kept by earlier runs and keeps its own; replays and the lock-step
  // control leave both alone (their sound starts at full, or muted).
  const bool fromDevices = inputSource(config) == InputSource::kDevices;
  SettingsFile settingsFile(fromDevices ? SettingsFile::defaultPath() : std::string(), stderr);
  SdlOptions sdl;
  sdl.tickRate = config.options.tickRate;
  sdl.scale = config.options.scale;
  sdl.fullscreen = config.options.fullscreen;
  sdl.present = config.options.present;
  if (fromDevices) sdl.soundSettings = settingsFile.load();
  if (config.options.mute) sdl.soundSettings.muted = true;
  std::string error;
  std::unique_ptr<SdlDevices> devices = SdlDevices::open(sdl, *text, &error);
  if (!devices) {
    warn(error);
    showFatalMessage(error);
    return 1;
  }
  RecordFile recordFile(fromDevices ? RecordFile::defaultPath() : std::string(), stderr);
  if (fromDevices) config.startRecord = recordFile.load();
  RunOutputs outputs;
  if (!openOutputs(config, &outputs)) return outputs.failure();
  const int status = runGame(config, outputs, *devices, devices.get(), catalogue, &saveScreenshot,
                             RunStreams{}, &recordFile);
  // Kept for the next run when the player changed it with the keys.
  if (fromDevices && devices->soundSettings() != sdl.soundSettings)
    settingsFile.save(devices->soundSettings());
  return status;
}
