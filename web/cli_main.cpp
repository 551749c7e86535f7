// The program for Node (build-web/varleto-cli.js): the headless runs of the
// desktop program, with the same options, messages, exit statuses and
// output bytes. Files and the standard streams are the real ones (Node's
// file system, reached through emscripten's NODERAWFS); pictures are
// decoded by the plain PNG reader and texts drawn from the baked glyphs.
#include <cstdio>
#include <string>

#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "session/program.h"

int main(int argc, char** argv) {
  using namespace varleto;
  RunConfig config;
  if (std::optional<int> done = startFromCommandLine(argc, argv, timeOfDayMillis(), &config))
    return *done;
  if (!config.options.headless) {
    std::fputs(
        "varleto: this build has no window: add --headless (and --ticks N, --stdio or a "
        "--replay that ends in quit)\n",
        stderr);
    return 2;
  }
  std::string warning;
  const Catalogue catalogue = decodeCatalogue(&decodePngPicture, &warning);
  warn(warning);
  AtlasText text;
  if (!text.ok()) warn("the built-in glyphs cannot be read: texts will not be drawn; rebuild");
  return runHeadless(config, catalogue, text);
}
