// The run loop allocates nothing per tick: a scripted run (lock-step input,
// trace file, record) of 3000 ticks makes exactly as many heap allocations
// as the same run cut at 300 ticks. Its own program, since it replaces
// operator new.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ttf_text.h"
#include "formats/screenshot.h"
#include "frame/catalogue.h"
#include "session/cli.h"
#include "session/headless_devices.h"
#include "session/runner.h"
#include "tests/support/alloc_counter.h"

namespace alloc = varleto::testing::alloc;

using namespace varleto;

namespace {

long allocationsOfRun(uint64_t ticks, varleto::TextRasterizer& text, const Catalogue& catalogue) {
  std::string dir = "/tmp";
  if (const char* t = std::getenv("TMPDIR")) dir = t;
  const std::string trace = dir + "/varleto-run-alloc.jsonl",
                    record = dir + "/varleto-run-alloc.rep";
  std::vector<std::string> args = {
      "--headless",          "--stdio", "--seed", "77",       "--ticks",
      std::to_string(ticks), "--trace", trace,    "--record", record};
  std::vector<std::string_view> views(args.begin(), args.end());
  // Start a game, then turn, thrust and fire in a loop.
  std::FILE* in = std::tmpfile();
  const char* const steps[] = {"1", "-", "UL1", "UL", "L", "R1", "R", "D", "-", "U1"};
  for (int i = 0; i < 4000; ++i) std::fprintf(in, "%s\n", steps[i % 10]);
  std::rewind(in);
  std::FILE* out = std::tmpfile();

  RunConfig config;
  std::string error;
  if (prepareRun(views, 0, &config, &error) != CommandLine::kRun) {
    std::fprintf(stderr, "run_alloc: %s\n", error.c_str());
    std::exit(1);
  }
  alloc::start();
  long status;
  {
    RunOutputs outputs;
    if (!outputs.open(outputNames(config.options), &error)) {
      std::fprintf(stderr, "run_alloc: %s\n", error.c_str());
      std::exit(1);
    }
    HeadlessDevices devices(text);
    status = runGame(config, outputs, devices, nullptr, catalogue, &saveScreenshot,
                     RunStreams{in, out, stderr});
  }
  const long allocations = alloc::stop();
  std::fclose(in);
  std::fclose(out);
  std::remove(trace.c_str());
  std::remove(record.c_str());
  if (status != 0) {
    std::fprintf(stderr, "run_alloc: the run ended with status %ld\n", status);
    std::exit(1);
  }
  return allocations;
}

}  // namespace

int main() {
  std::string warning;
  Catalogue catalogue = loadCatalogue(&warning);
  auto text = TtfText::open(&warning);
  // Warm the font's glyph caches with one run first.
  allocationsOfRun(300, *text, catalogue);
  long shortRun = allocationsOfRun(300, *text, catalogue);
  long longRun = allocationsOfRun(3000, *text, catalogue);
  std::printf("allocations: %ld for 300 ticks, %ld for 3000 ticks\n", shortRun, longRun);
  if (longRun != shortRun) {
    std::fprintf(stderr, "run_alloc: the run loop allocates while ticks run (%ld extra)\n",
                 longRun - shortRun);
    return 1;
  }
  return 0;
}
