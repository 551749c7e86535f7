// Windows has no X server to ask: every answer is unknown, so presenting
// tries SDL's renderer first (Direct3D) and fullscreen is SDL's own word.
#include "desktop/display_probe.h"

namespace varleto {

XAnswer askXServerForDirectRendering() {
  return XAnswer::kUnknown;
}

XAnswer askXServerWhetherFullscreen(uint32_t) {
  return XAnswer::kUnknown;
}

}  // namespace varleto
