/*
 * Counts cores from the scheduler's affinity mask and asks isatty about descriptor 2.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "video/host.h"

namespace varleto {

int coresAllowed() {
  int cores = int(std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure the hardware count stands.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  // hardware_concurrency() may return 0.
  return std::max(cores, 1);
}

bool errorsOnTerminal() {
  return ::isatty(2) == 1;
}

}  // namespace varleto
