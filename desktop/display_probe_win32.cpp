// Windows has no X server to ask: every answer is unknown, so presenting
// tries SDL's renderer first (Direct3D) and fullscreen is SDL's own word.
#include <cstdint>

#include "desktop/display_probe.h"

namespace varleto {

XAnswer askXServerForDirectRendering() {
  return XAnswer::kUnknown;
}

XWindowState::~XWindowState() = default;

bool XWindowState::open(uint32_t) {
  return false;
}

XAnswer XWindowState::fullscreen() {
  return XAnswer::kUnknown;
}

void XWindowState::waitForFullscreen(bool, int) {}

bool XWindowState::windowManagerRuns() {
  return false;
}

}  // namespace varleto
