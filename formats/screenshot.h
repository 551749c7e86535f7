// Screenshots: a frame written as an 800 x 600 24-bit RGB PNG by the plain
// C++ encoder, so that every build writes the same bytes for the same frame.
#pragma once

#include <string>

#include "frame/surface.h"

namespace varleto {

// Writes the surface as an 800 x 600 24-bit RGB PNG. False, with *error set
// to one line naming the file and the cause, when the file cannot be
// written completely (nothing cut off is left behind).
bool saveScreenshot(const Surface& surface, const std::string& path, std::string* error);

}  // namespace varleto
