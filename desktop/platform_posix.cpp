// Linux: the arguments and streams as they come; texts through fontconfig
// and SDL_ttf.
#include <memory>
#include <string>

#include "desktop/platform.h"
#include "desktop/ttf_text.h"

namespace varleto {

void startPlatform(int*, char***) {}

void showFatalMessage(const std::string&) {}

std::unique_ptr<TextRasterizer> openGameText(std::string* warning) {
  return TtfText::open(warning);
}

}  // namespace varleto
