// The program for Node (build-web/varleto-cli.js): the headless runs of the
// desktop program, with the same options, messages, exit statuses and
// output bytes. Files and the standard streams are the real ones (Node's
// file system, reached through emscripten's NODERAWFS); pictures are
// decoded by the plain PNG reader and texts drawn from the baked glyphs.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "frame/catalogue.h"
#include "frame/glyphs.h"
#include "session/program.h"

// Node's own view of standard output (emscripten's is a terminal of its
// own): device, inode and mode as fstat gives them, so that the run can tell
// when the shell sends the trace into one of its files. False when Node
// cannot say.
EM_JS(int, node_standard_output, (double* device, double* inode, int* mode), {
  try {
    const st = require("fs").fstatSync(1);
    HEAPF64[device >> 3] = st.dev >>> 0;
    HEAPF64[inode >> 3] = st.ino;
    HEAP32[mode >> 2] = st.mode;
    return 1;
  } catch (e) {
    return 0;
  }
});

namespace {

varleto::FileIdentity standardOutput() {
  double device = 0, inode = 0;
  int mode = 0;
  varleto::FileIdentity id;
  if (!node_standard_output(&device, &inode, &mode)) return id;
  id.known = true;
  // As emscripten's fstat gives them for the files the program opens.
  id.device = dev_t(uint32_t(device));
  id.inode = ino_t(inode);
  id.mode = mode_t(mode);
  return id;
}

}  // namespace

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
  const Catalogue catalogue = loadCatalogue(&warning);
  warn(warning);
  AtlasText text;
  if (!text.ok()) warn("the built-in glyphs cannot be read: texts will not be drawn; rebuild");
  return runHeadless(config, catalogue, text, standardOutput());
}
